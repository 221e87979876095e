/*
 * Builds the login window and carries a sign-in from the form to the program and back. m_Login
 * checks the fields, waits for a sign-out that is still settling, and hands an attempt to
 * login_thread, which starts it in ProgramControl. The end comes back queued through send_message
 * to m_message, which opens the main window or shows the failure. Meanwhile a timer polls
 * logging_in() to show or hide the covering panel. remembered_digest_ and stored_hash_ decide
 * whether the password is sent as a digest, and edits to the fields reset them.
 */
#include "mainwindow/LogoFrom.h"
#include "toolkit/DesktopOpen.h"

#include "ServiceConfig.h"
#include "core/network/ManageNetObj.h"
#include "program/ProgramControl.h"
#include "mainwindow/MainWidget.h"
#include "qt/WebCall.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"
#include "toolkit/WindowDrag.h"

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTimerEvent>

#include <algorithm>

namespace {

// Opening tags only; red() and black() add the closing tag.
const char* const kRed = "<font color='#ff0000' style=' font-weight:600; font-size:12px; '>";
const char* const kBlack = "<font color='#000000' style=' font-weight:500; font-size:14px; '>";

QString red(const QString& text)
{
    return QString::fromUtf8(kRed) + text + QStringLiteral("</font>");
}

QString black(const QString& text)
{
    return QString::fromUtf8(kBlack) + text + QStringLiteral("</font>");
}

} // namespace

LogoFrom::Services LogoFrom::Services::program()
{
    Services s;
    s.web_base = QString::fromStdString(ServiceConfig::current().web);
    s.open_url = [](const QUrl& url) { open_with_desktop(url, nullptr); };
    return s;
}

LogoFrom::LogoFrom(MainWidget* main) : LogoFrom(main, Services::program()) {}

// main may be null: the window is then built with an empty account and an unticked box, and
// m_Login does nothing.
LogoFrom::LogoFrom(MainWidget* main, Services services)
    : QWidget(nullptr), main_(main), services_(std::move(services))
{
    // An empty opener is replaced by the desktop one, because open_page calls it without a test.
    if (!services_.open_url)
        services_.open_url = Services::program().open_url;
    ManageNetObj* net = main_ != nullptr ? main_->get_manage_net_obj() : nullptr;
    DK_Stting* setting = net != nullptr ? net->get_setting() : nullptr;

    // A shaped window that draws its own title and is dragged by it: a desktop's frame would stand over it.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(386, 229);
    const QScreen* screen = QApplication::primaryScreen();
    screen_area_ = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Centred, then raised by half of 30 pixels: on the fallback area of 1024 by 768 the window
    // lands at 319, 254.
    move((screen_area_.width() - 386) / 2, (screen_area_.height() - 229 - 30) / 2);
    (new WindowDrag(this))->set_top_edge(screen_area_.top());
    const QPixmap background(QStringLiteral(":/images/login/sys_login_bg.png"));
    if (!background.isNull()) {
        // The mask gives the window the picture's outline. Without the picture it stays a plain
        // rectangle with the default background.
        setMask(background.mask());
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, QBrush(background));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    setWindowTitle(QStringLiteral("Varbolinte登录"));

    user_edit_ = new QLineEdit(this);
    user_edit_->setGeometry(137, 78, 172, 25);
    if (setting != nullptr)
        user_edit_->setText(setting->last_account());
    password_edit_ = new QLineEdit(this);
    password_edit_->setGeometry(137, 117, 172, 25);
    password_edit_->setEchoMode(QLineEdit::Password);
    QFont font = password_edit_->font();
    font.setPointSize(10);
    password_edit_->setFont(font);

    auto make_button = [this](const char* picture, int x, int y, int w, int h) {
        auto* button = new My_button(3, this);
        button->set_image_file(QString::fromUtf8(picture));
        button->setGeometry(x, y, w, h);
        return button;
    };
    login_button_ = make_button(":/images/login/sys_login_but_ok.png", 235, 196, 61, 26);
    register_button_ = make_button(":/images/login/sys_login_but_re.png", 314, 196, 61, 26);
    // Same place and size as the register button, which it replaces while a login runs.
    cancel_button_ = make_button(":/images/login/sys_login_but_no.png", 314, 196, 61, 26);
    cancel_button_->hide();
    close_button_ = make_button(":/images/login/sys_login_but_close.png", 360, 6, 11, 12);

    auto make_link = [this](const QString& text, int x, int y) {
        auto* link = new C_TextButton(this);
        link->setParent(this);
        link->set_text(text);
        // At least the text's own size at the program's font, so that no stroke is cut.
        const QFontMetrics metrics(link->font());
        link->setGeometry(x, y, std::max(50, metrics.horizontalAdvance(link->text())), std::max(15, metrics.height()));
        return link;
    };
    find_password_link_ = make_link(QStringLiteral("找回密码"), 317, 86);
    change_password_link_ = make_link(QStringLiteral("修改密码"), 317, 125);
    help_link_ = make_link(red(QStringLiteral("寻求帮助")), 317, 155);
    help_link_->hide();

    remember_box_ = new QCheckBox(QStringLiteral("记住密码"), this);
    remember_box_->setGeometry(139, 156, 100, 15);
    remember_box_->setChecked(setting != nullptr && setting->auto_login());
    message_label_ = new QLabel(this);
    message_label_->setGeometry(230, 150, 100, 25);

    panel_ = new QWidget(this);
    // Starts at 30 and is 199 high, so it reaches the bottom edge at 229 and covers the whole
    // form, while the close button at the top stays visible.
    panel_->setGeometry(0, 30, 386, 199);
    panel_->setAutoFillBackground(true);
    QPalette panel_palette = panel_->palette();
    panel_palette.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/images/login/sys_login_loging_bg.png"))));
    panel_->setPalette(panel_palette);
    panel_grid_ = new QGridLayout(panel_);
    panel_grid_->setContentsMargins(0, 0, 0, 0);
    panel_grid_->setSpacing(0);
    // The four fixed rows take 104 of the panel's 199 pixels and row 4 absorbs the rest, which
    // keeps the greeting (row 1) and the status (row 3) at steady heights.
    panel_grid_->setRowMinimumHeight(0, 50);
    panel_grid_->setRowMinimumHeight(1, 17);
    panel_grid_->setRowMinimumHeight(2, 20);
    panel_grid_->setRowMinimumHeight(3, 17);
    panel_grid_->setRowStretch(4, 1);
    greeting_label_ = new QLabel(black(QStringLiteral("Hi")), panel_);
    panel_grid_->addWidget(greeting_label_, 1, 0, Qt::AlignCenter);
    status_row_ = new QWidget(panel_);
    status_grid_ = new QGridLayout(status_row_);
    status_grid_->setContentsMargins(0, 0, 0, 0);
    status_grid_->setSpacing(0);
    status_grid_->setColumnStretch(0, 1);
    status_grid_->setColumnStretch(1, 1);
    status_label_ = new QLabel(QStringLiteral("您正在登录"), status_row_);
    status_grid_->addWidget(status_label_, 0, 0);
    animation_ = new My_button(3, status_row_);
    animation_->set_image_file(QStringLiteral(":/images/login/sys_login_change_iamge.png"));
    animation_->set_clickable(false);
    status_grid_->addWidget(animation_, 0, 1);
    panel_grid_->addWidget(status_row_, 3, 0, Qt::AlignCenter);
    panel_->hide();

    connect(login_button_, &My_button::clicked, this, [this] { m_Login(); });
    connect(register_button_, &My_button::clicked, this, &LogoFrom::m_Register);
    connect(find_password_link_, &C_TextButton::clicked, this, &LogoFrom::m_Back_password);
    connect(change_password_link_, &C_TextButton::clicked, this, &LogoFrom::m_Modify_password);
    connect(help_link_, &C_TextButton::clicked, this, &LogoFrom::m_Not_Login_Help);
    connect(close_button_, &My_button::clicked, this, &LogoFrom::m_close);
    connect(cancel_button_, &My_button::clicked, this, &LogoFrom::m_notlogin);
    connect(this, &LogoFrom::send_message, this, &LogoFrom::m_message);
    connect(password_edit_, &QLineEdit::returnPressed, this, [this] { m_Login(); });
    // textChanged also fires when code sets the text, textEdited only when the user edits it.
    // password_edited relies on that difference to tell a typed key from the mask being filled in.
    connect(password_edit_, &QLineEdit::textChanged, this, &LogoFrom::password_change);
    connect(password_edit_, &QLineEdit::textEdited, this, &LogoFrom::password_edited);
    connect(user_edit_, &QLineEdit::textChanged, this, &LogoFrom::username_change);
    // The program's sign-in reports from its worker; the window follows on its own thread.
    if (main_ != nullptr)
        connect(&main_->program(), &ProgramControl::sign_in_ended, this, &LogoFrom::send_message, Qt::QueuedConnection);

    // Five ticks a second drive both the panel's visibility and its animation; see timerEvent.
    timer_id_ = startTimer(200);
}

LogoFrom::~LogoFrom()
{
    killTimer(timer_id_);
}

UserInformation_Model LogoFrom::login_record() const
{
    return main_ != nullptr ? main_->program().sign_in_record() : UserInformation_Model();
}

// False when there is no main window or no network object, so the slots guarded by it still work
// then.
bool LogoFrom::logging_in() const
{
    ManageNetObj* net = main_ != nullptr ? main_->get_manage_net_obj() : nullptr;
    return net != nullptr && net->is_logging_in();
}

void LogoFrom::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QLineEdit* next = user_edit_->text().isEmpty() ? user_edit_ : password_edit_;
    next->setFocus(Qt::OtherFocusReason);
}

// A call during a login is ignored without notice. An empty opener keeps the one in use.
void LogoFrom::set_services(Services services)
{
    if (logging_in())
        return;
    if (!services.open_url)
        services.open_url = services_.open_url;
    services_ = std::move(services);
}

void LogoFrom::set_login_fields(const QString& account, const QString& password, bool remember)
{
    // The account goes in first: a changed account runs username_change, which clears the password
    // field and the digest, and would wipe them if they were set before it.
    user_edit_->setText(account);
    if (remember && !password.isEmpty()) {
        // Setting the mask fires textChanged but not textEdited, so password_edited does not run
        // and the digest is not dropped.
        password_edit_->setText(remembered_mask());
        remembered_digest_ = password;
    } else {
        password_edit_->setText(password);
    }
    remember_box_->setChecked(remember);
}

QString LogoFrom::remembered_mask()
{
    // Always eight characters, whatever was stored. password_edited removes this same character,
    // so the two must stay alike.
    return QString(8, QChar(0x25CF));
}

// With the mask shown, typing x gives eight mask characters and an x, and the field is left with
// just x. Deleting one mask character empties the field. The setText call does not fire
// textEdited, so the slot does not call itself.
void LogoFrom::password_edited(const QString& text)
{
    if (remembered_digest_.isEmpty())
        return;
    // A key typed over the remembered password starts a new one: what was typed stays, the mask goes.
    remembered_digest_.clear();
    password_edit_->setText(QString(text).remove(QChar(0x25CF)));
}

// A code without its own text is shown by number: 7 gives "登录失败(7)".
QString LogoFrom::failure_text(int code)
{
    switch (code) {
    case 1: return red(QStringLiteral("用户名不存在"));
    case 2: return red(QStringLiteral("密码错误"));
    case 3: return red(QStringLiteral("帐户未激活"));
    case 4: return red(QStringLiteral("帐号被封禁"));
    case 11: return red(QStringLiteral("帐号已被登录"));
    default: return red(QStringLiteral("登录失败(") + QString::number(code) + QStringLiteral(")"));
    }
}

// type 1 says that the password is already a digest. A call during a running login is dropped, and
// an empty account or password ends with a message before anything is started.
void LogoFrom::m_Login(int type)
{
    ManageNetObj* net = main_ != nullptr ? main_->get_manage_net_obj() : nullptr;
    if (net == nullptr || net->is_logging_in())
        return;
    // simplified() trims the ends and reduces inner runs of blanks to one, so an account made only
    // of blanks counts as empty.
    const QString account = user_edit_->text().simplified();
    const bool remembered = !remembered_digest_.isEmpty();
    const QString password = remembered ? remembered_digest_ : password_edit_->text().simplified();
    if (account.isEmpty()) {
        message_text_ = red(QStringLiteral("请输入用户名"));
        message_label_->setText(message_text_);
        return;
    }
    if (password.isEmpty()) {
        message_text_ = red(QStringLiteral("请输入密码"));
        message_label_->setText(message_text_);
        return;
    }
    greeting_label_->setText(black(QStringLiteral("Hi,") + account));
    status_label_->setText(black(QStringLiteral("您正在登录   ")));
    main_->showjindutiao(QString(), 1);
    // The last sign-out's workers and its server logout end first, or are cut off at their deadline.
    ProgramControl& program = main_->program();
    if (program.sign_out_settling()) {
        // At most one wait is held, so repeated clicks while the sign-out settles lead to a single
        // login. The fields are read again when it runs, so edits made in the meantime count.
        if (!sign_out_wait_)
            sign_out_wait_ = connect(&program, &ProgramControl::sign_out_settled, this, [this, type] {
                // Disconnecting makes the wait one-shot; otherwise every later sign-out would
                // start a login. Emptying the handle lets a later call wait again.
                disconnect(sign_out_wait_);
                sign_out_wait_ = {};
                m_Login(type);
            });
        return;
    }
    Attempt attempt;
    // stored_hash_ stays set after a digest sign-in until the password field changes, so a retry
    // with the field untouched is again sent as a digest.
    attempt.type = remembered || stored_hash_.load() ? 1 : type;
    attempt.account = account;
    attempt.password = password;
    attempt.remember = remember_box_->isChecked();
    login_thread(attempt);
}

// Runs on the caller's thread and only hands the request over; the outcome arrives later in
// m_message.
void LogoFrom::login_thread(Attempt attempt)
{
    // A digest remembered or given by the last sign-in signs in as the password does.
    if (attempt.type == 1)
        stored_hash_.store(true);
    SignIn::Request request;
    request.account = attempt.account;
    request.password = attempt.password;
    request.password_is_digest = attempt.type == 1;
    request.remember = attempt.remember;
    // Refused only while another attempt's worker still runs: its end re-enables the button.
    if (!main_->program().start_sign_in(request))
        main_->unshowjindutiao();
}

// Needs main_, whose program is what reports here. Results other than 1, 2 and 3 are ignored.
void LogoFrom::m_message(int result)
{
    if (result == 1) {
        message_label_->clear();
        help_link_->hide();
        ManageNetObj* net = main_->get_manage_net_obj();
        const std::string name = login_record().nickname().substr(0, 1024);
        net->set_current_account(name.c_str());
        // Read before hide() below. A login that succeeds while this window is hidden counts as
        // automatic, and show_window is then not called for the main window.
        const bool automatic = isHidden();
        main_->show_after_login();
        net->bump_list_version();
        if (!automatic)
            main_->show_window(true);
        hide();
        main_->unshowjindutiao();
    } else if (result == 2) {
        // The window comes up on a failure unless take_autostart_once() returns true; the message
        // and help link are set either way, ready for when it is next shown.
        if (!main_->take_autostart_once())
            show();
        message_label_->setText(failure_text(login_record().login_result()));
        help_link_->show();
        main_->unshowjindutiao();
    } else if (result == 3) {
        main_->unshowjindutiao();
        message_label_->clear();
        help_link_->hide();
    }
}

// Only asks for the cancel and changes the status text. The panel stays until logging_in() turns
// false and the next timer tick hides it.
void LogoFrom::m_notlogin()
{
    if (main_ != nullptr)
        main_->program().cancel_sign_in();
    status_label_->setText(black(QStringLiteral("正在取消登录   ")));
}

// Closes through the main window's Qclose rather than just hiding this one, and does nothing while
// a login runs.
void LogoFrom::m_close()
{
    if (logging_in())
        return;
    if (main_ != nullptr)
        main_->Qclose();
}

void LogoFrom::open_page(const char* path)
{
    services_.open_url(WebCall::address(services_.web_base, QString::fromUtf8(path)));
}

void LogoFrom::m_Register()
{
    if (!logging_in())
        open_page("User/register");
}

void LogoFrom::m_Back_password()
{
    if (!logging_in())
        open_page("User/findPwd");
}

void LogoFrom::m_Modify_password()
{
    if (!logging_in())
        open_page("User/changePWD");
}

// Unlike the other three pages, this one opens even while a login runs.
void LogoFrom::m_Not_Login_Help()
{
    open_page("Blog/help");
}

// Runs on every change of the field, also when code sets it. The next attempt then sends a plain
// password unless a remembered digest is held, which m_Login tests separately.
void LogoFrom::password_change(const QString&)
{
    stored_hash_.store(false);
}

// The digest and the password belong to the account that stood there before, so a changed name
// drops both.
void LogoFrom::username_change(const QString&)
{
    remembered_digest_.clear();
    password_edit_->clear();
}

// Other timers of the widget go to the base class. The panel follows logging_in() by polling, so
// it can lag a login's start or end by about one tick of 200 ms.
void LogoFrom::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_id_) {
        QWidget::timerEvent(event);
        return;
    }
    if (!logging_in()) {
        panel_->hide();
        cancel_button_->hide();
        return;
    }
    panel_->show();
    // The order matters: the panel is raised over the form first, then the cancel button over the
    // panel, or the button would be covered.
    panel_->raise();
    cancel_button_->show();
    cancel_button_->raise();
    if (animation_counter_ < 0 || animation_counter_ > 5)
        animation_counter_ = 0;
    // Counter values 0 to 5 give frames 1, 1, 2, 2, 3, 3, so each frame stays for two ticks, about
    // 400 ms. At 6 the test above starts again from 0.
    animation_->show_frame(animation_counter_ / 2 + 1);
    ++animation_counter_;
}

