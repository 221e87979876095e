/*
 * Takes a new user from an e-mail address to a first sign-in through two windows. The first checks
 * the address on a detached worker thread and brings the answer back to the GUI thread as
 * signal_back: a known address goes to the title bar's automatic login, an unknown one is reported
 * and opens the form. The form posts the entries asynchronously, and its finished reply stores the
 * account and password digest before it starts the same login. In both windows a busy flag, set
 * and cleared on the GUI thread, keeps a second send from starting while one is running. The close
 * buttons quit the program, whereas the normal path calls close() directly so that the program
 * goes on.
 */
#include "mainwindow/RegisterWindows.h"

#include "Md5.h"
#include "VersionNumber.h"
#include "core/Prompts.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/MainWidget.h"
#include "mainwindow/TitleBar.h"
#include "qt/GbkCodec.h"
#include "qt/WebCall.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/My_button.h"
#include "toolkit/WindowDrag.h"

#include <QApplication>
#include <QBitmap>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>
#include <thread>

namespace {

// The two styles differ only in colour: grey marks a placeholder, black marks text the user
// enters.
const char* const kGrey = "QLineEdit{border-width:0;border-style:outset;background-color:transparent;color:#969696;}";
const char* const kDark = "QLineEdit{border-width:0;border-style:outset;background-color:transparent;color:#000000;}";

My_button* register_picture_button(const QString& picture, QWidget* parent)
{
    auto* button = new My_button(3, parent);
    button->set_image_file(picture);
    return button;
}

void warn(const QString& title, const QString& text)
{
    show_prompt({title, text, false, MessageKind::Warning});
}

} // namespace

// The web limits are read once, here on the GUI thread, and the get lambda holds a copy. It can
// then run on the worker thread without touching the window or the network object. Without a
// network the default limits apply.
RegisterServices RegisterServices::program(MainWidget* window)
{
    RegisterServices s;
    s.account_exists = [](const std::string& address) { return SYSTEM_DK().login_user(address); };
    ManageNetObj* net = window != nullptr ? window->get_manage_net_obj() : nullptr;
    const WebCall::Limits limits = net != nullptr ? net->web_limits() : WebCall::Limits{};
    s.get = [limits](const QUrl& address) { WebCall::get(address, limits); };
    s.quit = [] { QApplication::quit(); };
    // Replaces the 15000 ms default of the struct, so the POST follows the same time limit as the
    // GET.
    s.post_timeout_ms = limits.timeout_ms;
    return s;
}

// ---- input line ----

Eml_textLine_Register::Eml_textLine_Register(QWidget* parent)
    : QWidget(parent)
{
    font_.setPixelSize(12);
    setFixedSize(352, 26);
    const QPixmap background(QStringLiteral(":/images/help/sys_text_lien.png"));
    // A missing picture leaves the standard background. A child widget does not paint its Window
    // brush by itself, so setAutoFillBackground is needed for the picture to show.
    if (!background.isNull()) {
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, QBrush(background));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    edit_ = new C_DKLineEdit(this);
    edit_->setFixedWidth(271);
    edit_->setFont(font_);
    edit_->setStyleSheet(QString::fromLatin1(kGrey));
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    // Column 0 is a 10 pixel margin, the edit takes 271, and the stretch column takes what is left
    // of the 352, which keeps the edit at the left.
    grid_->setColumnMinimumWidth(0, 10);
    grid_->addWidget(edit_, 0, 1);
    grid_->setColumnStretch(2, 1);
    connect(edit_, &C_DKLineEdit::signal_focusIn, this, &Eml_textLine_Register::slot_focusIn);
    connect(edit_, &C_DKLineEdit::signal_focusOut, this, &Eml_textLine_Register::slot_focusOut);
}

QLineEdit* Eml_textLine_Register::line() const
{
    return edit_;
}

// None and unknown kinds give an empty string, so such a line has no label.
QString Eml_textLine_Register::placeholder(int kind)
{
    switch (kind) {
    case Email: return QStringLiteral("邮箱：");
    case Name: return QStringLiteral("真实姓名：");
    case Password: return QStringLiteral("密码：");
    default: return QString();
    }
}

// Needs set_kind first, because a line of kind None is left as it is.
void Eml_textLine_Register::show_placeholder()
{
    if (kind_ == None)
        return;
    edit_->setStyleSheet(QString::fromLatin1(kGrey));
    edit_->setText(placeholder(kind_));
    // The address is handed over from the first window, so the user may not edit it. Read-only
    // blocks typing but not setText, so set_text still works.
    if (kind_ == Email)
        edit_->setReadOnly(true);
    // The label must be readable, so the masking of the password line is off while it shows.
    if (kind_ == Password)
        edit_->setEchoMode(QLineEdit::Normal);
}

// The label is recognised by its text alone: content equal to the placeholder counts as nothing
// entered, whatever the colour or focus. This is why an untouched name line fails the check for an
// empty name.
QString Eml_textLine_Register::entered_text() const
{
    const QString text = edit_->text();
    return kind_ != None && text == placeholder(kind_) ? QString() : text;
}

void Eml_textLine_Register::set_text(const QString& text)
{
    edit_->setText(text);
}

// The e-mail line keeps its grey look, since it is not typed into. For the other two the label is
// cleared only if it is still there, so coming back to a filled line keeps its text.
void Eml_textLine_Register::slot_focusIn(QFocusEvent*)
{
    if (kind_ != Name && kind_ != Password)
        return;
    if (edit_->text() == placeholder(kind_))
        edit_->clear();
    if (kind_ == Password)
        edit_->setEchoMode(QLineEdit::Password);
    edit_->setStyleSheet(QString::fromLatin1(kDark));
}

void Eml_textLine_Register::slot_focusOut(QFocusEvent*)
{
    if (kind_ != Name && kind_ != Password)
        return;
    // Entered text stays as it is, black and, for a password, masked. Only an empty line gets its
    // label back.
    if (!edit_->text().isEmpty())
        return;
    edit_->setStyleSheet(QString::fromLatin1(kGrey));
    edit_->setText(placeholder(kind_));
    // Without this the label would appear as masking characters.
    if (kind_ == Password)
        edit_->setEchoMode(QLineEdit::Normal);
}

// ---- frame ----

RegisterFrame::RegisterFrame(int width, int height, const QString& picture, const QString& title)
    : QWidget(nullptr, Qt::FramelessWindowHint)
{
    setFixedSize(width, height);
    const QScreen* screen = QApplication::primaryScreen();
    // The fallback area serves when no screen is reported. With it, the 466 by 224 window lands at
    // x = (1024 - 466) / 2 = 279 and y = (768 - 224) / 2 = 272.
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
    (new WindowDrag(this))->set_top_edge(area.top());
    const QPixmap background(picture);
    if (!background.isNull()) {
        // The mask cuts the window to the picture's opaque pixels; the rest neither shows nor
        // takes mouse clicks. If the picture is missing, the window stays a plain rectangle.
        setMask(background.mask());
        QPalette palette = this->palette();
        palette.setBrush(QPalette::Window, QBrush(background));
        setPalette(palette);
        setAutoFillBackground(true);
    }
    setWindowTitle(title);
}

// ---- e-mail entry ----

DK_Register_EML_From::DK_Register_EML_From(MainWidget* main_window)
    : DK_Register_EML_From(main_window, RegisterServices::program(main_window))
{
}

DK_Register_EML_From::DK_Register_EML_From(MainWidget* main_window, RegisterServices services)
    : RegisterFrame(466, 224, QStringLiteral(":/images/help/sys_register_eml.png"), QStringLiteral("使用Varbolinte"))
    , main_(main_window)
    , services_(std::move(services))
{
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    // The fixed rows take 153 of the 224 pixels and the stretch row the rest. Likewise the columns
    // take 436 of 466, and the last one, which holds the close button, gets the remaining 30.
    const int heights[] = {25, 100, 28};
    for (int row = 0; row < 3; ++row)
        grid_->setRowMinimumHeight(row, heights[row]);
    grid_->setRowStretch(3, 1);
    const int widths[] = {36, 300, 80, 20};
    for (int column = 0; column < 4; ++column)
        grid_->setColumnMinimumWidth(column, widths[column]);
    grid_->setColumnStretch(4, 1);

    close_ = register_picture_button(QStringLiteral(":/images/help/sys_btn_close_1.png"), this);
    send_ = register_picture_button(QStringLiteral(":/images/help/sys_but_send_1.png"), this);
    waiting_ = register_picture_button(QStringLiteral(":/images/login/sys_login_change_iamge.png"), this);
    waiting_->set_clickable(false);
    waiting_->hide();
    email_ = new QLineEdit(this);
    email_->setFixedWidth(300);
    grid_->addWidget(close_, 0, 4);
    grid_->addWidget(email_, 2, 1, Qt::AlignLeft);
    // The send button spans columns 2 and 3. During a check the same two cells hold the waiting
    // text and the waiting picture, so the button has to be hidden while they show.
    grid_->addWidget(send_, 2, 2, 1, 2, Qt::AlignCenter);
    grid_->addWidget(waiting_, 2, 3, Qt::AlignLeft);

    connect(close_, &My_button::clicked, this, &DK_Register_EML_From::slot_click);
    connect(send_, &My_button::clicked, this, &DK_Register_EML_From::send_click);
    connect(email_, &QLineEdit::returnPressed, this, &DK_Register_EML_From::send_click);
    connect(this, &DK_Register_EML_From::signal_back, this, &DK_Register_EML_From::slot_back);
    // The timer runs for the whole life of the window, and timerEvent ignores the ticks while no
    // check is running.
    timer_id_ = startTimer(200);
}

DK_Register_EML_From::~DK_Register_EML_From()
{
    // startTimer returns 0 when it fails, so 0 means there is no timer to stop.
    if (timer_id_ != 0)
        killTimer(timer_id_);
}

QString DK_Register_EML_From::normalised(const QString& typed)
{
    return typed.simplified().toLower();
}

bool DK_Register_EML_From::is_valid_address(const QString& typed)
{
    // \w takes letters of any script, as the address rule always has.
    static const QRegularExpression pattern(QString::fromLatin1(kPattern),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(normalised(typed)).hasMatch();
}

QUrl DK_Register_EML_From::signup_address(const QString& web_base, int version, const QString& address,
                                          const std::string& instance_id)
{
    QUrl url = WebCall::address(web_base, QStringLiteral("signup/"));
    // Each value percent-encoded, so "+" or "&" in an address reach the server as typed.
    const QByteArray query = "ver=" + QByteArray::number(version) + "&email=" + QUrl::toPercentEncoding(address)
                             + "&mac=" + QUrl::toPercentEncoding(QString::fromStdString(instance_id));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void DK_Register_EML_From::slot_click()
{
    close();
    if (services_.quit)
        services_.quit();
}

void DK_Register_EML_From::send_click()
{
    // The Return key in the e-mail line leads here as well as the button, so hiding the button is
    // not enough to prevent a second check.
    if (busy_.load())
        return;
    const QString address = normalised(email_->text());
    // Tested before anything in the window changes, so after a refusal the user can correct the
    // address and send again.
    if (!is_valid_address(email_->text())) {
        warn(QStringLiteral("提示"), QStringLiteral("邮箱格式有误,请输入正确的邮箱。"));
        return;
    }
    email_->setReadOnly(true);
    send_->hide();
    waiting_->show();
    email_->setStyleSheet(QStringLiteral("QLineEdit{color:#969696;}"));
    // Created at the first check and then kept, so later checks only show it again.
    if (waiting_label_ == nullptr) {
        waiting_label_ = new QLabel(
            QStringLiteral("<font color='#969696' style=' font-weight:600; font-size:14px; '>正在启动</font>"), this);
        grid_->addWidget(waiting_label_, 2, 2, Qt::AlignRight);
    }
    waiting_label_->show();

    // Whatever the worker needs is read or copied here, on the GUI thread. The thread then holds
    // no reference to main_ or services_, which may be gone before it ends.
    ManageNetObj* net = main_ != nullptr ? main_->get_manage_net_obj() : nullptr;
    const QString web_base = net != nullptr ? net->web_base() : QString();
    const std::string instance = net != nullptr ? net->local_instance_id() : std::string();
    const QUrl report = signup_address(web_base, kProgramVersionNumber, address, instance);
    const std::string account = address.toUtf8().left(1024).toStdString();
    auto exists = services_.account_exists;
    auto get = services_.get;
    busy_.store(true);
    QPointer<DK_Register_EML_From> self(this);
    std::thread([self, account, report, exists, get] {
        // With no account_exists service the address counts as known, so nothing is reported and
        // the form does not open.
        const bool has_account = !exists || exists(account);
        // The report is waited for before the answer is passed on, so the form appears only after
        // the GET has ended or run into its limit.
        if (!has_account && get)
            get(report);
        // The window may have gone meanwhile: the answer is delivered only to a live one.
        QMetaObject::invokeMethod(qApp, [self, has_account] {
            // Runs on the GUI thread, where the window is also destroyed, so the pointer cannot
            // become null between this test and the uses below.
            if (self) {
                self->busy_.store(false);
                emit self->signal_back(has_account);
            }
        });
    }).detach();
}

void DK_Register_EML_From::slot_back(bool has_account)
{
    // Only white space is tidied here. The stored account and the form keep the letter case as
    // typed, although the check and the report used lower case.
    const QString address = email_->text().simplified();
    if (has_account) {
        ManageNetObj* net = main_ != nullptr ? main_->get_manage_net_obj() : nullptr;
        if (net != nullptr && net->get_setting() != nullptr)
            net->get_setting()->set_last_account(address);
        if (main_ != nullptr && main_->get_title_bar() != nullptr)
            main_->get_title_bar()->showAutoLogin();
    } else {
        // The form is built on first need, kept by this window, and given a copy of the services.
        if (!form_)
            form_ = std::make_unique<DK_Register_From>(main_, services_);
        // Shown before this window closes: under Qt's default behaviour the application quits when
        // its last visible window is closed.
        form_->show();
        form_->set_email(address);
    }
    waiting_->hide();
    if (waiting_label_ != nullptr)
        waiting_label_->hide();
    send_->show();
    close();
}

void DK_Register_EML_From::timerEvent(QTimerEvent*)
{
    if (!busy_.load())
        return;
    if (step_ < 0 || step_ > 5)
        step_ = 0;
    // Steps 0 to 5 give frames 1, 1, 2, 2, 3, 3 by integer division. At 200 ms a tick each picture
    // stays for about 400 ms, and step 6 wraps to 0 on the next tick.
    waiting_->show_frame(step_ / 2 + 1);
    ++step_;
}

// ---- sign-up form ----

DK_Register_From::DK_Register_From(MainWidget* main_window, RegisterServices services)
    : RegisterFrame(850, 600, QStringLiteral(":/images/help/sys_register_from.png"), QStringLiteral("Varbolinte注册"))
    , main_(main_window)
    , services_(std::move(services))
{
    close_ = register_picture_button(QStringLiteral(":/images/help/sys_btn_close_1.png"), this);
    // The form is placed by fixed coordinates that belong to its 850 by 600 background picture, so
    // a new picture means new positions.
    close_->move(620, 205);
    email_ = new Eml_textLine_Register(this);
    email_->set_kind(Eml_textLine_Register::Email);
    email_->show_placeholder();
    email_->move(248, 282);
    name_ = new Eml_textLine_Register(this);
    name_->set_kind(Eml_textLine_Register::Name);
    name_->show_placeholder();
    name_->move(248, 325);
    password_ = new Eml_textLine_Register(this);
    password_->set_kind(Eml_textLine_Register::Password);
    password_->show_placeholder();
    password_->move(248, 365);
    send_ = register_picture_button(QStringLiteral(":/images/help/sys_but_send_2.png"), this);
    send_->move(248, 410);
    connect(close_, &My_button::clicked, this, &DK_Register_From::slot_click);
    connect(send_, &My_button::clicked, this, &DK_Register_From::send_click);
}

DK_Register_From::~DK_Register_From() = default;

void DK_Register_From::set_email(const QString& text)
{
    email_->set_text(text);
}

QString DK_Register_From::check_entries(const QString& name, const QString& password)
{
    // The name is measured in UTF-8 bytes, 4 to 19 of them. A common Chinese character takes 3
    // bytes, so one is refused, two give 6 and pass, six give 18 and pass, and seven give 21 and
    // are refused. The password below is measured in UTF-16 units instead, 6 to 30.
    const int name_bytes = name.toUtf8().size();
    if (name_bytes == 0)
        return QStringLiteral("姓名不能为空！");
    if (name_bytes <= 3)
        return QStringLiteral("姓名不能少于4个字母或2个中文！");
    if (name_bytes >= 20)
        return QStringLiteral("姓名长度不得超过20个字符！");
    if (password.isEmpty())
        return QStringLiteral("密码不得为空！");
    if (password.size() <= 5)
        return QStringLiteral("密码长度不得小于6位！");
    if (password.size() > 30)
        return QStringLiteral("密码长度不得大于30位！");
    return QString();
}

QByteArray DK_Register_From::signup_body(const QString& email, const QString& name, const QString& password)
{
    return WebCall::form_body({{"email", email.toUtf8()}, {"nick", name.toUtf8()}, {"password", password.toUtf8()}});
}

QString DK_Register_From::password_md5(const QString& password)
{
    // The digest is taken over the GBK bytes, while signup_body sends the password as UTF-8. For
    // plain ASCII the bytes are the same, but for other characters a digest of the UTF-8 text
    // would differ.
    const std::string bytes = to_gbk_bounded(password, 1024);
    Md5 md5;
    md5.digest(bytes.data(), static_cast<int32_t>(bytes.size()));
    return QString::fromStdString(md5.to_hex());
}

void DK_Register_From::slot_click()
{
    // While the POST is running the close button does nothing; finishedSlot closes the window when
    // the reply ends.
    if (busy_)
        return;
    close();
    if (services_.quit)
        services_.quit();
}

void DK_Register_From::send_click()
{
    if (busy_)
        return;
    // The entries are kept as members because finishedSlot needs them later and the lines can
    // still be edited during the wait. What gets stored is then what was sent.
    sent_email_ = email_->entered_text();
    sent_name_ = name_->entered_text();
    sent_password_ = password_->entered_text();
    const QString refusal = check_entries(sent_name_, sent_password_);
    if (!refusal.isEmpty()) {
        warn(QStringLiteral("警告"), refusal);
        return;
    }
    digest_ = password_md5(sent_password_);
    busy_ = true;
    // Manager and connection are made once. Connecting on every send would run finishedSlot
    // several times for one reply.
    if (web_ == nullptr) {
        web_ = new QNetworkAccessManager(this);
        connect(web_, &QNetworkAccessManager::finished, this, &DK_Register_From::finishedSlot);
    }
    ManageNetObj* net = main_ != nullptr ? main_->get_manage_net_obj() : nullptr;
    QNetworkRequest request(WebCall::address(net != nullptr ? net->web_base() : QString(), QStringLiteral("User/cadd")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = web_->post(request, signup_body(sent_email_, sent_name_, sent_password_));
    // A server that never answers ends the wait as a failed reply: the sign-in then tells the user.
    QTimer::singleShot(services_.post_timeout_ms, reply, [reply] {
        // The reply is the timer's context object, so the timer is dropped if the reply is deleted
        // first. The test covers a reply that has finished but is not yet deleted. abort() makes
        // the manager emit finished, so finishedSlot still runs and clears busy_.
        if (reply->isRunning())
            reply->abort();
    });
}

// Success, server error and timeout all take this path: the reply's status is not examined and its
// body is only printed. Whether the account works shows in the sign-in that follows.
void DK_Register_From::finishedSlot(QNetworkReply* reply)
{
    busy_ = false;
    // Reads at most 1048576 bytes, so a huge answer does not fill the memory through this copy.
    const QByteArray body = reply->read(1 << 20);
    // The reply is still in use by the signal that called this slot, so it is deleted later from
    // the event loop.
    reply->deleteLater();
    std::printf("%s\n", (QStringLiteral("返回数据:") + QString::fromUtf8(body)).toUtf8().constData());
    std::fflush(stdout);
    ManageNetObj* net = main_ != nullptr ? main_->get_manage_net_obj() : nullptr;
    if (DK_Stting* setting = net != nullptr ? net->get_setting() : nullptr) {
        setting->set_last_account(sent_email_);
        // The digest is stored, not the password. Both values are set before writesetting, and the
        // login is started after it, so the account and digest are in place by then.
        setting->set_last_password(digest_);
        setting->writesetting();
    }
    if (main_ != nullptr && main_->get_title_bar() != nullptr)
        main_->get_title_bar()->showAutoLogin();
    close();
}
