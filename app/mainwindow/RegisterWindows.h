#pragma once
// The sign-up of a first start. With no account stored, the main window opens the e-mail entry window instead
// of the login window: an address that has an account goes on to the login window, a new one is reported to
// the web API and gets the sign-up form (name and password), whose answer stores the account and the password
// digest and starts the sign-in. Closing either window while it waits for the user ends the program.

#include <QByteArray>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class C_DKLineEdit;
class MainWidget;
class My_button;
class QGridLayout;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;

// What the sign-up windows take from the service and the program; tests replace any of them.
struct RegisterServices {
    // Whether the call server knows the (lower-case) address; runs on a worker thread.
    std::function<bool(const std::string& address)> account_exists;
    // The report GET of a new address, waited for on the worker thread (bounded; the reply is not used).
    std::function<void(const QUrl& address)> get;
    // Ends the program (a close button while the window waits for the user).
    std::function<void()> quit;
    // Time limit of the account-creation POST.
    int post_timeout_ms = 15000;
    // The program's: the call server through the facade, the web API with its limits, QApplication::quit.
    static RegisterServices program(MainWidget* window);
};

// A labelled input line of the sign-up form: its placeholder is its label, grey until the user types.
class Eml_textLine_Register : public QWidget {
    Q_OBJECT
public:
    enum Kind { None = 0, Email = 1, Name = 2, Password = 3 };

    explicit Eml_textLine_Register(QWidget* parent = nullptr);

    void set_kind(int kind) { kind_ = kind; }
    int kind() const { return kind_; }
    void show_placeholder();
    // The text, or empty while the placeholder shows.
    QString entered_text() const;
    void set_text(const QString& text);
    QLineEdit* line() const;
    static QString placeholder(int kind);

public slots:
    void slot_focusIn(QFocusEvent* event);
    void slot_focusOut(QFocusEvent* event);

private:
    QFont font_;
    int kind_ = None;
    C_DKLineEdit* edit_ = nullptr;
    QGridLayout* grid_ = nullptr;
};

class DK_Register_From;

// Shared by both windows: a picture-shaped frameless window centred on the screen and dragged anywhere.
class RegisterFrame : public QWidget {
    Q_OBJECT
public:
    RegisterFrame(int width, int height, const QString& picture, const QString& title);
};

class DK_Register_EML_From : public RegisterFrame {
    Q_OBJECT
public:
    static constexpr const char* kPattern = "^\\w+([-+.]\\w+)*@\\w+([-.]\\w+)*\\.\\w+([-.]\\w+)*$";

    explicit DK_Register_EML_From(MainWidget* main_window);
    DK_Register_EML_From(MainWidget* main_window, RegisterServices services);
    ~DK_Register_EML_From() override;

    QLineEdit* email_line() const { return email_; }
    My_button* send_button() const { return send_; }
    My_button* close_button() const { return close_; }
    My_button* waiting_indicator() const { return waiting_; }
    DK_Register_From* signup_form() const { return form_.get(); }
    bool busy() const { return busy_.load(); }

    // White space simplified and lower-cased, then matched in full against the pattern.
    static bool is_valid_address(const QString& typed);
    static QString normalised(const QString& typed);
    // The report of a new address: web base + "signup/?ver=&email=&mac=", values percent-encoded.
    static QUrl signup_address(const QString& web_base, int version, const QString& address,
                               const std::string& instance_id);

signals:
    void signal_back(bool has_account);

public slots:
    void slot_click();
    void send_click();
    void slot_back(bool has_account);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    MainWidget* main_;
    RegisterServices services_;
    QGridLayout* grid_ = nullptr;
    My_button* close_ = nullptr;
    My_button* send_ = nullptr;
    My_button* waiting_ = nullptr;
    QLineEdit* email_ = nullptr;
    std::unique_ptr<DK_Register_From> form_;
    QLabel* waiting_label_ = nullptr;
    std::atomic<bool> busy_{false};
    int step_ = 0;
    int timer_id_ = 0;
};

class DK_Register_From : public RegisterFrame {
    Q_OBJECT
public:
    DK_Register_From(MainWidget* main_window, RegisterServices services);
    ~DK_Register_From() override;

    void set_email(const QString& text);
    Eml_textLine_Register* email_line() const { return email_; }
    Eml_textLine_Register* name_line() const { return name_; }
    Eml_textLine_Register* password_line() const { return password_; }
    My_button* send_button() const { return send_; }
    My_button* close_button() const { return close_; }
    bool busy() const { return busy_; }
    QString password_digest() const { return digest_; }

    // The refusal text of a name and a password (empty: both are fine), in the order they are checked.
    static QString check_entries(const QString& name, const QString& password);
    // "email=&nick=&password=" in UTF-8, values percent-encoded.
    static QByteArray signup_body(const QString& email, const QString& name, const QString& password);
    // Lower-case MD5 hex of the password's 8-bit bytes.
    static QString password_md5(const QString& password);

public slots:
    void slot_click();
    void send_click();
    void finishedSlot(QNetworkReply* reply);

private:
    MainWidget* main_;
    RegisterServices services_;
    Eml_textLine_Register* email_ = nullptr;
    Eml_textLine_Register* name_ = nullptr;
    Eml_textLine_Register* password_ = nullptr;
    My_button* close_ = nullptr;
    My_button* send_ = nullptr;
    QNetworkAccessManager* web_ = nullptr;
    bool busy_ = false;
    QString sent_email_;
    QString sent_name_;
    QString sent_password_;
    QString digest_;
};
