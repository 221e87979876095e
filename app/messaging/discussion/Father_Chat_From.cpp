/*
 * Builds and runs one share's discussion window. The constructor copies the share and the
 * signed-in user and creates empty panes; build_ui() must follow, because the panes make their
 * buttons and labels there and the signals are connected last. A line written in the left pane
 * travels through slot_send_message to the message queue, while a line from the room enters at
 * on_room_message, gets a display name from the member table and goes to the left pane. The
 * take-part switch asks the server on a worker thread and returns to the GUI thread through a
 * queued call.
 */
#include "messaging/discussion/Father_Chat_From.h"

#include "TextHelpers.h"
#include "core/PeerActions.h"
#include "core/SystemHelpers.h"
#include "core/WindowPlacement.h"
#include "toolkit/WidgetHelpers.h"
#include "core/localfiles/FileIconCache.h"
#include "core/localfiles/FileTypeHelper.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/discussion/Father_Chat_From_Left.h"
#include "messaging/discussion/Small_Friend_Table.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"
#include "toolkit/WindowDrag.h"

#include <QApplication>
#include <QBitmap>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Constructing the grid with an owner installs it as that widget's layout. A widget holds one
// layout at a time, so call this once per widget.
QGridLayout* bare_grid(QWidget* owner)
{
    auto* grid = new QGridLayout(owner);
    clear_grid_spacing(grid);
    return grid;
}

// The button starts without a parent; adding it to a layout that belongs to a widget makes that
// widget its owner.
My_button* picture_button(int frames, const QString& path)
{
    auto* button = new My_button(frames);
    button->set_image_file(path);
    return button;
}

QWidget* picture_bar(const QString& path, int height)
{
    auto* bar = new QWidget;
    bar->setFixedHeight(height);
    bar->setAutoFillBackground(true);
    set_widget_background(bar, path, 0);
    return bar;
}

// Flushing makes the line appear at once even when stdout goes to a file or pipe, where it would
// otherwise wait in the buffer.
void discussion_trace_line(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

// ---- window ----

Father_Chat_From::Father_Chat_From(const NetShareFile* share, DiscussionServices services, Chitchat_Manage* manager)
    : QWidget(nullptr)
    , services_(std::move(services))
    , manager_(manager)
{
    // A null share leaves share_ default-constructed, and the ids below are then taken from that.
    if (share)
        share_ = *share;
    // Read through services_, since the constructor's parameter has already been moved from. The
    // test matters because calling an empty std::function throws; the other hooks are tested for
    // the same reason.
    if (services_.own_user)
        own_user_ = services_.own_user();
    share_id_ = share_.share_id();
    room_id_ = share_.room_key();

    const QRect desk = services_.desktop;
    setGeometry((desk.width() - kWidth) / 2, (desk.height() - kHeight) / 2, kWidth, kHeight);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    set_widget_color(this, 159, 159, 159, 0);

    grid_ = new QGridLayout(this);
    // The one-pixel margin lets the window's grey background show as a border around the panes.
    // Column 1 below holds no pane of its own and is one pixel wide, so the same grey divides left
    // from right.
    grid_->setContentsMargins(1, 1, 1, 1);
    grid_->setSpacing(0);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 0);
    grid_->setColumnMinimumWidth(1, 1);
    grid_->setColumnStretch(2, 0);
    grid_->setColumnMinimumWidth(2, 210);
    grid_->setRowStretch(0, 0);
    grid_->setRowMinimumHeight(0, 84);
    grid_->setRowStretch(1, 1);

    top_ = new Father_Chat_From_Top(this);
    left_ = new Father_Chat_From_Left(this);
    right_ = new Father_Chat_From_Right(this);
    records_ = new Father_Chat_From_Records(this);
    grid_->addWidget(top_, 0, 0, 1, 3);
    grid_->addWidget(left_, 1, 0);
    grid_->addWidget(right_, 1, 2);
    // The settings and records panes share one cell, so one of them has to be hidden at any time.
    // Hiding the records here matches records_shown_ starting as false.
    grid_->addWidget(records_, 1, 2);
    records_->hide();

    top_->setAutoFillBackground(true);
    set_widget_background(top_, QStringLiteral(":/images/chitchat/sys_chitchat_form_top.png"), 0);
    set_widget_color(left_, 248, 248, 248, 0);
    set_widget_color(right_, 248, 248, 248, 0);
    apply_round_mask();
}

// QWidget's destructor deletes the child panes after this class's own members are gone, so a
// pane's destructor must not reach back through window_ for the share or the services.
Father_Chat_From::~Father_Chat_From() = default;

// Order matters: connect_parts() dereferences the buttons that the build() calls create. Run it
// once, since a second pass would create the widgets again and double the connections.
void Father_Chat_From::build_ui()
{
    top_->build();
    left_->build();
    right_->build();
    records_->build();
    connect_parts();
}

void Father_Chat_From::connect_parts()
{
    if (Leftbutton_Righttext* download = top_->download_button())
        connect(download, &Father_Button_Text::clicked, this, &Father_Chat_From::slot_dowm_click);
    // The choice of slot is fixed here, from the share as it was copied. The user's own share
    // opens in the file manager by its path; another user's share opens a chat with the machine
    // that shares it.
    if (Leftbutton_Righttext* open = top_->open_button())
        connect(open, &Father_Button_Text::clicked, this,
                is_own_share() ? &Father_Chat_From::slot_open_to_filer : &Father_Chat_From::slot_open_click);
    connect(top_->min_button(), &My_button::clicked, top_, &Father_Chat_From_Top::slot_showSmall);
    connect(top_->max_button(), &My_button::clicked, top_, &Father_Chat_From_Top::slot_showMaxRestore);
    connect(top_->close_button(), &My_button::clicked, top_, &Father_Chat_From_Top::slot_showClose);
    connect(right_->yes_button(), &My_button::clicked, right_, &Father_Chat_From_Right::slot_change_to_yes);
    connect(right_->no_button(), &My_button::clicked, right_, &Father_Chat_From_Right::slot_change_to_no);
    // start_take_part emits this after the server has answered 0, so a click alone leaves the yes
    // and no pictures as they were.
    connect(right_, &Father_Chat_From_Right::signal_change_YesOrNo2Server, right_,
            &Father_Chat_From_Right::slot_change_YesOrNo2Server);
    connect(left_, &Father_Chat_From_Left::signal_send_message, this, &Father_Chat_From::slot_send_message);
    connect(this, &Father_Chat_From::signal_recv_message, left_, &Father_Chat_From_Left::slot_recv_message);
}

std::string Father_Chat_From::share_name() const { return share_.file().get_name(); }

QPixmap Father_Chat_From::window_icon() const
{
    QPixmap picture;
    if (FileIconCache* cache = FileIconCache::instance())
        cache->load_pixmap(QStringLiteral(":/images/chitchat/comment_msg_icon.png"), picture);
    // Covers both a missing cache and a cache that left the picture null.
    if (picture.isNull())
        picture.load(QStringLiteral(":/images/chitchat/comment_msg_icon.png"));
    return picture;
}

bool Father_Chat_From::is_own_share() const
{
    // Without the empty test, a share with no machine key would count as the user's own whenever
    // the field taken from the own instance id is empty too.
    return !share_.sharer_machine_key().empty()
           && share_.sharer_machine_key() == second_bar_field(own_user_.instance_id());
}

int Father_Chat_From::right_column_width() const { return grid_->columnMinimumWidth(2); }

// Pixels painted color1 stay visible and the color0 ones are cut away, leaving corners rounded by
// 2 pixels. The painter must end before the bitmap is used as the mask, because it is still being
// drawn on until then.
void Father_Chat_From::apply_round_mask()
{
    QBitmap mask(size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(rect(), 2.0, 2.0, Qt::AbsoluteSize);
    painter.end();
    setMask(mask);
}

void Father_Chat_From::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A mask does not grow with its widget: with the old one kept, an enlarged window would stay
    // clipped to its former area.
    apply_round_mask();
}

void Father_Chat_From::slot_change_reocrd()
{
    if (!records_shown_) {
        right_->hide();
        records_->show();
        records_->refresh();
        // The extra 100 pixels come out of the stretching left column. At the initial width of
        // 710, less 2 for margins and 1 for the divider, it goes from 497 to 397, provided no pane
        // demands more room.
        grid_->setColumnMinimumWidth(2, 310);
    } else {
        right_->show();
        records_->hide();
        grid_->setColumnMinimumWidth(2, 210);
    }
    records_shown_ = !records_shown_;
}

void Father_Chat_From::slot_open_to_filer()
{
    if (services_.show_in_explorer)
        services_.show_in_explorer(share_.file().get_path());
}

void Father_Chat_From::slot_open_click()
{
    // The shared pointer keeps the host alive until the chat call below has returned. Without a
    // host the click does nothing.
    std::shared_ptr<PeerActionsHost> host = PeerActions::instance().host();
    if (!host)
        return;
    PeerActions::instance().open_chat_checked(host->friend_by_machine(share_.sharer_machine_key()), 1);
}

void Father_Chat_From::slot_dowm_click()
{
    // The folder dialog and an overwrite prompt close before the transfer's question opens, over this window.
    const ActingWindow acting(this);
    // An empty folder stands for a cancelled dialog as well as a missing hook, and both end the
    // download before anything starts.
    const QString folder = services_.pick_folder ? services_.pick_folder(this) : QString();
    if (folder.isEmpty())
        return;
    // The position is read after the dialog has closed, so it follows the window if that moved
    // meanwhile: a window at (605, 265) passes (620, 280).
    PeerActions::instance().download_share_item(share_, to_gbk(folder), false, x() + 15, y() + 15);
}

void Father_Chat_From::slot_send_message(QString text)
{
    dk_Chitchat_MSG message;
    message.set_text(to_gbk(text));
    // Text and room are all that is set here; no sender is filled in. Once close_window() has run,
    // room_id_ is empty.
    message.set_room_id(room_id_);
    if (services_.queue_message)
        services_.queue_message(message);
}

void Father_Chat_From::on_room_message(Chats_Message_Date message)
{
    // The test uses the instance id, not the account, so a line from the same account under
    // another instance id is still shown.
    if (message.sender_instance_id == own_user_.instance_id()) {
        discussion_trace_line("我自己的消息");
        return;
    }
    // The count goes up before the manager is called, so a popup reading unread_count() sees the
    // new line included. Hidden or not, the line still goes on to the left pane, so nothing has to
    // be replayed when the window returns.
    if (hidden_) {
        ++unread_count_;
        if (manager_)
            manager_->refresh_unread_popup();
    }
    Father_Chat_Message line;
    std::string name = right_->member_nickname(message.sender_account);
    // A sender without a known nickname is shown by account, which also covers the time before the
    // member table exists.
    line.set_name(name.empty() ? message.sender_account : name);
    line.set_text(message.msg);
    // The signal carries a pointer, so a heap copy is sent: the local object ends with this
    // function.
    emit signal_recv_message(new Father_Chat_Message(line));
}

void Father_Chat_From::close_window()
{
    QWidget::close();
    // The manager must not delete the window inside this call: the room id is still written
    // afterwards, and the close button's click may still be on the stack. Clearing the id last
    // also lets the manager find the old room during the call.
    if (manager_)
        manager_->close_discussion_later(this);
    set_room_id(std::string());
}

// ---- top bar ----

Father_Chat_From_Top::Father_Chat_From_Top(Father_Chat_From* window)
    : QWidget(window)
    , window_(window)
    , desktop_(window->desktop())
{
    (new WindowDrag(this, window))->set_movable([this] { return !maximised_; });
}

void Father_Chat_From_Top::build()
{
    const NetShareFile& share = window_->share();
    const DK_Files& entry = share.file();
    grid_ = bare_grid(this);
    grid_->setRowMinimumHeight(0, 30);
    grid_->setRowStretch(1, 1);
    grid_->setColumnMinimumWidth(0, 280);
    grid_->setColumnStretch(1, 1);
    auto* info = new QGridLayout;
    clear_grid_spacing(info);
    auto* buttons = new QGridLayout;
    clear_grid_spacing(buttons);
    auto* actions = new QGridLayout;
    clear_grid_spacing(actions);
    // The item's details fill column 0 over both rows; the window buttons sit at the upper right
    // and the open and download actions below them.
    grid_->addLayout(info, 0, 0, 2, 1);
    grid_->addLayout(buttons, 0, 1);
    grid_->addLayout(actions, 1, 1);

    buttons->setColumnStretch(0, 1);
    buttons->setColumnMinimumWidth(1, 26);
    buttons->setColumnMinimumWidth(2, 26);
    buttons->setColumnMinimumWidth(3, 31);
    min_ = picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_min.png"));
    max_ = picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_max.png"));
    close_ = picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_close.png"));
    buttons->addWidget(min_, 0, 1);
    buttons->addWidget(max_, 0, 2);
    buttons->addWidget(close_, 0, 3);

    info->setColumnMinimumWidth(0, 15);
    info->setColumnMinimumWidth(1, 50);
    info->setColumnStretch(2, 1);
    info->setRowMinimumHeight(0, 15);
    info->setRowMinimumHeight(1, 25);
    info->setRowMinimumHeight(2, 25);
    info->setRowStretch(3, 1);
    auto* spacer = new QWidget;
    spacer->setFixedSize(15, 15);
    icon_ = new QWidget;
    icon_->setFixedSize(36, 36);
    icon_->setAutoFillBackground(true);
    name_ = new QLabel;
    sharer_ = new QLabel;
    info->addWidget(spacer, 0, 0);
    info->addWidget(icon_, 1, 1, 2, 1);
    info->addWidget(name_, 1, 2);
    info->addWidget(sharer_, 2, 2);

    const QString kind = from_gbk(entry.get_type_text());
    QIcon icon;
    // The type text arrives in GBK and is converted first, so that it can be compared with these
    // literals. Drives and desktops have fixed pictures; other items get an icon by file name,
    // with 2 for a folder and 1 for the rest.
    if (kind == QStringLiteral("磁盘")) {
        icon = QIcon(QStringLiteral(":/images/sys_drive.png"));
    } else if (kind == QStringLiteral("桌面")) {
        icon = QIcon(QStringLiteral(":/images/sys_desktop.png"));
    } else {
        // The icon comes back as a raw pointer, which unique_ptr frees after the copy. A null
        // result leaves the icon empty, and the null tests below then skip greying and painting.
        std::unique_ptr<QIcon> made(FileTypeHelper().new_icon(entry.get_name(), kind == QStringLiteral("文件夹") ? 2 : 1));
        if (made)
            icon = *made;
    }
    // QIcon may return a smaller picture than asked for, so a 32-pixel icon is scaled up to fill
    // the 36-pixel box.
    icon_picture_ = icon.pixmap(36, 36, QIcon::Normal, QIcon::Off)
                        .scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!share.owner_online() && !icon_picture_.isNull())
        grey_out_pixmap(icon_picture_);
    if (!icon_picture_.isNull())
        set_widget_background_pixmap(icon_, icon_picture_);

    const QString name = from_gbk(entry.get_name());
    window_->setWindowTitle(name);
    window_->setWindowIcon(QIcon(window_->window_icon()));
    // Names and nicknames are other users' text: shown as text, never as markup.
    const QString shown = QFontMetrics(QApplication::font()).elidedText(name, Qt::ElideRight, 210);
    // Shortening comes before escaping: done the other way round, the cut could fall inside an
    // entity such as &amp; and the entity's extra letters would count towards the 210 pixels.
    name_->setText(QStringLiteral("<font style=' font-size:14px;'>") + shown.toHtmlEscaped() + QStringLiteral("</font>"));
    UserInformation_Model sharer;
    sharer.set_account(share.owner_email());
    if (window_->services().fill_user)
        window_->services().fill_user(sharer);
    sharer_->setText(QStringLiteral("<font style=' font-size:12px;'>共享者：") + from_gbk(sharer.nickname()).toHtmlEscaped()
                     + (share.owner_online() ? QString() : QStringLiteral("(离线)")) + QStringLiteral("</font>"));
    for (QLabel* label : {name_, sharer_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setCursor(Qt::IBeamCursor);
    }

    auto* bar = new QWidget;
    bar->setFixedHeight(54);
    auto* row = new QHBoxLayout(bar);
    clear_hbox_spacing(row);
    auto* open = new Leftbutton_Righttext(3, QStringLiteral(":/images/chitchat/top_but_open.png"), QStringLiteral("打开"));
    auto* download = new Leftbutton_Righttext(3, QStringLiteral(":/images/chitchat/top_but_dowm.png"),
                                              QStringLiteral("下载"));
    open->set_tip(QStringLiteral("打开共享"));
    download->set_tip(QStringLiteral("下载共享"));
    row->addStretch(1);
    row->addWidget(download, 2);
    row->addWidget(open, 2);
    actions->addWidget(bar, 0, 0);
    // The order is fixed by the getters: open_button() reads index 0 and download_button() index
    // 1, although the row shows download first.
    actions_ = {open, download};
    // The offline case is tested first, so an offline share loses both buttons even if it is the
    // user's own. An online own share keeps open and loses download. The buttons are hidden rather
    // than deleted, so connect_parts() still finds them.
    if (!share.owner_online()) {
        for (Leftbutton_Righttext* button : actions_) {
            button->set_clickable(false);
            button->hide();
        }
    } else if (window_->is_own_share()) {
        download->set_clickable(false);
        download->hide();
    }
}

void Father_Chat_From_Top::mouseDoubleClickEvent(QMouseEvent*)
{
    slot_showMaxRestore();
}

// Maximising is done by geometry alone and the window state stays normal. A window of 710 by 510
// at (605, 265) is saved, stretched to the desktop rectangle, and put back by the next call. While
// maximised_ is set, WindowDrag may not move the window.
void Father_Chat_From_Top::slot_showMaxRestore()
{
    if (maximised_) {
        window_->setGeometry(saved_geometry_);
    } else {
        saved_geometry_ = window_->geometry();
        window_->setGeometry(desktop_);
    }
    maximised_ = !maximised_;
    window_->apply_round_mask();
}

void Father_Chat_From_Top::slot_showSmall() { window_->showMinimized(); }

// Goes through close_window() rather than QWidget::close(), so that the manager is told and the
// room id cleared.
void Father_Chat_From_Top::slot_showClose() { window_->close_window(); }

// ---- settings pane ----

Father_Chat_From_Right::Father_Chat_From_Right(Father_Chat_From* window)
    : QWidget(window)
    , window_(window)
{
}

void Father_Chat_From_Right::build()
{
    QGridLayout* grid = bare_grid(this);
    QWidget* header = picture_bar(QStringLiteral(":/images/chitchat/left_bg_01.png"), 26);
    auto* area = new QWidget;
    area->setAutoFillBackground(true);
    set_widget_color(area, 248, 248, 248, 0);
    QWidget* switch_bar = picture_bar(QStringLiteral(":/images/chitchat/left_bg_03.png"), 32);
    grid->setRowMinimumHeight(0, 26);
    grid->setRowStretch(1, 1);
    grid->setRowMinimumHeight(2, 32);
    grid->addWidget(header, 0, 0);
    grid->addWidget(area, 1, 0);
    grid->addWidget(switch_bar, 2, 0);

    QGridLayout* header_grid = bare_grid(header);
    for (int column : {0, 2})
        header_grid->setColumnMinimumWidth(column, 50);
    header_grid->setColumnMinimumWidth(1, 9);
    header_grid->setColumnStretch(3, 1);
    header_grid->setColumnMinimumWidth(4, 70);
    members_button_ = new C_TextButton;
    members_button_->set_text(QStringLiteral("讨论组员"));
    header_grid->addWidget(members_button_, 0, 0, Qt::AlignCenter);

    table_ = new Small_Friend_Table(window_->share(), window_->services());
    QGridLayout* area_grid = bare_grid(area);
    area_grid->addWidget(table_, 0, 0);
    // The table is placed in its layout before filling starts, and from here on member_nickname()
    // can ask it for names.
    table_->start_fill(0);

    QGridLayout* switch_grid = bare_grid(switch_bar);
    switch_grid->setColumnMinimumWidth(0, 5);
    switch_grid->setColumnStretch(1, 1);
    switch_grid->setColumnMinimumWidth(2, 29);
    switch_grid->setColumnMinimumWidth(3, 29);
    switch_grid->setColumnMinimumWidth(4, 15);
    question_ = new QLabel(QStringLiteral("是否参与讨论"));
    yes_ = picture_button(2, QStringLiteral(":/images/chitchat/discussion_type_yes.png"));
    no_ = picture_button(2, QStringLiteral(":/images/chitchat/discussion_type_no.png"));
    switch_grid->addWidget(question_, 0, 1, Qt::AlignLeft);
    switch_grid->addWidget(yes_, 0, 2, Qt::AlignLeft);
    switch_grid->addWidget(no_, 0, 3, Qt::AlignLeft);
    // The first state comes from the flag in the share's copy, without asking the server.
    show_take_part(window_->share().discussion_flag());
}

// Anything above 0 counts as taking part. With 1, yes shows frame 2 and is locked while no shows
// frame 1 and can be clicked; 0 and negative values give the reverse.
void Father_Chat_From_Right::show_take_part(int value)
{
    // Frame 2 marks the current choice; only the other one can be clicked.
    yes_->show_frame(value > 0 ? 2 : 1);
    yes_->set_clickable(value <= 0);
    no_->show_frame(value > 0 ? 1 : 2);
    no_->set_clickable(value > 0);
}

std::string Father_Chat_From_Right::member_nickname(const std::string& account)
{
    return table_ ? table_->nickname_of(account) : std::string();
}

void Father_Chat_From_Right::slot_change_to_yes() { start_take_part(1); }

void Father_Chat_From_Right::slot_change_to_no() { start_take_part(0); }

void Father_Chat_From_Right::slot_change_YesOrNo2Server(int value) { show_take_part(value); }

// The server call may take long, so it runs on a detached thread and the GUI does not wait.
// Detaching is also required because destroying a joinable std::thread ends the program.
void Father_Chat_From_Right::start_take_part(int value)
{
    // The worker holds copies only and reaches the pane through a guarded pointer: the window may be closed and
    // deleted while the server call runs.
    QPointer<Father_Chat_From_Right> pane(this);
    // The captures are evaluated here, on the calling thread, before the worker starts. services()
    // and share() return references, but capturing them by value copies the objects, so the worker
    // does not read the window's members.
    std::thread([pane, value, services = window_->services(), share = window_->share(),
                 own = window_->own_user()] {
        const int result = services.set_discussion ? services.set_discussion(own.account(), share.share_id(), value)
                                                   : -1;
        // A missing hook gives -1 and lands here like a refusal: registry, switch and room
        // membership all stay as they were.
        if (result != 0)
            return;
        if (ShareRoomRegistry* registry = services.registry ? services.registry() : nullptr)
            registry->set_discussion_flag_by_room(share.room_key(), value);
        // Using qApp as context runs the lambda on the GUI thread, where widgets may be touched.
        QMetaObject::invokeMethod(
            qApp,
            [pane, value] {
                // The pane is tested here and not on the worker, because widgets are deleted on
                // this thread: it cannot disappear between the test and the emit.
                if (pane)
                    emit pane->signal_change_YesOrNo2Server(value);
            },
            Qt::QueuedConnection);
        // The shared pointer keeps the client alive for the call below, even if the program lets
        // go of it meanwhile. With nobody signed in, the registry and the switch have changed
        // already and just the room step is left out.
        std::shared_ptr<ChatRoomClient> client = services.room_client ? services.room_client() : nullptr;
        if (!client)
            return;
        if (value != 0)
            client->enterRoom(share.room_key());
        else
            client->leaveRoom(share.room_key());
    }).detach();
}
