#include "mainwindow/TitleBar.h"
#include "toolkit/DesktopOpen.h"

#include "core/DOWN_URL_FILE.h"
#include "core/ProgramStatics.h"
#include "core/facade/SystemServices.h"
#include "contacts/NetWorkFrom.h"
#include "printing/AllDataDriverManager.h"
#include "mainwindow/HelpWindows.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/MainWidget.h"
#include "program/ProgramControl.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "qt/DebugStream.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/C_TextButton_A.h"
#include "toolkit/My_button.h"
#include "core/WindowPlacement.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>

#include <algorithm>

namespace {

const char* const kLinkStyle = "<font color='#858585' style=' font-weight:600; font-size:12px; '>";

QString link_text(const QString& text)
{
    return QString::fromUtf8(kLinkStyle) + text + QStringLiteral("</font>");
}

QWidget* panel(const char* name, const QString& background)
{
    auto* widget = new QWidget;
    widget->setObjectName(QString::fromLatin1(name));
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // Named, so that the picture stays on the panel and does not reach the buttons on it.
    widget->setStyleSheet(QStringLiteral("#%1 { background-image: url(%2); }").arg(widget->objectName(), background));
    return widget;
}

QGridLayout* tight_grid(QWidget* owner)
{
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    return grid;
}

My_button* system_button(const QString& picture)
{
    auto* button = new My_button(3);
    button->set_image_file(picture);
    return button;
}

C_Button_Text* nav(QWidget* owner, const char* picture, const char* caption, const char* tip)
{
    auto* button = new C_Button_Text(owner, 3, QString::fromUtf8(picture), QString::fromUtf8(caption));
    button->set_tip(QString::fromUtf8(tip));
    return button;
}

bool ask_question(QWidget* parent, const QString& title, const QString& text)
{
    return show_message_box(parent, MessageKind::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                            QMessageBox::Cancel) == QMessageBox::Ok;
}

} // namespace

QString TitleBar::version_text(int version_number)
{
    const int n = version_number / 100;
    return QStringLiteral("VarbolinteDuvrek V%1.%2.%3.%4")
        .arg(n / 1000 % 10)
        .arg(n / 100 % 10)
        .arg(n / 10 % 10)
        .arg(n % 10);
}

TitleBar::TitleBar(MainWidget* main_window)
    : QWidget(main_window)
    , main_window_(main_window)
    , question_(ask_question)
    , start_login_([](LogoFrom& window) { window.m_Login(1); })
{
    setObjectName(QStringLiteral("TitleBar"));
    setFixedHeight(93);
    QGridLayout* bar = tight_grid(this);
    QWidget* left = panel("title_left", QStringLiteral(":/images/main_top_left.png"));
    QWidget* middle = panel("title_middle", QStringLiteral(":/images/main_top_middle.png"));
    QWidget* right = panel("title_right", QStringLiteral(":/images/main_top_right.png"));
    bar->addWidget(left, 0, 0);
    bar->addWidget(middle, 0, 1);
    bar->addWidget(right, 0, 2);
    bar->setColumnMinimumWidth(0, 6);
    bar->setColumnMinimumWidth(2, 110);
    bar->setColumnStretch(1, 1);

    // Middle: the info row, then the navigation row.
    QGridLayout* middle_grid = tight_grid(middle);
    auto* info = new QWidget;
    QGridLayout* info_grid = tight_grid(info);
    middle_grid->addWidget(info, 0, 0);
    middle_grid->setRowMinimumHeight(0, 20);

    version_label_ = new QLabel(version_text(DK_Stting().version_number));
    version_label_->setStyleSheet(
        QStringLiteral("font-weight: bold; font-size: 12px; color: rgb(133,133,133); background: transparent;"));
    // 160 pixels, unless this desktop's font needs more for the whole version.
    version_label_->ensurePolished();
    version_label_->setFixedWidth(
        std::max(160, version_label_->fontMetrics().horizontalAdvance(version_label_->text()) + 4));
    info_grid->addWidget(version_label_, 0, 0);
    info_grid->setColumnMinimumWidth(0, 150);

    update_link_ = new C_TextButton_A;
    update_link_->set_text(QString::fromUtf8("<u>") + link_text(QStringLiteral("有新版本，点击升级")) +
                           QStringLiteral("</u>"));
    update_link_->setCursor(Qt::PointingHandCursor);
    info_grid->addWidget(update_link_, 0, 1);
    info_grid->setColumnStretch(1, 1);
    update_link_->hide();

    login_link_ = new C_TextButton;
    login_link_->set_text(link_text(QStringLiteral("登录")));
    login_link_->setFixedWidth(30);
    user_link_ = new C_TextButton;
    user_link_->set_text(link_text(QStringLiteral("用户名")));
    info_grid->addWidget(login_link_, 0, 2, Qt::AlignCenter);
    info_grid->addWidget(user_link_, 0, 2, Qt::AlignCenter);
    info_grid->setColumnMinimumWidth(2, 90);
    register_link_ = new C_TextButton;
    register_link_->set_text(link_text(QStringLiteral("注册")));
    register_link_->setFixedWidth(30);
    logout_link_ = new C_TextButton;
    logout_link_->set_text(link_text(QStringLiteral("退出")));
    logout_link_->setFixedWidth(30);
    info_grid->addWidget(register_link_, 0, 3, Qt::AlignCenter);
    info_grid->addWidget(logout_link_, 0, 3, Qt::AlignCenter);
    info_grid->setColumnMinimumWidth(3, 60);
    user_link_->hide();
    logout_link_->hide();

    auto* nav_row = new QWidget;
    auto* nav_layout = new QHBoxLayout(nav_row);
    nav_layout->setContentsMargins(0, 0, 0, 0);
    nav_layout->setSpacing(0);
    full_button_ = nav(this, ":/images/sys_btn_showall.png", "完整模式", "完整模式");
    nav_[NavFriends] = nav(this, ":/images/sys_btn_friends.png", "好友", "好友");
    nav_[NavHome] = nav(this, ":/images/sys_btn_mainhome.png", "文件共享", "首页");
    nav_[NavTransfer] = nav(this, ":/images/sys_btn_trans.png", "传输记录", "传输记录");
    nav_[NavPrintShare] = nav(this, ":/images/sys_btn_printshare.png", "打印共享", "打印共享");
    nav_[NavPrintQueue] = nav(this, ":/images/printer/sys_btn_print_queue.png", "打印队列", "打印队列");
    nav_[NavHelp] = nav(this, ":/images/sys_btn_help.png", "帮助教程", "帮助教程");
    for (C_Button_Text* button : {full_button_, nav_[NavFriends], nav_[NavHome], nav_[NavTransfer],
                                  nav_[NavPrintShare], nav_[NavPrintQueue], nav_[NavHelp]})
        nav_layout->addWidget(button, 1);
    nav_layout->addWidget(new QWidget, 1);
    full_button_->hide();
    middle_grid->addWidget(nav_row, 1, 0);
    middle_grid->setRowStretch(1, 1);

    // Right: the system buttons, then the simple-mode button.
    QGridLayout* right_grid = tight_grid(right);
    settings_button_ = system_button(QStringLiteral(":/images/sys_btn_set.png"));
    minimise_button_ = system_button(QStringLiteral(":/images/sys_btn_min.png"));
    maximise_button_ = system_button(QStringLiteral(":/images/sys_btn_max.png"));
    close_button_ = system_button(QStringLiteral(":/images/sys_btn_close.png"));
    int column = 1;
    for (My_button* button : {settings_button_, minimise_button_, maximise_button_, close_button_}) {
        right_grid->addWidget(button, 0, column);
        right_grid->setColumnMinimumWidth(column, 20);
        ++column;
    }
    right_grid->setRowMinimumHeight(0, 17);
    right_grid->setColumnStretch(0, 1);
    simple_button_ = nav(this, ":/images/sys_btn_showsimple.png", "精简模式", "精简模式");
    right_grid->addWidget(simple_button_, 1, 1, 1, 4, Qt::AlignRight | Qt::AlignTop);
    right_grid->setRowStretch(1, 1);

    connect(nav_[NavHome], &C_Button_Text::clicked, main_window_, &MainWidget::slot_show_mainpage);
    connect(nav_[NavFriends], &C_Button_Text::clicked, main_window_, &MainWidget::slot_show_friendpage);
    connect(nav_[NavTransfer], &C_Button_Text::clicked, main_window_, &MainWidget::slot_show_tranpage);
    connect(nav_[NavPrintShare], &C_Button_Text::clicked, main_window_, &MainWidget::slot_show_printsharepage);
    connect(nav_[NavPrintQueue], &C_Button_Text::clicked, main_window_, &MainWidget::slot_show_printqueue);
    connect(nav_[NavHelp], &C_Button_Text::clicked, main_window_, &MainWidget::slot_show_helpwidget);
    connect(simple_button_, &C_Button_Text::clicked, main_window_, &MainWidget::slot_showsimpel);
    connect(full_button_, &C_Button_Text::clicked, main_window_, &MainWidget::slot_showall);
    connect(settings_button_, &My_button::clicked, this, &TitleBar::showsetting);
    connect(minimise_button_, &My_button::clicked, main_window_, &MainWidget::showSmall);
    connect(maximise_button_, &My_button::clicked, main_window_, &MainWidget::showMaxRestore);
    connect(close_button_, &My_button::clicked, main_window_, &MainWidget::McloseHide);
    connect(login_link_, &C_TextButton::clicked, this, &TitleBar::clickInfo_login);
    connect(register_link_, &C_TextButton::clicked, this, &TitleBar::m_Register);
    connect(logout_link_, &C_TextButton::clicked, this, &TitleBar::click_C);
    connect(user_link_, &C_TextButton::clicked, this, &TitleBar::showsetting);
    connect(update_link_, &C_TextButton::clicked, this, &TitleBar::slot_StartSoftUpdate);
    // The bar's steps of a sign-out, whoever began it: the windows first, the account links last.
    connect(&main_window_->program(), &ProgramControl::signing_out, this, &TitleBar::show_signed_out);
    connect(&main_window_->program(), &ProgramControl::signed_out, this, [this] { show_account_links(false); });

    set_nav_state(0);
}

TitleBar::~TitleBar()
{
    DebugStream(0) << "TitleBar析构";
}

C_Button_Text* TitleBar::nav_button(int which) const
{
    return which >= 0 && which < NavCount ? nav_[static_cast<std::size_t>(which)] : nullptr;
}

void TitleBar::set_nav_state(int state)
{
    if (state < 0 || state > 6)
        return;
    // State 5 (the backup page) has no button; state 6 is the print queue's.
    const int selected = state == 5 ? -1 : state == 6 ? NavPrintQueue : state;
    for (int i = 0; i < NavCount; ++i) {
        C_Button_Text* button = nav_[static_cast<std::size_t>(i)];
        button->set_clickable(i != selected);
        button->show_frame(i == selected ? 2 : 1);
    }
    nav_state_ = state;
}

void TitleBar::set_transfer_badge(int count)
{
    nav_[NavTransfer]->set_badge(count);
}

void TitleBar::set_print_queue_badge(int count)
{
    nav_[NavPrintQueue]->set_badge(count);
}

int TitleBar::own_state() const
{
    ManageNetObj* net = main_window_->get_manage_net_obj();
    return net != nullptr ? net->my_user_info_copy().state() : 0;
}

bool TitleBar::own_state_is(int state) const
{
    return own_state() == state;
}

void TitleBar::show_account_links(bool signed_in)
{
    login_link_->setVisible(!signed_in);
    register_link_->setVisible(!signed_in);
    logout_link_->setVisible(signed_in);
    user_link_->setVisible(signed_in);
}

void TitleBar::clickInfo_login()
{
    ManageNetObj* net = main_window_->get_manage_net_obj();
    if ((net != nullptr && net->is_logging_in()) || !own_state_is(1))
        show_login_window();
}

void TitleBar::show_login_window()
{
    ManageNetObj* net = main_window_->get_manage_net_obj();
    if (net != nullptr && net->is_logging_in()) {
        if (LogoFrom* window = main_window_->existing_login_window())
            window->show();
        return;
    }
    main_window_->login_window()->show();
    main_window_->hide();
}

void TitleBar::showsetting()
{
    const int state = own_state();
    if (state == 1)
        main_window_->open_user_information(1);
    else if (state == 0)
        clickInfo_login();
}

void TitleBar::m_Register()
{
    const QString address = QString::fromStdString(web_base_address) + QStringLiteral("/User/register");
    open_with_desktop(QUrl(address), window());
}

void TitleBar::showAutoLogin()
{
    const bool created_now = main_window_->existing_login_window() == nullptr;
    LogoFrom* window = main_window_->login_window();
    QString account;
    QString password;
    if (ManageNetObj* net = main_window_->get_manage_net_obj(); net != nullptr && net->get_setting() != nullptr) {
        account = net->get_setting()->last_account();
        password = net->get_setting()->last_password();
    }
    if (main_window_->started_by_autostart())
        window->hide();
    else if (created_now)
        window->show();
    if (!account.isEmpty() && !password.isEmpty()) {
        window->set_login_fields(account, password, true);
        start_login_(*window);
    } else if (!created_now) {
        start_login_(*window);
    }
}

void TitleBar::show_signed_in(const QString& nickname, const QString&)
{
    // A nickname is the user's own text, not markup.
    user_link_->set_text(link_text(nickname.toHtmlEscaped()));
    if (!main_window_->is_simple_mode())
        show_account_links(true);
}

void TitleBar::set_head_image(const QString& avatar_address)
{
    head_image_name_ = QFileInfo(avatar_address).fileName();
    AvatarFetcher::fetch(avatar_address, this, main_window_->get_manage_net_obj());
}

void TitleBar::click_C()
{
    sign_out(0);
}

bool TitleBar::sign_out(int reason)
{
    main_window_->program().sign_out(reason != 0);
    return true;
}

void TitleBar::show_signed_out()
{
    if (DK_Help_From* guide = main_window_->get_help_window()) {
        guide->hide();
        guide->clear_selection();
    }
    const bool main_hidden = main_window_->isHidden();
    LogoFrom* window = main_window_->login_window();
    if (!main_hidden)
        window->show();
    main_window_->hide();
    set_nav_state(0);
    main_window_->slot_show_friendpage();
    if (MainMiddle* stack = main_window_->getMainMiddle(); stack != nullptr && stack->get_mian_right() != nullptr)
        stack->get_mian_right()->get_network_from()->emit_change_click();
}

void TitleBar::slot_showsimpel()
{
    for (C_Button_Text* button : nav_)
        button->hide();
    simple_button_->hide();
    full_button_->show();
    login_link_->hide();
    register_link_->hide();
    logout_link_->hide();
    user_link_->hide();
}

void TitleBar::slot_showall()
{
    for (C_Button_Text* button : nav_)
        button->show();
    simple_button_->show();
    full_button_->hide();
    show_account_links(own_state() != 0);
}

void TitleBar::slot_SoftNeedUpdate(int)
{
    if (update_link_->isHidden())
        update_link_->show();
}

void TitleBar::slot_StartSoftUpdate()
{
    if (update_link_->isHidden())
        return;
    if (!question_(main_window_, QStringLiteral("更新提示"), QStringLiteral("检查到新版本，是否现在退出软件进行更新")))
        return;
    trace_log_instance()->write("升级提示结果是：点击了OK");
    main_window_->restart_for_update();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent*)
{
    main_window_->showMaxRestore();
}
