#pragma once
// The login window: user name, password, remember box, login and register buttons, web links, and a panel
// that covers the form while a login runs. It validates the fields and asks the program to sign in
// (login_thread); the program's sign-in reports 1 signed in, 2 failed, 3 cancelled, which reach send_message.
// The window lives as long as the main window and is hidden and shown again, never rebuilt.

#include "core/records/UserInformation_Model.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <string>

class C_TextButton;
class MainWidget;
class ManageNetObj;
class My_button;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;

class LogoFrom : public QWidget {
    Q_OBJECT
public:
    struct Services {
        // The web API's base address (register and password pages).
        QString web_base;
        // Opens a web page in the browser.
        std::function<void(const QUrl&)> open_url;
        static Services program();
    };

    explicit LogoFrom(MainWidget* main);
    LogoFrom(MainWidget* main, Services services);
    ~LogoFrom() override;

    // Replaces the services (the sign-in's web API with them); only while no login runs.
    void set_services(Services services);

    // With remember, password is the stored digest: it signs in as the password does, but the field shows
    // only a mask of fixed length, never the digest, until a key is typed in it.
    void set_login_fields(const QString& account, const QString& password, bool remember);

    // The texts the message label shows for a failed login's code.
    static QString failure_text(int code);

    // Inspection.
    QLineEdit* user_field() const { return user_edit_; }
    QLineEdit* password_field() const { return password_edit_; }
    QCheckBox* remember_box() const { return remember_box_; }
    My_button* login_button() const { return login_button_; }
    My_button* cancel_button() const { return cancel_button_; }
    QLabel* message_label() const { return message_label_; }
    QLabel* status_label() const { return status_label_; }
    QWidget* logging_panel() const { return panel_; }
    C_TextButton* help_link() const { return help_link_; }
    bool stored_hash() const { return stored_hash_.load(); }
    // The stored digest the next attempt signs in with; empty once the user typed a password.
    const QString& remembered_digest() const { return remembered_digest_; }
    // Record of the last attempt; read it once send_message has been handled.
    UserInformation_Model login_record() const;

signals:
    void send_message(int result);

public slots:
    void m_Login(int type);
    void m_Login() { m_Login(0); }
    void m_Register();
    void m_notlogin();
    void m_Back_password();
    void m_Modify_password();
    void m_Not_Login_Help();
    void m_message(int result);
    void m_close();
    void password_change(const QString& text);
    void username_change(const QString& text);
    void password_edited(const QString& text);

protected:
    void timerEvent(QTimerEvent* event) override;
    // Opens on the field to fill in: 密码 once 账号 is there, so that a password typed next never lands in the
    // account field in clear.
    void showEvent(QShowEvent* event) override;

private:
    struct Attempt {
        int type = 0;
        QString account;
        QString password;
        bool remember = false;
    };
    void login_thread(Attempt attempt);
    void open_page(const char* path);
    bool logging_in() const;

    QLineEdit* user_edit_ = nullptr;
    QLineEdit* password_edit_ = nullptr;
    My_button* login_button_ = nullptr;
    My_button* register_button_ = nullptr;
    My_button* cancel_button_ = nullptr;
    My_button* close_button_ = nullptr;
    C_TextButton* find_password_link_ = nullptr;
    C_TextButton* change_password_link_ = nullptr;
    C_TextButton* help_link_ = nullptr;
    QCheckBox* remember_box_ = nullptr;
    QLabel* message_label_ = nullptr;
    MainWidget* main_ = nullptr;
    QString message_text_;
    QWidget* panel_ = nullptr;
    QLabel* greeting_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    QGridLayout* panel_grid_ = nullptr;
    QWidget* status_row_ = nullptr;
    QGridLayout* status_grid_ = nullptr;
    My_button* animation_ = nullptr;
    // A 登录 made while the last sign-out settles runs when it has.
    QMetaObject::Connection sign_out_wait_;
    int timer_id_ = 0;
    int animation_counter_ = 0;
    std::atomic<bool> stored_hash_{false};
    QString remembered_digest_;
    static QString remembered_mask();
    QRect screen_area_;

    Services services_;
};
