/*
 * Builds and runs the window for talking to one peer: a title bar, a message pane with a history
 * pane beside it, and a panel for browsing the peer's shares. The constructor lays everything out
 * and connects it, and set_chat_users or set_warehouse_users must then supply the two users. Both
 * go through take_users, which derives the names, keys and online state that the avatar, history
 * and share browser depend on. The message panes and the share panel lie in the same grid cell,
 * with tabs wired to switch between them. Closing stops the timer, saves the history and asks the
 * manager to remove the window.
 */
#include "messaging/chat/DK_Chitchat_From.h"
#include "toolkit/DesktopOpen.h"

#include "toolkit/WidgetHelpers.h"
#include "messaging/chat/C_MessageBox.h"
#include "messaging/chat/ChatHistory.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "toolkit/C_Londing.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"
#include "core/WindowPlacement.h"
#include "toolkit/WindowDrag.h"

#include <QApplication>
#include <QBitmap>
#include <QGuiApplication>
#include <QScreen>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QTime>
#include <QTimerEvent>
#include <thread>

namespace {

My_button* chat_picture_button(int frames, const QString& path)
{
    auto* button = new My_button(frames);
    button->set_image_file(path);
    return button;
}

QWidget* picture_panel(const QString& path)
{
    auto* panel = new QWidget;
    panel->setAutoFillBackground(true);
    set_widget_background(panel, path, 0);
    return panel;
}

QGridLayout* chat_bare_grid(QWidget* owner)
{
    auto* grid = new QGridLayout(owner);
    clear_grid_spacing(grid);
    return grid;
}

// Null when there is no shell or no network object yet, so callers test the result and do without
// stored settings.
DK_Stting* user_settings(ProgramShell* shell)
{
    if (!shell || !shell->network())
        return nullptr;
    return shell->network()->get_setting();
}

// The chat and share tabs that head both panes, each pane with buttons of its own.
QWidget* tab_strip(My_button*& chat_tab, My_button*& share_tab)
{
    // Each call makes a new pair of buttons and returns them through the two references, because a
    // widget can sit in only one place.
    QWidget* tabs = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_form_top_2.png"));
    tabs->setMinimumHeight(37);
    QGridLayout* tab_grid = chat_bare_grid(tabs);
    chat_tab = chat_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_select_bar_lt.png"));
    share_tab = chat_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_select_bar_fs.png"));
    tab_grid->setColumnMinimumWidth(0, 80);
    tab_grid->setColumnMinimumWidth(1, 80);
    // The empty third column takes all spare width, which keeps the two tabs at the left in their
    // 80-pixel columns.
    tab_grid->setColumnStretch(2, 1);
    // Leaves one pixel free under the tabs, which are aligned to the bottom of the row above.
    tab_grid->setRowMinimumHeight(1, 1);
    tab_grid->addWidget(chat_tab, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    tab_grid->addWidget(share_tab, 0, 1, Qt::AlignRight | Qt::AlignBottom);
    return tabs;
}

} // namespace

// The build methods come first because the connections and slot_lt_from use the widgets they
// create. Geometry and names set here are provisional: setVisible places the window and take_users
// fills in the people.
DK_Chitchat_From::DK_Chitchat_From(Chitchat_Manage* manager, ProgramShell* shell)
    : QWidget(nullptr)
    , manager_(manager)
    , shell_(shell)
{
    available_area_ = QGuiApplication::primaryScreen()->availableGeometry();
    normal_geometry_ = QRect((available_area_.width() - kWidth) / 2, (available_area_.height() - kHeight) / 2,
                             kWidth, kHeight);
    setGeometry(normal_geometry_);
    // Fires about five times a second. timerEvent recognises the timer by this id, and showClose
    // stops it.
    timer_id_ = startTimer(200);
    own_nickname_ = QStringLiteral("我");
    peer_nickname_text_ = QStringLiteral("好友");
    peer_account_ = QString();

    grid_ = new QGridLayout(this);
    grid_->setSpacing(0);
    // The one-pixel margin lets the window's own background show as a thin border around the
    // content.
    grid_->setContentsMargins(1, 1, 1, 1);
    grid_->setRowStretch(0, 0);
    grid_->setRowMinimumHeight(0, 84);
    grid_->setRowStretch(1, 1);
    setAutoFillBackground(true);
    set_widget_background(this, QStringLiteral(":/images/chitchat/sys_chitchat_form_bg.png"), 0);
    // Without a system frame the window has to provide its own buttons, dragging and maximising.
    // Dragging is refused while it is maximised.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    (new WindowDrag(this))->set_movable([this] { return !maximised_; });

    build_title_bar();
    build_middle();
    build_share_panel();
    grid_->addWidget(title_bar_, 0, 0);
    grid_->addWidget(splitter_, 1, 0);
    // Same cell as the splitter, so only one of the two should be visible at a time. slot_lt_from
    // is called right after both are in place to set the starting view.
    grid_->addWidget(share_panel_, 1, 0);
    slot_lt_from();
    apply_round_mask();

    connect(min_button_, &My_button::clicked, this, &DK_Chitchat_From::showSmall);
    connect(max_button_, &My_button::clicked, this, &DK_Chitchat_From::showMaxRestore);
    connect(close_button_, &My_button::clicked, this, &DK_Chitchat_From::showClose);
    connect(record_button_, &My_button::clicked, this, &DK_Chitchat_From::changeshowrecode);
    connect(bottom_close_, &My_button::clicked, this, &DK_Chitchat_From::showClose);
    connect(send_button_, &My_button::clicked, this, &DK_Chitchat_From::slot_sendmessage);
    connect(input_, &C_MessageBox::returnPressed, this, &DK_Chitchat_From::slot_sendmessage);
    connect(pager_[0], &My_button::clicked, this, &DK_Chitchat_From::slot_fristpage);
    connect(pager_[1], &My_button::clicked, this, &DK_Chitchat_From::slot_backpage);
    connect(pager_[2], &My_button::clicked, this, &DK_Chitchat_From::slot_nextpage);
    connect(pager_[3], &My_button::clicked, this, &DK_Chitchat_From::slot_lastpage);
    connect(page_field_, &QLineEdit::returnPressed, this, &DK_Chitchat_From::slot_changepagenumber);
    connect(chat_tab_, &My_button::clicked, this, &DK_Chitchat_From::slot_lt_from);
    connect(panel_chat_tab_, &My_button::clicked, this, &DK_Chitchat_From::slot_lt_from);
    connect(share_tab_, &My_button::clicked, this, &DK_Chitchat_From::slot_fs_from);
    connect(panel_share_tab_, &My_button::clicked, this, &DK_Chitchat_From::slot_fs_from);
    connect(input_, &C_MessageBox::signal_share_filepath, this, &DK_Chitchat_From::slot_share_filepath);
    // Connected to the window's own slot so that a signal emitted on another thread is queued and
    // handled on the window's thread.
    connect(this, &DK_Chitchat_From::signal_threadtomainmsg, this, &DK_Chitchat_From::slot_threadtomainmsg);
    update_pager_buttons();
}

// Waits for pending saves before the members are destroyed.
DK_Chitchat_From::~DK_Chitchat_From()
{
    wait_for_saves();
}

void DK_Chitchat_From::build_title_bar()
{
    title_bar_ = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_form_top.png"));
    QGridLayout* grid = chat_bare_grid(title_bar_);
    grid->setColumnMinimumWidth(0, 84);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(2, 96);

    avatar_ = new QLabel;
    avatar_->setFixedSize(60, 60);
    avatar_->setAutoFillBackground(true);
    // Starts fully transparent, and only the rounded rectangle painted below becomes visible in
    // the label.
    QBitmap mask(60, 60);
    mask.fill(Qt::color0);
    {
        // The enclosing block ends the painter before the bitmap is used as a mask.
        QPainter painter(&mask);
        painter.setBrush(Qt::color1);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(0, 0, 60, 60, 2, 2);
    }
    avatar_->setMask(mask);
    set_widget_background(avatar_, QStringLiteral(":/images/sys_avtarDefault.png"), 0);
    grid->addWidget(avatar_, 0, 0, Qt::AlignCenter);

    auto* names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(6);
    nickname_label_ = new QLabel(peer_nickname_text_);
    second_line_ = new QLabel;
    for (QLabel* label : {nickname_label_, second_line_}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setCursor(Qt::IBeamCursor);
    }
    nickname_label_->setStyleSheet(QStringLiteral("font-size:16px; font-weight:600;"));
    // Both labels get equal stretch, the upper one aligned down and the lower one up, so they meet
    // in the middle of the bar with the 6-pixel gap between them.
    names->addWidget(nickname_label_, 1, Qt::AlignLeft | Qt::AlignBottom);
    names->addWidget(second_line_, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->addLayout(names, 0, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    min_button_ = chat_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_min.png"));
    max_button_ = chat_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_max.png"));
    close_button_ = chat_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_close.png"));
    buttons->addStretch(1);
    buttons->addWidget(min_button_);
    buttons->addWidget(max_button_);
    buttons->addWidget(close_button_);
    grid->addLayout(buttons, 0, 2, Qt::AlignRight | Qt::AlignTop);
}

void DK_Chitchat_From::build_middle()
{
    splitter_ = new QSplitter(Qt::Horizontal);
    splitter_->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #bebebe }"));
    splitter_->setHandleWidth(1);
    splitter_->setOpaqueResize(true);
    splitter_->setMouseTracking(true);
    build_message_pane();
    build_record_pane();
    splitter_->addWidget(message_side_);
    splitter_->addWidget(record_side_);
    // The history pane starts hidden, and the record button is connected to changeshowrecode for
    // it.
    record_side_->hide();
}

void DK_Chitchat_From::build_message_pane()
{
    message_side_ = new QWidget;
    QGridLayout* grid = chat_bare_grid(message_side_);

    grid->addWidget(tab_strip(chat_tab_, share_tab_), 0, 0);

    QWidget* view_panel = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_form_middle_right.png"));
    QGridLayout* view_grid = chat_bare_grid(view_panel);
    message_view_ = new QTextBrowser;
    message_view_->setFrameShape(QFrame::NoFrame);
    // By default the browser would load a clicked link in place of the conversation. With this
    // off, a click only emits anchorClicked and slot_link_clicked decides what happens.
    message_view_->setOpenLinks(false);
    message_view_->setOpenExternalLinks(false);
    set_widget_color_alpha(message_view_, 0, 0, 0, 0, 1);
    // The helper also turns on filling with the window colour, which would cover the pane's picture.
    message_view_->setAutoFillBackground(false);
    connect(message_view_, &QTextBrowser::anchorClicked, this, &DK_Chitchat_From::slot_link_clicked);
    view_grid->addWidget(message_view_, 0, 0);
    grid->addWidget(view_panel, 1, 0);
    // Only the message row stretches, so extra height goes to the conversation while tabs, tools
    // and input keep theirs.
    grid->setRowStretch(1, 1);

    QWidget* tools = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_form_middle_2.png"));
    tools->setMinimumHeight(37);
    auto* tool_row = new QHBoxLayout(tools);
    tool_row->setContentsMargins(0, 0, 0, 0);
    tool_row->setSpacing(2);
    record_button_ = chat_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_record.png"));
    tool_row->addStretch(1);
    tool_row->addWidget(record_button_);
    grid->addWidget(tools, 2, 0);

    QWidget* input_area = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_form_foot.png"));
    input_area->setMinimumHeight(104);
    QGridLayout* input_grid = new QGridLayout(input_area);
    input_grid->setSpacing(0);
    input_grid->setContentsMargins(1, 1, 1, 1);
    input_ = new C_MessageBox(this);
    input_->setFixedHeight(73);
    // Spans all three columns, with the hint and the two buttons sharing the row beneath it.
    input_grid->addWidget(input_, 0, 0, 1, 3);
    auto* hint = new QLabel(QStringLiteral("  按Ctrl+Enter快捷发送。"));
    bottom_close_ = chat_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_clear.png"));
    send_button_ = chat_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_send.png"));
    input_grid->setRowMinimumHeight(1, 28);
    input_grid->setColumnStretch(0, 1);
    input_grid->setColumnMinimumWidth(1, 70);
    input_grid->setColumnMinimumWidth(2, 70);
    input_grid->addWidget(hint, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    input_grid->addWidget(bottom_close_, 1, 1, Qt::AlignCenter);
    input_grid->addWidget(send_button_, 1, 2, Qt::AlignCenter);
    grid->addWidget(input_area, 3, 0);
}

void DK_Chitchat_From::build_record_pane()
{
    record_side_ = new QWidget;
    QGridLayout* grid = chat_bare_grid(record_side_);

    QWidget* top = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_form_top_2.png"));
    top->setMinimumHeight(37);
    QGridLayout* top_grid = chat_bare_grid(top);
    top_grid->addWidget(
        new QLabel(QStringLiteral("<div style=' font-size:14px; color:#6b6b6b; font-weight:600;'>聊天记录</div>")), 0,
        0, Qt::AlignCenter);
    grid->addWidget(top, 0, 0);

    QWidget* middle = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_form_middle_right.png"));
    QGridLayout* middle_grid = chat_bare_grid(middle);
    history_view_ = new QTextBrowser;
    history_view_->setReadOnly(true);
    history_view_->setFrameShape(QFrame::NoFrame);
    set_widget_color_alpha(history_view_, 0, 0, 0, 0, 1);
    history_view_->setAutoFillBackground(false);
    middle_grid->addWidget(history_view_, 0, 0);
    grid->addWidget(middle, 1, 0);
    grid->setRowStretch(1, 1);

    QWidget* pager = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_form_right_foot.png"));
    pager->setMinimumHeight(32);
    auto* row = new QHBoxLayout(pager);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The index fixes the meaning: 0 first, 1 back, 2 next, 3 last. The constructor connects by
    // these indexes, and pager_button hands the buttons out by them.
    pager_[0] = chat_picture_button(4, QStringLiteral(":/images/chitchat/sys_btn_fristpage.png"));
    pager_[1] = chat_picture_button(4, QStringLiteral(":/images/chitchat/sys_btn_backpege.png"));
    pager_[2] = chat_picture_button(4, QStringLiteral(":/images/chitchat/sys_btn_nextpage.png"));
    pager_[3] = chat_picture_button(4, QStringLiteral(":/images/chitchat/sys_btn_lastpage.png"));
    page_field_ = new QLineEdit(QStringLiteral("1"));
    page_field_->setFixedWidth(26);
    // With a validator set, returnPressed is emitted only for acceptable input, so an empty field
    // or 0 never reaches slot_changepagenumber. The upper limit is not the real page count: 500
    // passes even in a history of one page.
    page_field_->setValidator(new QIntValidator(1, 10000, page_field_));
    page_label_ = new QLabel(QStringLiteral("页/1页"));
    row->addStretch(1);
    row->addWidget(pager_[0]);
    row->addWidget(pager_[1]);
    row->addWidget(new QLabel(QStringLiteral("第")));
    row->addWidget(page_field_);
    row->addWidget(page_label_);
    row->addWidget(pager_[2]);
    row->addWidget(pager_[3]);
    grid->addWidget(pager, 2, 0);
}

// The toolbar buttons are local variables, so they are connected at the end of this method, once
// the browser they drive exists.
void DK_Chitchat_From::build_share_panel()
{
    share_panel_ = new QWidget;
    share_panel_->setAutoFillBackground(true);
    set_widget_color(share_panel_, 248, 248, 248, 0);
    QGridLayout* grid = chat_bare_grid(share_panel_);

    grid->addWidget(tab_strip(panel_chat_tab_, panel_share_tab_), 0, 0);

    QWidget* bar = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_form_fileshare_top2_bg.png"));
    bar->setMinimumHeight(35);
    auto* bar_row = new QHBoxLayout(bar);
    bar_row->setContentsMargins(0, 0, 0, 0);
    bar_row->setSpacing(0);
    My_button* back = chat_picture_button(3, QStringLiteral(":/images/chitchat/sys_btn_sharefile_back.png"));
    My_button* home = chat_picture_button(2, QStringLiteral(":/images/sys_btn_home.png"));
    My_button* refresh = chat_picture_button(2, QStringLiteral(":/images/sys_btn_refresh.png"));
    My_button* search = chat_picture_button(2, QStringLiteral(":/images/sys_btn_search.png"));
    QWidget* left = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_sharefile_line_lb.png"));
    QWidget* middle = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_sharefile_line_mb.png"));
    QWidget* right = picture_panel(QStringLiteral(":/images/chitchat/sys_chitchat_sharefile_line_rb.png"));
    left->setFixedWidth(6);
    right->setFixedWidth(6);
    // The box's pictures are one box high: a taller piece would repeat them as a second, empty box below.
    constexpr int kPathBoxHeight = 24;
    for (QWidget* piece : {left, middle, right})
        piece->setFixedHeight(kPathBoxHeight);
    auto* middle_row = new QHBoxLayout(middle);
    middle_row->setContentsMargins(0, 0, 0, 0);
    path_text_ = new QLabel(QStringLiteral("Varbolinte共享"));
    path_text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path_text_->setCursor(Qt::IBeamCursor);
    middle_row->addWidget(path_text_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    bar_row->addSpacing(4);
    bar_row->addWidget(back);
    bar_row->addSpacing(4);
    bar_row->addWidget(home);
    bar_row->addWidget(left, 0, Qt::AlignVCenter);
    bar_row->addWidget(middle, 1, Qt::AlignVCenter);
    bar_row->addWidget(right, 0, Qt::AlignVCenter);
    bar_row->addWidget(refresh);
    bar_row->addWidget(search);
    grid->addWidget(bar, 1, 0);

    // The browser gets the shell for its work and this window as its host. It takes the stretching
    // row, so it grows with the window.
    browser_ = new ShareFilebrowse(shell_);
    browser_->set_host(this);
    grid->addWidget(browser_, 2, 0);
    grid->setRowStretch(2, 1);

    auto* download_bar = new QWidget;
    download_bar->setMinimumHeight(35);
    QGridLayout* download_grid = chat_bare_grid(download_bar);
    download_grid->setColumnMinimumWidth(0, 100);
    download_grid->setColumnStretch(1, 1);
    download_grid->setColumnMinimumWidth(2, 120);
    download_link_ = new C_TextButton;
    My_button* set_path = chat_picture_button(1, QStringLiteral(":/images/chitchat/sys_btn_set_path.png"));
    download_grid->addWidget(new QLabel(QStringLiteral("默认下载路径：")), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    download_grid->addWidget(download_link_, 0, 1);
    download_grid->addWidget(set_path, 0, 2, Qt::AlignCenter);
    grid->addWidget(download_bar, 3, 0);

    // A child of the panel but in no layout, so that it can cover the other widgets. Its size
    // therefore has to be set by hand in fit_busy_notice.
    busy_notice_ = new C_Londing(share_panel_);
    busy_notice_->hide();

    connect(back, &My_button::clicked, browser_, &ShareFilebrowse::back);
    connect(home, &My_button::clicked, browser_, &ShareFilebrowse::home);
    connect(refresh, &My_button::clicked, browser_, &ShareFilebrowse::m_refresh);
    connect(search, &My_button::clicked, browser_, &ShareFilebrowse::slot_serachfile);
    connect(browser_, &ShareFilebrowse::signal_changepath, this, &DK_Chitchat_From::slot_setpathstr);
    connect(set_path, &My_button::clicked, this, &DK_Chitchat_From::slot_selectnewpath);
    connect(download_link_, &C_TextButton::clicked, this, &DK_Chitchat_From::slot_openDir);

    if (DK_Stting* settings = user_settings(shell_))
        download_dir_ = settings->download_dir();
    // The 220 pixels held back are the minimum widths of the label column, 100, and the button
    // column, 120. At a width of 700 the folder gets 480.
    download_link_->set_text(QFontMetrics(QApplication::font()).elidedText(download_dir_, Qt::ElideMiddle,
                                                                           width() - 220));
}

// ---- users ----

bool DK_Chitchat_From::set_chat_users(const UserInformation_Model& own, const UserInformation_Model& peer)
{
    take_users(own, peer, false);
    return true;
}

// Hides the chat tab before filling in the users, as this form of the window is for shares.
bool DK_Chitchat_From::set_warehouse_users(const UserInformation_Model& own, const UserInformation_Model& peer)
{
    hide_chat_tab();
    take_users(own, peer, true);
    return true;
}

// Order matters here: the online state and avatar name must be set before choose_avatar, and the
// users and own account before load_history. It can run again for another pair, since the fields
// derived here are overwritten.
void DK_Chitchat_From::take_users(const UserInformation_Model& own, const UserInformation_Model& peer,
                                  bool warehouse)
{
    own_user_ = own;
    peer_user_ = peer;
    peer_avatar_ = from_gbk(peer.avatar());
    own_nickname_ = from_gbk(own.nickname());
    own_account_ = from_gbk(own.account());
    peer_nickname_text_ = from_gbk(peer.nickname());
    // A warehouse is shown by its mobile number. The real account stays in peer_user_, where
    // history_path and the key below take it from.
    peer_account_ = from_gbk(warehouse ? peer.mobile() : peer.account());
    peer_ip_ = from_gbk(peer.ip());
    if (!warehouse)
        peer_instance_text_ = from_gbk(peer.instance_id());
    peer_online_ = !peer_instance_text_.isEmpty();

    // Cleared first, so that addresses from an earlier pair do not survive when the new pair is
    // not on one network.
    own_direct_ip_.clear();
    peer_direct_ip_.clear();
    // Direct addresses are used only when both sides report the same network key. The test for
    // empty is needed because two missing keys would also compare equal.
    if (!own.network_key().empty() && peer.network_key() == own.network_key()) {
        peer_direct_ip_ = peer.ip();
        own_direct_ip_ = own.ip();
    }
    peer_instance_id_ = peer.instance_id();
    own_instance_id_ = own.instance_id();
    // The suffix keeps a chat and a warehouse window for the same peer apart: account bob with
    // instance 7 gives bob7 for one and bob7_wh for the other.
    peer_key_ = peer.account() + peer.instance_id() + (warehouse ? "_wh" : "");
    own_key_ = own.account() + own.instance_id();

    choose_avatar();
    // Comes after choose_avatar, whose picture it replaces on the label.
    if (warehouse)
        set_widget_background(avatar_, QStringLiteral(":images/autoBackup/sys_btn_warehouse.png"), 0);
    nickname_label_->setText(peer_nickname_text_);
    setWindowTitle(peer_nickname_text_);
    second_line_->setText(second_line_text());
    load_history();
    // The browser is pointed at the peer only when there is an instance to reach. The direct
    // address may be empty here.
    if (peer_online_)
        browser_->set_friend(peer_direct_ip_, peer_instance_id_);
}

// Prefers the peer's own picture from the local avatar folder and falls back to the online or
// offline picture if the name is empty, the file is absent or it cannot be loaded.
void DK_Chitchat_From::choose_avatar()
{
    const QString presence = peer_online_ ? QStringLiteral(":/images/sys_online.png")
                                          : QStringLiteral(":/images/sys_unline.png");
    QString path = presence;
    if (!peer_avatar_.isEmpty()) {
        QString name = peer_avatar_;
        // Keeps what follows the last slash of either kind: pics/a\b.png has them at 4 and 6, so
        // the name starts at 7 and is b.png. With no slash both searches give -1 and the whole
        // name stays.
        name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
        // The offline variant has a g after the complete file name, extension included, so b.png
        // becomes b.pngg.
        path = DK_Stting().avatar_dir + name + (peer_online_ ? QString() : QStringLiteral("g"));
        if (!QFileInfo::exists(path))
            path = presence;
    }
    // The file can exist and still not be a readable picture, so a failed load also ends in the
    // presence picture.
    if (!avatar_pixmap_.load(path)) {
        path = presence;
        avatar_pixmap_.load(path);
    }
    avatar_path_ = path;
    set_widget_background(avatar_, path, 0);
}

QString DK_Chitchat_From::second_line_text() const
{
    return peer_account_.isEmpty() ? peer_ip_ : peer_account_;
}

QString DK_Chitchat_From::history_path() const
{
    // Uses the account from peer_user_ and not peer_account_, which holds the mobile number for a
    // warehouse.
    return chat_history::file_path(from_gbk(peer_user_.account()), own_account_);
}

// ---- window controls ----

void DK_Chitchat_From::showClose()
{
    // Stopped first, so tick does not run on a closed window still awaiting removal. Setting the
    // id to 0 lets a repeated close skip this step.
    if (timer_id_) {
        killTimer(timer_id_);
        timer_id_ = 0;
    }
    closed_ = true;
    // The window lives on for a while after closing. Changed keys no longer equal those take_users
    // built, so it stops matching its peer.
    own_key_ += "1234";
    peer_key_ += "23456";
    hide();
    // Lines shown since the last merge belong in the file too.
    merge_recent_lines();
    save_history();
    // The flag is set before the manager is called, so closing twice asks for removal only once.
    if (!removal_scheduled_) {
        removal_scheduled_ = true;
        if (manager_)
            manager_->schedule_removal(this);
    }
}

// Saves the history like showClose but asks the manager for no removal and leaves timer and keys
// alone.
void DK_Chitchat_From::close_for_logout()
{
    merge_recent_lines();
    save_history();
    QWidget::close();
}

void DK_Chitchat_From::showSmall()
{
    showMinimized();
}

// Maximising is done by hand, by filling the available screen area, so Qt's own window state does
// not show it and maximised_ must be consulted. The texts are refitted from the target size
// because width() still gives the old one.
void DK_Chitchat_From::showMaxRestore()
{
    if (maximised_) {
        relayout_texts(normal_geometry_.size());
        setGeometry(normal_geometry_);
    } else {
        // Remembered on each maximise, so restoring returns to where the user last had the window.
        normal_geometry_ = geometry();
        relayout_texts(available_area_.size());
        setGeometry(available_area_);
    }
    maximised_ = !maximised_;
    apply_round_mask();
}

void DK_Chitchat_From::relayout_texts(QSize size)
{
    const QFontMetrics metrics(QApplication::font());
    // Shortens from the full path, so text cut for a narrow window comes back in a wide one. Until
    // the browser has reported a path, the label's own text is used. For a width of 800 the path
    // gets 630 pixels and the download folder 570.
    path_text_->setText(metrics.elidedText(browser_path_.isEmpty() ? path_text_->text() : browser_path_,
                                           Qt::ElideLeft, size.width() - 170));
    download_link_->set_text(metrics.elidedText(download_dir_, Qt::ElideLeft, size.width() - 230));
}

// A mask has a fixed size and hides whatever lies outside it, so it must be rebuilt whenever the
// window's size changes. Otherwise an enlarged window would stay cut to its old outline.
void DK_Chitchat_From::apply_round_mask()
{
    QBitmap mask(size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(rect(), 2, 2);
    // The painter must let go of the bitmap before it is used as the mask.
    painter.end();
    setMask(mask);
}

void DK_Chitchat_From::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    apply_round_mask();
}

void DK_Chitchat_From::setVisible(bool visible)
{
    // Placed before it shows: moved while it shows, the window reaches its place while Qt may keep it at the
    // screen's corner, where the boxes opened over it then go.
    if (visible && !isVisible() && !placed_ && !maximised_) {
        // Only the first showing places the window. Later ones leave it where the user put it.
        placed_ = true;
        place_over_owner(this, dynamic_cast<QWidget*>(shell_));
        // Taken again after placing, so that restoring from maximised returns here and not to the
        // provisional centre set by the constructor.
        normal_geometry_ = geometry();
    }
    QWidget::setVisible(visible);
}

void DK_Chitchat_From::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    showMaxRestore();
}

void DK_Chitchat_From::show_busy_notice(const QString& text, int kind)
{
    busy_notice_->set_message(text, kind);
    // Fitted at each showing, because no layout resizes the notice when the panel changes.
    fit_busy_notice();
    busy_notice_->show();
}

void DK_Chitchat_From::fit_busy_notice()
{
    if (!busy_notice_)
        return;
    busy_notice_->move(0, 0);
    // Takes the smaller width, so a panel laid out wider than the window does not push the
    // notice's middle out of view: window 600 and panel 640 give 600.
    busy_notice_->setFixedSize(std::min(width(), share_panel_->width()), share_panel_->height());
}

void DK_Chitchat_From::hide_busy_notice()
{
    if (busy_notice_)
        busy_notice_->hide();
}

// The folder takes effect in this window at once. It is written to the settings only if they can
// be reached.
void DK_Chitchat_From::apply_download_dir(const QString& folder)
{
    download_dir_ = folder;
    download_link_->set_text(
        QFontMetrics(QApplication::font()).elidedText(download_dir_, Qt::ElideLeft, width() - 220));
    if (DK_Stting* settings = user_settings(shell_)) {
        settings->set_download_dir(folder);
        settings->writesetting();
    }
    // The friends' shares page shows it too once that page is built.
}

void DK_Chitchat_From::slot_openDir()
{
    // The link shows the folder shortened to fit; the full folder is what the user means.
    open_file_with_desktop(download_dir_, this);
}

void DK_Chitchat_From::slot_setpathstr(QString path)
{
    // The full path is kept apart from the label, since relayout_texts needs it to shorten again
    // for another width. Cutting at the left keeps the innermost folder readable.
    browser_path_ = path;
    path_text_->setText(QFontMetrics(QApplication::font()).elidedText(path, Qt::ElideLeft, width() - 170));
}

My_button* DK_Chitchat_From::pager_button(int index) const
{
    // Any index outside 0 to 3 gives null, so callers must check the result.
    return index >= 0 && index < 4 ? pager_[index] : nullptr;
}

void DK_Chitchat_From::timerEvent(QTimerEvent* event)
{
    // Timers other than the window's own go to the base class. After showClose the stored id is 0,
    // which no Qt timer has, so tick is not reached any more.
    if (event->timerId() == timer_id_)
        tick();
    else
        QWidget::timerEvent(event);
}
