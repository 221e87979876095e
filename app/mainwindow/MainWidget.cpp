/*
 * Runs the main window: it builds the title bar, page stack, bottom bar, tray icon and floating
 * windows, and turns requests from them, from the program and from worker threads into page
 * switches, balloons and toasts. The constructor only hands hooks to longer-lived objects; build()
 * makes the widgets, so a hook or slot that can run earlier checks its pointers first. Work for
 * the window's own thread comes in through signals the window emits to itself. Quitting goes out
 * to ProgramControl, which calls back the steps registered in the constructor, ending in
 * close_and_quit(). The destructor takes the hooks back before the parts they use are destroyed.
 */
#include "mainwindow/MainWidget.h"
#include "program/FriendWorkers.h"

#include "contacts/MixShowUser.h"
#include "core/DOWN_URL_FILE.h"
#include "contacts/UserInformation.h"
#include "toolkit/DesktopOpen.h"
#include "toolkit/WidgetHelpers.h"
#include "toolkit/WindowDrag.h"
#include "mainwindow/WindowMessages.h"
#include "program/ContCallbacks.h"
#include "program/RoomWiring.h"
#include "core/ProgramStatics.h"
#include "core/Prompts.h"
#include "core/SystemHelpers.h"
#include "printing/AllDataDriverManager.h"
#include "sharing/pages/PrinterVerificationFrom_TableView.h"
#include "sharing/pages/VL_Notice_Centre.h"
#include "mainwindow/BottomBar.h"
#include "mainwindow/ChangeHeadFrom.h"
#include "mainwindow/DK_About.h"
#include "mainwindow/HelpWindows.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/LogoLoad.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "mainwindow/BalloonRoute.h"
#include "mainwindow/DesktopNotifications.h"
#include "mainwindow/RegisterWindows.h"
#include "mainwindow/TitleBar.h"
#include "mainwindow/TrayIcon.h"
#include "contacts/FriendTable.h"
#include "contacts/NetWorkFrom.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "messaging/transfer_tip/DK_Mytip.h"
#include "core/network/ManageNetObj.h"
#include "printing/WaitingPrintJobs.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "sharing/pages/Middle_Left_ShareFile_List.h"
#include "mainwindow/ProgramPeerActionsHost.h"
#include "storehouse/VL_Sync_Manage.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/C_Londing.h"
#include "toolkit/C_showMessage.h"
#include "toolkit/RoundedMask.h"
#include "core/WindowPlacement.h"
#include "VersionNumber.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <cstring>
#include <thread>
#include <system_error>

// Set by the constructor and cleared by the destructor, so it is null before the window exists and
// after it has gone.
MainWidget* main_widget = nullptr;

namespace {

// Ends in "code-" because say_no_network() appends the number: code 3 gives a text ending in
// "code-3".
const char* const kNoNetwork = "没有检测到网络，Varbolinte即将退出！code-";

// The flush makes the line appear at once even when stdout is a file or a pipe, which the C
// library buffers in blocks.
void print_line(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Copies the text up to its first zero byte, and at most 1024 bytes of it. The limit counts bytes,
// not characters: 1500 bytes come out as 1024, and "ab", a zero byte and "cd" come out as "ab".
QByteArray bounded_text(const std::string& text)
{
    // The smaller of the text's size and 1024 bounds the scan, so strnlen never reads past the
    // string and the cast to int cannot overflow.
    const std::size_t length = ::strnlen(text.c_str(), std::min<std::size_t>(text.size(), 1024));
    return QByteArray(text.data(), static_cast<int>(length));
}

} // namespace

// The real services of a running program. The other constructor accepts replacements for them one
// by one and takes the rest from here.
MainWidget::Services MainWidget::Services::program()
{
    Services services;
    services.show_notice = [](QWidget* parent, const QString& text) {
        show_message_box(parent, MessageKind::Information, QStringLiteral("提示"), text);
    };
    services.make_tray = [] { return TrayIcon::system_tray(); };
    services.notify_desktop = [](const QString& title, const QString& text, int milliseconds) {
        return DesktopNotifications::notify(QDBusConnection::sessionBus(), title, text, milliseconds);
    };
    // Without a primary screen the area is the window's own default size at the origin, so the
    // centring sums in build_window() still give a usable rectangle.
    services.available_area = [] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, kWidth, kHeight);
    };
    return services;
}

MainWidget::MainWidget(ProgramControl& program, QWidget* parent, bool autostart)
    : MainWidget(program, parent, autostart, Services::program())
{
}

// Two flags start from the same value but live differently: started_by_autostart_ keeps how the
// program was started, while autostart_once_ is used up by the first take_autostart_once().
MainWidget::MainWidget(ProgramControl& program, QWidget* parent, bool autostart, Services services)
    : QWidget(parent)
    , services_(std::move(services))
    , program_(program)
    , started_by_autostart_(autostart)
    , autostart_once_(autostart)
{
    // A caller may fill in only the services it wants to replace. The tests below look at the
    // member, since the parameter has been moved from.
    const Services defaults = Services::program();
    if (!services_.show_notice)
        services_.show_notice = defaults.show_notice;
    if (!services_.make_tray)
        services_.make_tray = defaults.make_tray;
    if (!services_.notify_desktop)
        services_.notify_desktop = defaults.notify_desktop;
    if (!services_.available_area)
        services_.available_area = defaults.available_area;
    ProgramControl::WindowSteps stages;
    stages.close_windows = [this] {
        // The windows go at once; the quit's waiting runs behind them.
        hide();
        // Some of these windows are made on demand and may not exist yet, hence the null test on
        // each entry.
        for (QWidget* shown : std::initializer_list<QWidget*>{login_.get(), signup_.get(), help_window_.get(),
                                                               user_information_.get(), tip_window_, cursor_toast_,
                                                               balloon_toast_})
            if (shown != nullptr)
                shown->hide();
        if (tray_)
            tray_->hide();
        // The chat windows save their histories as they close, as at a sign-out.
        Chitchat_Manage::instance()->close_all_windows();
    };
    // The empty texts with false are sent to whoever listens for print and sign-in tips, so that a
    // signed-out window has no tip text pending from here.
    stages.sign_out_windows = [this] {
        Chitchat_Manage::instance()->close_all_windows();
        emit signalPrintTips(QString(), false, QString());
        emit signalAuthTips(QString(), false);
    };
    stages.reload_printer_page = [this] {
        // On the sign-in's worker: the page reloads on its own thread.
        if (middle_ != nullptr && middle_->get_print_page() != nullptr)
            middle_->get_print_page()->reload_for_sign_in();
    };
    // The last step of a quit: it closes this window and ends the event loop.
    stages.finish = [this] { close_and_quit(); };
    // This must come before the move below: it receives the steps while they are still whole, and
    // afterwards the local object is spent.
    add_window_messages(this, stages);
    program_.attach_window(this, std::move(stages));
    connect(&program_, &ProgramControl::message_unrouted, this, &MainWidget::signal_message_unrouted);
    // The program's room chat hands its lines to the discussion windows and its share lists reload the pages.
    RoomWindowHooks room_windows;
    // The room hooks capture nothing of this window, so unlike the friend page hooks they may stay
    // installed when it is destroyed.
    room_windows.lines = [] { return Chitchat_Manage::instance()->room_line_sink(); };
    room_windows.line_failed = [](const dk_Chitchat_MSG& message) {
        Chitchat_Manage::instance()->room_line_failed(message);
    };
    room_windows.reload_share_page = [](int page, int code) { Middle_Left_ShareFile_List::post_reload(page, code); };
    RoomWindowHooks::install(std::move(room_windows));
    // The friends' news reach the friends page and the printer page.
    FriendPageHooks friend_pages;
    // These hooks capture this and are installed before build() has made the page stack, so both
    // test middle_. The destructor replaces them with empty ones.
    friend_pages.refresh_friends_page = [this] {
        if (middle_ != nullptr && middle_->get_mian_right() != nullptr)
            middle_->get_mian_right()->refresh_friends();
    };
    friend_pages.refresh_printer_page = [this] {
        if (middle_ != nullptr && middle_->get_print_page() != nullptr)
            middle_->get_print_page()->start_refresh_thread();
    };
    // A friend's chat message: the chat-window manager, which opens the sender's window when there is none.
    friend_pages.deliver_chat = [](dk_Chitchat_MSG message) {
        Chitchat_Manage::instance()->message_arrived(std::move(message));
    };
    FriendPageHooks::install(std::move(friend_pages));
    main_widget = this;
    // The factory captures nothing, so it needs no reset in the destructor.
    UserInformation::set_change_head_factory([](const UserInformation_Model& user, UserInformation* page) {
        return new ChangeHeadFrom(user, 550, 550, page);
    });
}

// The order matters throughout: first whatever can still call in is stopped or disconnected, then
// the windows go, then the hooks in longer-lived objects are cleared, and the tray goes last but
// for its menu and the toasts.
MainWidget::~MainWidget()
{
    DebugStream(0) << "MainWidget析构";
    // The program outlives this window: its workers, which reach the pages, end first; then its messages,
    // steps, balloons and transfer reports no longer reach it.
    program_.detach_window();
    disconnect(&program_, nullptr, this, nullptr);
    // Picture downloads of the pages report to the network manager.
    DOWN_URL_FILE::release_owner(get_manage_net_obj());
    // The queue outlives the window: nothing of it may reach this one again.
    if (AllDataDriverManager* queue = data_driver(); queue != nullptr)
        disconnect(queue, nullptr, this, nullptr);
    // The printer page's loaders read the network manager, which goes with this window.
    if (middle_ != nullptr && middle_->get_print_page() != nullptr)
        middle_->get_print_page()->stop_loaders();
    // Windows that call back into this one go before the parts they use.
    signup_.reset();
    help_window_.reset();
    user_information_.reset();
    login_.reset();
    // The floating window is created without this window as its parent, so Qt would not delete it
    // along with the children.
    delete tip_window_;
    tip_window_ = nullptr;
    // The worker installed in build_tray() captures this, so it has to be withdrawn before the
    // window is gone.
    MixShowUser::set_friend_worker(nullptr);
    FriendPageHooks::install({});
    // The chat manager is a singleton that outlives the window. It holds a raw pointer to the tray
    // icon and callbacks that capture this, so it must forget them before tray_.reset() below.
    Chitchat_Manage::instance()->set_tray(nullptr);
    Chitchat_Manage::instance()->set_find_friend(nullptr);
    Chitchat_Manage::instance()->set_main_window(nullptr);
    Chitchat_Manage::instance()->set_on_first_send(nullptr);
    if (tray_)
        tray_->hide();
    tray_.reset();
    // The menu has no parent and is deleted by hand, after the tray icon that was given it. Its
    // actions are children of this window and go with it.
    delete tray_menu_;
    delete cursor_toast_;
    delete balloon_toast_;
    // Cleared only while it still points here, so that a window constructed later keeps its own
    // entry.
    if (main_widget == this)
        main_widget = nullptr;
}

// The flag is set in either case. The message is kept back after an autostart, when nobody has
// asked for the program and a box would appear unprompted.
void MainWidget::say_no_network(int code)
{
    no_network_ = true;
    if (!started_by_autostart_)
        services_.show_notice(this, QString::fromUtf8(kNoNetwork) + QString::number(code));
}

// Needs the network manager to exist, as its settings are read through it without a test. How the
// program was started is written to the settings here.
void MainWidget::init()
{
    cursor_toast_ = new C_showMessage(nullptr);
    ManageNetObj* const net = get_manage_net_obj();

    if (DK_Stting* setting = net->get_setting()) {
        setting->set_started_by_autostart(started_by_autostart_);
        setting->writesetting();
    }

}

// Puts the window together in dependency order: build_window() makes the title bar and pages that
// the later connections name, and the tray copies the icon set just before it. It ends with the
// window hidden; what the user sees first is the sign-in or the registration window, and
// show_after_login() brings this one up.
void MainWidget::build()
{
    ManageNetObj* const net = get_manage_net_obj();
    connect_data_driver();
    build_window();

    DebugStream(0) << "开启客户端消息监听";
    // A signal from the window to itself: when emit_outtuthread() is called on a worker, Qt queues
    // the slot to the window's own thread, where widgets may be touched. signal_refreshML below
    // works in the same way.
    connect(this, &MainWidget::outtuthread, this, &MainWidget::tomainthread);
    // The pages follow the program's sign-out, whoever began it.
    connect(&program_, &ProgramControl::signed_out, this, &MainWidget::show_signed_out);
    connect(this, &MainWidget::signal_refreshML, this, &MainWidget::slot_refreshML);
    connect(VL_Sync_Manage::instance(), &VL_Sync_Manage::signalSyncStatusChanged, this, &MainWidget::emit_sync_status_changed);

    const QIcon icon(QStringLiteral(":/images/duvrek.ico"));
    setWindowTitle(tr("Varbolinte"));
    setWindowIcon(icon);
    build_tray();

    connect(this, &MainWidget::signalAutoLogin, title_bar_, &TitleBar::showAutoLogin);
    help_window_ = std::make_unique<DK_Help_From>(this);
    connect(this, &MainWidget::signal_sendMessageToRirude, this, &MainWidget::slot_sendMessageToRirude);
    DebugStream(0) << "开启/成功";

    // With a remembered account the title bar signs in (or shows the login window); a first start asks for
    // an e-mail address instead.
    if (DK_Stting* setting = net->get_setting(); setting != nullptr && !setting->last_account().isEmpty()) {
        title_bar_->showAutoLogin();
    } else {
        signup_ = std::make_unique<DK_Register_EML_From>(this);
        signup_->show();
    }

    apply_window_mask();
    // Only the main window is hidden; a registration window shown above stays up.
    hide();
}

// Makes the three rows of the window, title, page stack and bottom bar, and fixes its first size
// and place. The page stack comes before the floating window and before the connections to its
// pages, which take pointers from it.
void MainWidget::build_window()
{
    DebugStream(0) << "设置窗体属性";
    set_widget_color(this, 170, 170, 170, 0);
    setWindowTitle(QStringLiteral("Varbolinte"));
    maximised_ = false;
    // Frameless means the system gives no title bar, so moving, minimising and closing have to
    // come from TitleBar and WindowDrag.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);

    // Read once and kept: maximising, centring, the help guide and the balloon toast use this
    // rectangle later, and a change of screen is not followed.
    available_area_ = services_.available_area();
    // Centred in the free area. On an area starting at x = 0 and 1920 wide, a window 1000 wide
    // would start at (1920 - 1000) / 2 = 460.
    normal_geometry_ = QRect(available_area_.x() + (available_area_.width() - kWidth) / 2,
                             available_area_.y() + (available_area_.height() - kHeight) / 2, kWidth, kHeight);
    // middle_ does not exist yet, so only the window itself is sized here; the width of the page
    // stack is set below, once it is made.
    apply_geometry(normal_geometry_);
    DebugStream(0) << "设置窗体属性结束";

    DebugStream(0) << "设置标题栏";
    title_grid_ = new QGridLayout;
    middle_grid_ = new QGridLayout;
    bottom_grid_ = new QGridLayout;
    clear_grid_spacing(title_grid_);
    clear_grid_spacing(middle_grid_);
    clear_grid_spacing(bottom_grid_);
    title_bar_ = new TitleBar(this);
    // Maximised, the window stays put unless it is the compact one.
    (new WindowDrag(title_bar_, this))->set_movable([this] { return !maximised_ || compact_mode_; });
    title_grid_->addWidget(title_bar_);
    DebugStream(0) << "设置标题栏结束";

    DebugStream(0) << "设置中间内容区域";
    middle_ = new MainMiddle(this);
    middle_grid_->addWidget(middle_);
    // The last link of a chain: build() connects the sync manager to emit_sync_status_changed(),
    // which emits this signal, and the backup page receives it.
    connect(this, &MainWidget::signalSyncStatusChanged, middle_->get_auto_backup_page(),
            &Auto_Backup_Page::slot_SyncStatusChanged);
    middle_grid_->setContentsMargins(1, 0, 1, 0);
    // Two less than the window, for the one-pixel margins left and right: 1000 gives 998.
    // apply_geometry() uses the same sum, so the margins and both sums must change together.
    middle_->setFixedWidth(normal_geometry_.width() - 2);
    DebugStream(0) << "设置中间内容区域结束";
    // After the page stack: the floating window connects to the transfer records page.
    DK_Mytip::Hooks tip_hooks;
    tip_hooks.show_main_window = [this] { slot_TIP_showall(); };
    tip_window_ = new DK_Mytip(get_manage_net_obj(), std::move(tip_hooks));
    PeerActions::instance().set_host(make_program_peer_actions_host());

    DebugStream(0) << "设置底部";
    bottom_bar_ = new BottomBar(this);
    bottom_grid_->addWidget(bottom_bar_);
    // The number of waiting requests is known to the notice centre's table, while the bottom bar
    // displays it; forward_to_bottom_bar() joins the two.
    if (VL_Notice_Centre* notices = middle_->get_mian_right() != nullptr ? middle_->get_mian_right()->get_notice_centre()
                                                                          : nullptr)
        connect(notices->table(), &PrinterVerificationFrom_TableView::signal_request_count, this,
                &MainWidget::forward_to_bottom_bar);
    DebugStream(0) << "设置底部结束";

    main_grid_ = new QGridLayout;
    clear_grid_spacing(main_grid_);
    main_grid_->addLayout(title_grid_, 0, 0);
    main_grid_->addLayout(middle_grid_, 1, 0);
    main_grid_->addLayout(bottom_grid_, 2, 0);
    setLayout(main_grid_);
    // The title row keeps at least 93 pixels and the bottom row 30, and only the middle row
    // stretches. A window 600 high thus leaves the pages at most 600 - 93 - 30 = 477.
    main_grid_->setRowMinimumHeight(0, 93);
    main_grid_->setRowMinimumHeight(2, 30);
    main_grid_->setRowStretch(0, 0);
    main_grid_->setRowStretch(1, 1);
    main_grid_->setRowStretch(2, 0);
}

// Makes the tray icon and gives the chat manager and the friend pane their ways back into this
// window. The tray may be missing, so the hooks are set before the early return: they are needed
// without one too.
void MainWidget::build_tray()
{
    help_action_ = new QAction(QIcon(QStringLiteral(":/images/sys_about.png")), tr("帮助 (&H)"), this);
    connect(help_action_, &QAction::triggered, this, &MainWidget::openHelp);
    about_action_ = new QAction(tr("关于 (&A)"), this);
    connect(about_action_, &QAction::triggered, this, &MainWidget::openAbout);
    exit_action_ = new QAction(tr("退出 (&Q)"), this);
    connect(exit_action_, &QAction::triggered, this, &MainWidget::Mclose);
    // Made without a parent; the destructor deletes it after the tray icon.
    tray_menu_ = new QMenu;
    tray_menu_->addAction(help_action_);
    tray_menu_->addAction(about_action_);
    tray_menu_->addSeparator();
    tray_menu_->addAction(exit_action_);

    tray_ = services_.make_tray();
    // The friend pane's delete and refresh run the friend worker on a thread of their own.
    MixShowUser::set_friend_worker([this](int type, std::string s1, std::string s2, std::string s3, std::string s4,
                                          std::string s5, std::string s6) {
        program_.start_friend_work(type, s1, s2, s3, s4, s5, s6);
    });
    Chitchat_Manage::instance()->set_tray(tray_.get());
    Chitchat_Manage::instance()->set_main_window(&program_.shell());
    // A chat window's first line counts once for the usage report.
    Chitchat_Manage::instance()->set_on_first_send([this] { count_chat_message(); });
    // Finds the friend behind a chat key, which is the account directly followed by the instance
    // id: account "ann" with id "7" answers to "ann7". The search runs over a copy of the friend
    // list. own and peer are written only on a match, so a caller must not read them after false.
    Chitchat_Manage::instance()->set_find_friend(
        [this](const std::string& key, UserInformation_Model& own, UserInformation_Model& peer) {
            ManageNetObj* net = get_manage_net_obj();
            if (net == nullptr)
                return false;
            std::list<UserInformation_Model> friends;
            net->copy_friend_list(friends);
            for (const UserInformation_Model& f : friends) {
                // A friend with an empty instance id is passed over; otherwise a bare account
                // would count as a full key.
                if (!f.instance_id().empty() && f.account() + f.instance_id() == key) {
                    own = net->my_user_info_copy();
                    peer = f;
                    return true;
                }
            }
            return false;
        });
    // Unread lines show on the friends' rows; without a tray the window shows what the tray would blink.
    connect(Chitchat_Manage::instance(), &Chitchat_Manage::unread_changed, this, &MainWidget::show_unread,
            Qt::QueuedConnection);
    // From here on there is only tray work. The other places that use tray_ test it, since it
    // stays null for the whole run in this case.
    if (!tray_) {
        print_line("没有系统托盘");
        return;
    }
    tray_->set_icon(windowIcon());
    tray_->set_context_menu(tray_menu_);
    tray_->show();
    connect(tray_.get(), &TrayIcon::activated, this, &MainWidget::iconActivated);
}

// Reads and clears the mark in one go. After an autostart the first call gives true and later ones
// false; after a normal start it is false from the beginning.
bool MainWidget::take_autostart_once()
{
    const bool once = autostart_once_;
    autostart_once_ = false;
    return once;
}

// Any state above zero counts as signed in. slot_ShowSettingForm() is stricter and wants exactly
// 1.
bool MainWidget::signed_in() const
{
    return get_manage_net_obj() != nullptr && get_manage_net_obj()->my_user_info_copy().state() > 0;
}

void MainWidget::show_window(bool keep_shown)
{
    show();
    if (!keep_shown)
        hide();
}

// Brings the window into its signed-in state: name and picture in the title bar, friends page,
// kept unread marks, then the window itself. The account's state must already be above zero, or
// slot_show_friendpage() would open the login again.
void MainWidget::show_after_login()
{
    ManageNetObj* const net = get_manage_net_obj();
    if (title_bar_ != nullptr && net != nullptr) {
        const UserInformation_Model own = net->my_user_info_copy();
        title_bar_->show_signed_in(from_gbk(own.nickname()), from_gbk(own.avatar()));
    }
    slot_show_friendpage();
    if (net != nullptr)
        Chitchat_Manage::instance()->load_unread_marks(net->my_user_info_copy().account());
    // Started by autostart, the first sign-in leaves the window in the tray; with no tray it shows.
    const bool stay_in_tray = take_autostart_once() && tray_ != nullptr;
    // The autostart mark was tested first in the condition above, so it is used up even when there
    // is no tray and the window shows anyway.
    if (!stay_in_tray) {
        show_window(true);
        showNormal();
        raise();
        activateWindow();
        // The help guide comes once, at the first sign-in that shows the window; the settings keep that it came.
        DK_Stting* settings = net != nullptr ? net->get_setting() : nullptr;
        // The settings are written before the guide opens, so it does not come again even if the
        // program ends while it is up.
        if (settings != nullptr && settings->show_main_help()) {
            settings->set_show_main_help(false);
            settings->writesetting();
            slot_show_helpwidget();
        }
    }
    // The file browser's share badge and share level follow the account that has just signed in.
    slot_refreshML(1);
}

// Runs for any sign-out the program reports. It clears the print history and goes back to the
// add-friend page, so the last account's lists do not stay in view, then has the file browser
// reload through the signal.
void MainWidget::show_signed_out()
{
    if (middle_ != nullptr) {
        middle_->clear_print_history();
        middle_->get_mian_right()->switch_page(1);
    }
    emit signal_refreshML(1);
}

// Made at the first request and then kept until the destructor, so repeated calls return the same
// window.
LogoFrom* MainWidget::login_window()
{
    if (!login_)
        login_ = std::make_unique<LogoFrom>(this);
    return login_.get();
}

void MainWidget::open_login()
{
    LogoFrom* window = login_window();
    window->show();
    window->raise();
    window->activateWindow();
}

// quit() is needed besides close(): other top-level windows may still be open, and closing this
// one would not end the event loop then.
void MainWidget::close_and_quit()
{
    close();
    QApplication::quit();
}

// The one place that changes the window's size, so that the page stack and the progress panel
// follow. Callers that switch between sizes apply the mask and fit the pages afterwards.
void MainWidget::apply_geometry(const QRect& rect)
{
    // The fixed size comes first because it bounds what setGeometry() can do: with the old bounds
    // in force, the new rectangle would be held to the old size.
    setFixedSize(rect.size());
    if (middle_ != nullptr) {
        middle_->setFixedWidth(rect.width() - 2);
        fit_progress_panel();
    }
    setGeometry(rect);
}

// The size switches call this after apply_geometry(), so that the rounded corners are cut for the
// new size and not the former one.
void MainWidget::apply_window_mask()
{
    set_rounded_mask(this, 4);
    set_widget_color(this, 170, 170, 170, 0);
}

// May be called from a worker: the texts are copied into byte arrays, so nothing of the caller's
// is needed when the slot runs later. An exception, such as a failed allocation, stops here and
// costs only the balloon.
void MainWidget::post_balloon(int kind, std::string title, std::string text, std::string fourth)
{
    try {
        emit signal_sendMessageToRirude(kind, bounded_text(title), bounded_text(text), bounded_text(fourth));
    } catch (...) {
        // Nothing is posted.
    }
}

// Turns the GBK bytes into text and hands them to BalloonRoute with three ways to show them: tray,
// desktop notification and a toast in the window. The fourth text is not used.
void MainWidget::slot_sendMessageToRirude(int kind, const QByteArray& title, const QByteArray& text,
                                          const QByteArray&)
{
    // Left empty without a tray, which tells the route that this way is not available.
    BalloonRoute::Show on_tray;
    if (tray_)
        on_tray = [this](const QString& t, const QString& x, int milliseconds) { tray_->show_message(t, x, milliseconds); };
    const BalloonRoute route(on_tray, services_.notify_desktop,
                             [this](const QString& t, const QString& x, int milliseconds) {
                                 show_balloon_in_window(t, x, milliseconds);
                             });
    route.show(kind, from_gbk(title.toStdString()), from_gbk(text.toStdString()));
}

void MainWidget::show_balloon_in_window(const QString& title, const QString& text, int milliseconds)
{
    // It looks like the tray's information balloon, which shows success and failure alike.
    if (balloon_toast_ == nullptr)
        balloon_toast_ = new C_showMessage(nullptr, C_showMessage::Kind::Information);
    // At the foot of the window, or of the screen while the window is hidden or minimised.
    const QRect bounds = isVisible() && !isMinimized() ? frameGeometry() : available_area_;
    // Filled before the size is read, because the text decides how large the toast is.
    balloon_toast_->show_text(title + QStringLiteral("：") + text, bounds.width(), milliseconds);
    const QSize size = balloon_toast_->size();
    // Centred, with 40 pixels left below. For a window at 0,0 of 1000 by 600 and a toast of 300 by
    // 50, x is 499 - 150 = 349 and y is 599 - 50 - 40 = 509, since Qt's bottom() is the last row
    // inside the rectangle.
    const QPoint at(bounds.center().x() - size.width() / 2, bounds.bottom() - size.height() - 40);
    balloon_toast_->move(fit_inside(QRect(at, size), bounds).topLeft());
}

void MainWidget::emit_outtuthread(int state)
{
    emit outtuthread(state);
}

void MainWidget::emit_refresh_ml(int which)
{
    emit signal_refreshML(which);
}

void MainWidget::emit_auto_login()
{
    emit signalAutoLogin();
}

void MainWidget::showSmall()
{
    showMinimized();
}

// Switches between the normal size and the available area. The window keeps its own maximised_
// flag and never enters Qt's maximised state, so isMaximized() is no substitute for it. The
// compact window ignores the call.
void MainWidget::showMaxRestore()
{
    if (compact_mode_)
        return;
    QRect target;
    if (maximised_) {
        target = normal_geometry_;
    } else {
        // Taken just before growing, so the next call returns the window to where the user had it.
        normal_geometry_ = geometry();
        target = available_area_;
    }
    apply_geometry(target);
    maximised_ = !maximised_;
    apply_window_mask();
    // apply_geometry() fitted the panel before setGeometry() ran, when the page stack could still
    // have its old height, so it is fitted once more.
    fit_progress_panel();
    if (middle_ != nullptr)
        middle_->fit_all_pages();
}

void MainWidget::McloseHide()
{
    // Without a tray a hidden window could not be brought back, and a minimised one hides a running
    // program: the close button quits.
    if (tray_)
        hide();
    else
        quit_program();
}

void MainWidget::Mclose()
{
    quit_program();
}

// Only asks for the end. ProgramControl carries the quit out and comes back through the steps
// given to it in the constructor.
void MainWidget::quit_program()
{
    program_.quit();
}

// Counts the unread chat lines and shows them on the friends' rows and, without a tray, on the
// friends button. Friends count by their kept marks and discussions by their open entries. With
// marks of 4 in total and two discussions of 0 and 3 lines, the badge shows 4 + 1 + 3 = 8.
void MainWidget::show_unread()
{
    // The friends' lines come from the kept marks, which outlive the held windows of an ended process.
    Chitchat_Manage* manager = Chitchat_Manage::instance();
    const std::map<std::string, int>& by_friend = manager->unread_marks().all();
    int total = manager->unread_marks().total();
    // Only discussion entries are added, because the friends' lines are already in the total. One
    // without a count still adds 1, so that it cannot go unnoticed.
    for (const Chitchat_Manage::UnreadEntry& entry : manager->unread_copy())
        if (entry.discussion_window != nullptr)
            total += std::max(1, entry.unread_count());
    if (middle_ != nullptr && middle_->get_mian_right() != nullptr) {
        NetWorkFrom* page = middle_->get_mian_right()->get_network_from();
        if (page != nullptr && page->get_friend_pane() != nullptr && page->get_friend_pane()->table() != nullptr)
            page->get_friend_pane()->table()->set_unread(by_friend);
    }
    // With a tray the badge and the alert are left out, and unread_shown_ stays as it is.
    if (tray_)
        return;
    if (title_bar_ != nullptr && title_bar_->nav_button(TitleBar::NavFriends) != nullptr)
        title_bar_->nav_button(TitleBar::NavFriends)->set_badge(total);
    // A new line marks the window urgent (the task bar flashes it) until the user looks at it.
    if (total > unread_shown_)
        QApplication::alert(this);
    // Stored when the number falls too: after 3 and then 1, a rise to 2 alerts again.
    unread_shown_ = total;
}

// Ends the program directly, without the steps quit_program() goes through.
void MainWidget::Qclose()
{
    if (tray_)
        tray_->hide();
    close_and_quit();
}

// Brings the window back in one of three ways: off the screen it is centred at its default size,
// hidden or minimised it is shown, and otherwise it is only raised.
void MainWidget::restore_on_screen()
{
    const QPoint at = pos();
    // One coordinate below -900 is enough. At x = -1000 the window is centred again; at x = -300
    // it stays where it is.
    if (at.x() < -900 || at.y() < -900) {
        apply_geometry(QRect(available_area_.x() + (available_area_.width() - kWidth) / 2,
                             available_area_.y() + (available_area_.height() - kHeight) / 2, kWidth, kHeight));
        show_window(true);
    } else if (isHidden() || isMinimized()) {
        showNormal();
    } else {
        raise();
        activateWindow();
    }
}

// Answers a single click on the tray icon: signed out it leads to the login, with waiting chats it
// opens those, and only when there are none does the main window come up.
void MainWidget::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A double click brings up unread chats once messaging is built; the context menu is Qt's.
    if (reason != QSystemTrayIcon::Trigger || tray_busy_)
        return;
    print_line("AA");
    // A click that arrives while this one is still being handled is dropped by the test above. The
    // flag must be cleared on the way out, or the icon would stop answering.
    tray_busy_ = true;
    if (!signed_in()) {
        if (title_bar_ != nullptr)
            title_bar_->clickInfo_login();
    } else if (!Chitchat_Manage::instance()->show_pending_windows()) {
        restore_on_screen();
        print_line("BB");
    }
    tray_busy_ = false;
}

void MainWidget::openAbout()
{
    // A fresh window each time; the assignment destroys the one from an earlier call, so no
    // pointer to it may be kept elsewhere.
    about_ = std::make_unique<DK_About>();
    place_over_owner(about_.get(), this);
    about_->show();
}

void MainWidget::openHelp()
{
    // The path is appended as it stands, so web_base_address has to end with a slash.
    open_with_desktop(QUrl(QString::fromStdString(web_base_address) + QStringLiteral("Blog/help")), this);
}

// The panel is made at first use and then reused: unshowjindutiao() only hides it. The window
// keeps using the returned pointer, so the caller must not delete it.
C_Londing* MainWidget::showjindutiao(const QString& text, int kind)
{
    if (progress_panel_ == nullptr) {
        QWidget* parent = middle_ != nullptr ? static_cast<QWidget*>(middle_->get_mian_right()) : this;
        progress_panel_ = new C_Londing(parent);
    }
    progress_panel_->set_message(text, kind);
    fit_progress_panel();
    progress_panel_->show();
    return progress_panel_;
}

void MainWidget::unshowjindutiao()
{
    if (progress_panel_ != nullptr)
        progress_panel_->hide();
}

void MainWidget::fit_progress_panel()
{
    if (progress_panel_ == nullptr || middle_ == nullptr)
        return;
    progress_panel_->move(0, 0);
    // Takes the size of the whole page stack, although showjindutiao() makes it a child of the
    // right-hand side when there is one. It has to be repeated after size changes, as no layout
    // holds the panel.
    progress_panel_->setFixedSize(middle_->size());
}

// Replaces the toast of an earlier call, so two messages never overlap. It is placed 25 pixels
// above the cursor: at 500,300 the toast starts at 500,275 before it is held inside the bounds.
void MainWidget::show_cursor_message(const QString& text)
{
    delete cursor_toast_;
    cursor_toast_ = new C_showMessage(nullptr);
    // Sized by its text (a long path cut to fit), then held inside the window it speaks for, or the screen
    // while the window is hidden.
    const QPoint at = QCursor::pos() - QPoint(0, 25);
    QRect bounds = screen_area_at(at);
    // If the window lies wholly on another screen, the intersection would be empty and leave the
    // text no width, so the screen's area is kept then.
    if (isVisible() && !isMinimized() && bounds.intersects(frameGeometry()))
        bounds &= frameGeometry();
    cursor_toast_->show_text(text, bounds.width());
    cursor_toast_->move(fit_inside(QRect(at, cursor_toast_->size()), bounds).topLeft());
}

void MainWidget::tomainthread(int state)
{
    // Only state 6 does something, a sign-out through the title bar; other values are ignored.
    if (state == 6 && title_bar_ != nullptr)
        title_bar_->sign_out(1);
}

void MainWidget::slot_refreshML(int which)
{
    // 1: the local file browser, whose share list shows only the signed-in user's shares.
    if (which == 1 && middle_ != nullptr && middle_->get_mian_left() != nullptr)
        middle_->get_mian_left()->refresh_browser();
}

void MainWidget::transferHistory_Slots()
{
    if (middle_ != nullptr)
        middle_->m_FTPlistREF();
}

// Opens the login instead when nobody is signed in, and in that case leaves the page and the
// marked button as they were. The file page and the transfer page below have no such condition.
void MainWidget::slot_show_friendpage()
{
    if (middle_ == nullptr)
        return;
    if (!signed_in()) {
        if (title_bar_ != nullptr)
            title_bar_->clickInfo_login();
        return;
    }
    middle_->showmainpage(0);
    title_bar_->set_nav_state(0);
}

void MainWidget::slot_show_mainpage()
{
    if (middle_ == nullptr)
        return;
    middle_->showmainpage(1);
    title_bar_->set_nav_state(1);
}

void MainWidget::slot_show_tranpage()
{
    if (middle_ == nullptr)
        return;
    middle_->showmainpage(2);
    title_bar_->set_nav_state(2);
}

// VL_cont's callbacks live in the facade; the window's names stay for the library's set-up and the tests.
int MainWidget::on_accept(VL_ContHandle connection, const char* request)
{
    return ContCallbacks::on_accept(connection, request);
}

void MainWidget::on_transfer_result(int status, int job_type, const char* text5, const char* text6,
                                    const char* display_name, const char* job_key, int extra)
{
    ContCallbacks::on_transfer_result(status, job_type, text5, text6, display_name, job_key, extra);
}

void MainWidget::on_file_received(const char* job_key)
{
    ContCallbacks::on_file_received(job_key);
}

void MainWidget::on_transfer_progress(const char* job_key, std::int64_t total, const char* speed, int percent)
{
    ContCallbacks::on_transfer_progress(job_key, total, speed, percent);
}

void MainWidget::on_link_state(const char* job_key, int code)
{
    ContCallbacks::on_link_state(job_key, code);
}





// The page stack and the title bar's buttons are numbered separately, hence two numbers: the
// backup page is page 6 with button 5, the print queue page 7 with button 6. A new page needs the
// right pair.
void MainWidget::show_signed_in_page(int page, int nav_state)
{
    if (middle_ == nullptr)
        return;
    if (!signed_in()) {
        title_bar_->clickInfo_login();
        return;
    }
    middle_->showmainpage(page);
    title_bar_->set_nav_state(nav_state);
}

void MainWidget::slot_show_printsharepage()
{
    show_signed_in_page(3, 3);
}

void MainWidget::slot_show_autobackup()
{
    show_signed_in_page(6, 5);
}

void MainWidget::slot_show_printqueue()
{
    show_signed_in_page(7, 6);
}

// Opens the floating guide as well as the help page in the stack; show_help_page() below opens
// only the page.
void MainWidget::slot_show_helpwidget()
{
    show_help_window();
    if (middle_ == nullptr)
        return;
    middle_->showmainpage(4);
    title_bar_->set_nav_state(4);
}

void MainWidget::show_help_page(int page)
{
    if (middle_ == nullptr)
        return;
    middle_->showmainpage(4);
    middle_->get_help_page()->show_page(page);
    title_bar_->set_nav_state(4);
}

// Places the guide beside the window, on the left if it fits there, else on the right. With an
// area from 0 to 1280, a window at x = 200 and 1000 wide and a guide of 300, the left would be
// -100, the right 1200, and the limit brings it to 1280 - 300 = 980.
void MainWidget::show_help_window()
{
    if (!help_window_)
        help_window_ = std::make_unique<DK_Help_From>(this);
    // A maximised window fills the area and leaves no side free, so it is restored first. The
    // frame below is read after that for the same reason.
    if (maximised_ && !compact_mode_)
        showMaxRestore();
    const QRect frame = geometry();
    const int width = help_window_->width();
    int x = frame.x() - width;
    if (x < available_area_.x())
        x = frame.x() + frame.width();
    // Neither side has room on a small screen: the guide then overlaps the window rather than leave the screen.
    x = std::max(available_area_.x(), std::min(x, available_area_.x() + available_area_.width() - width));
    help_window_->move(x, frame.y());
    help_window_->show();
    help_window_->raise();
    help_window_->activateWindow();
}

void MainWidget::forward_to_bottom_bar(int count)
{
    if (bottom_bar_ != nullptr)
        bottom_bar_->set_notice_count(count);
}

void MainWidget::slot_ShowNoticeForm()
{
    if (middle_ == nullptr || middle_->get_mian_right() == nullptr)
        return;
    // Called first so that the friends page is in front; page 3 then fills the area beside the
    // friends column.
    slot_show_friendpage();
    middle_->get_mian_right()->switch_page(3);
}

void MainWidget::show_add_friend_panel()
{
    if (middle_ != nullptr && middle_->get_mian_right() != nullptr)
        middle_->get_mian_right()->switch_page(1);
}

void MainWidget::open_add_friend()
{
    // Signed out, the friends page opens the login instead.
    slot_show_friendpage();
    // Asked again, since the call above returns whether it showed the page or opened the login.
    if (signed_in())
        show_add_friend_panel();
}

void MainWidget::show_page(int page)
{
    if (middle_ != nullptr && middle_->get_mian_right() != nullptr)
        middle_->get_mian_right()->switch_page(page);
}

void MainWidget::transfer_started(QPoint origin)
{
    if (tip_window_ != nullptr)
        tip_window_->start_fly(origin.x(), origin.y());
}

bool MainWidget::ask_question(const QString& title, const QString& text, bool with_cancel)
{
    return show_prompt({title, text, with_cancel});
}

// The pages count from 1, so 0 means that there is no friends side yet.
int MainWidget::current_page() const
{
    return middle_ != nullptr && middle_->get_mian_right() != nullptr ? middle_->get_mian_right()->current_page() : 0;
}

lbrowse* MainWidget::local_browser() const
{
    return middle_ != nullptr && middle_->get_mian_left() != nullptr ? middle_->get_mian_left()->get_lbrowse()
                                                                      : nullptr;
}

void MainWidget::slot_ShowSettingForm()
{
    // Without a network manager, or in a state other than 1, nothing happens; no login is offered
    // here.
    if (get_manage_net_obj() != nullptr && get_manage_net_obj()->my_user_info_copy().state() == 1)
        open_user_information(1);
}

void MainWidget::open_user_information(int)
{
    // Replaces and destroys the window of an earlier call. It has no parent, so this member owns
    // it, and the destructor drops it before the parts it calls.
    user_information_ = std::make_unique<UserInformation>(570, 410, nullptr, get_manage_net_obj());
    // An uploaded picture shows in the title bar too.
    if (title_bar_ != nullptr)
        connect(user_information_.get(), &UserInformation::avatar_changed, title_bar_, &TitleBar::set_head_image);
    place_over_owner(user_information_.get(), this);
    user_information_->show();
}

// True only when both the mobile number and the department are filled in; one of them is not
// enough.
bool MainWidget::profile_has_contact() const
{
    if (get_manage_net_obj() == nullptr)
        return false;
    const UserInformation_Model own = get_manage_net_obj()->my_user_info_copy();
    return !own.mobile().empty() && !own.department().empty();
}

void MainWidget::emit_sync_status_changed(const QString& folder, int state, const QString& text)
{
    emit signalSyncStatusChanged(folder, state, text);
}

// Shrinks the window to the friends column alone. The guide is put away, the friends page is
// brought forward and its layout narrowed before the window is cut, so the column is what remains
// in view.
void MainWidget::slot_showsimpel()
{
    if (help_window_) {
        help_window_->hide();
        help_window_->clear_selection();
    }
    slot_show_friendpage();
    if (middle_ != nullptr && middle_->get_mian_right() != nullptr)
        middle_->get_mian_right()->set_simple_layout();
    compact_mode_ = true;
    if (title_bar_ != nullptr)
        title_bar_->slot_showsimpel();
    QRect base = geometry();
    // normal_geometry_ must hold the full window's place when this is done, as slot_showall()
    // returns to it. A maximised window has it already; otherwise the present geometry is kept.
    if (maximised_) {
        maximised_ = false;
        base = normal_geometry_;
    } else {
        normal_geometry_ = base;
    }
    // Keeps the right edge in place: a window at x = 100 and 1000 wide becomes 301 wide at 100 +
    // 1000 - 301 = 799, and both end at 1100.
    const QRect narrow(base.x() + base.width() - 301, base.y(), 301, base.height());
    apply_geometry(narrow);
    apply_window_mask();
}

// The way back from slot_showsimpel(). The window returns to the place it had before, even if the
// narrow one was dragged elsewhere, and the pages are fitted only after the full size is set.
void MainWidget::slot_showall()
{
    compact_mode_ = false;
    if (middle_ != nullptr && middle_->get_mian_right() != nullptr)
        middle_->get_mian_right()->set_full_layout();
    show_window(true);
    if (title_bar_ != nullptr)
        title_bar_->slot_showall();
    apply_geometry(normal_geometry_);
    if (middle_ != nullptr)
        middle_->fit_all_pages();
    apply_window_mask();
}

// Called by the floating transfer window. The transfer page is chosen last, once the full layout
// is back and has room for it.
void MainWidget::slot_TIP_showall()
{
    bring_window_to_front(this);
    slot_showall();
    slot_show_tranpage();
}

void MainWidget::slot_SoftUpdateIsReady(int type)
{
    trace_log_instance()->write("收到升级准备好的信号");
    if (title_bar_ != nullptr)
        title_bar_->slot_SoftNeedUpdate(type);
}

void MainWidget::restart_for_update()
{
    program_.restart_for_update();
}

void MainWidget::daily_restart_check()
{
    if (MainTimer* timer = usage_timer())
        timer->daily_restart_check();
}

bool MainWidget::get_and_wait(const QString& address)
{
    const WebCall::Limits limits = get_manage_net_obj() != nullptr ? get_manage_net_obj()->web_limits() : WebCall::Limits{};
    WebCall::get(QUrl(address), limits);
    // The outcome of the request is not looked at: true comes back after a failure too, so it only
    // says that the call has ended.
    return true;
}

void MainWidget::slot_start_data_refresh()
{
    program_.start_data_refresh();
}

// Runs first in build(). The request and the start of a refresh are passed on as the window's own
// signals, while the finished refresh is handled here, in slot_ui_need_refresh_from_data_driver().
void MainWidget::connect_data_driver()
{
    connect(&program_, &ProgramControl::data_refresh_requested, this,
            &MainWidget::signal_data_driver_need_refresh_from_ui);
    connect(&program_, &ProgramControl::data_refresh_started, this, &MainWidget::signal_data_refresh_requested);
    connect(&program_, &ProgramControl::data_refreshed, this, &MainWidget::slot_ui_need_refresh_from_data_driver);
}

void MainWidget::slot_ui_refresh_request_to_data_driver(int code)
{
    program_.shell().request_data_refresh(code);
}

void MainWidget::slot_ui_need_refresh_from_data_driver(int code)
{
    trace_log_instance()->write("数据刷新应答：" + std::to_string(code));
    // Code 20 reloads the printer page and 40 opens the notice centre; any other code is only
    // logged.
    if (code == 20) {
        if (middle_ != nullptr && middle_->get_print_page() != nullptr)
            middle_->get_print_page()->start_refresh_thread();
    } else if (code == 40) {
        slot_ShowNoticeForm();
        // Only a hidden window is brought up, so the notice does not stay unseen in the tray; a
        // minimised one is left minimised.
        if (isHidden())
            showNormal();
    }
}
