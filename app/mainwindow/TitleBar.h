#pragma once
// The 93-pixel band across the top of the frameless main window: the version label, the account links, the
// system buttons, the navigation row and the switch between the full and the simple layout. It does not switch
// pages itself: each navigation button calls a main-window slot, which then tells the bar what to highlight.
// Account-level actions start here: the login window, the automatic sign-in, the sign-out and the update offer.

#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class C_Button_Text;
class C_TextButton;
class C_TextButton_A;
class LogoFrom;
class MainWidget;
class My_button;
class QLabel;
class QMouseEvent;

class TitleBar : public QWidget {
    Q_OBJECT
public:
    // Navigation buttons in set_nav_state's order.
    enum NavButton { NavFriends = 0, NavHome, NavTransfer, NavPrintShare, NavHelp, NavPrintQueue, NavCount };

    explicit TitleBar(MainWidget* main_window);
    ~TitleBar() override;

    // The version label's text for a program version number (338100 gives "VarbolinteDuvrek V3.3.8.1").
    static QString version_text(int version_number);

    // Highlights one navigation button: 0 friends, 1 home, 2 transfers, 3 print sharing, 4 help, 5 none,
    // 6 print queue; other values change nothing.
    void set_nav_state(int state);
    int nav_state() const { return nav_state_; }
    void set_transfer_badge(int count);
    void set_print_queue_badge(int count);
    void show_signed_in(const QString& nickname, const QString& avatar_address);
    void set_nickname(const QString&) {}
    void set_head_image(const QString& avatar_address);
    const QString& head_image_name() const { return head_image_name_; }
    // Asks the program to sign out (reason 0 the log-out link, 1 forced); the bar's own steps follow the
    // program's signing_out, whoever began it.
    bool sign_out(int reason);
    void set_share_state(int) {}
    void set_transfer_state(int) {}
    void show_login_window();

    // The update question; tests answer it.
    using Question = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
    void set_question(Question question) { question_ = std::move(question); }

    // How a sign-in is started on the login window; tests record it instead.
    using LoginStarter = std::function<void(LogoFrom& window)>;
    void set_login_starter(LoginStarter starter) { start_login_ = std::move(starter); }

    QLabel* version_label() const { return version_label_; }
    C_TextButton* login_link() const { return login_link_; }
    C_TextButton* register_link() const { return register_link_; }
    C_TextButton* logout_link() const { return logout_link_; }
    C_TextButton* user_link() const { return user_link_; }
    C_TextButton_A* update_link() const { return update_link_; }
    My_button* settings_button() const { return settings_button_; }
    My_button* minimise_button() const { return minimise_button_; }
    My_button* maximise_button() const { return maximise_button_; }
    My_button* close_button() const { return close_button_; }
    C_Button_Text* nav_button(int which) const;
    C_Button_Text* simple_button() const { return simple_button_; }
    C_Button_Text* full_button() const { return full_button_; }

public slots:
    void showsetting();
    void m_Register();
    void showAutoLogin();
    void clickInfo_login();
    void changeHeadImage(int) {}
    void click_C();
    void slot_showsimpel();
    void slot_showall();
    void slot_SoftNeedUpdate(int type);
    void slot_StartSoftUpdate();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void show_signed_out();
    bool own_state_is(int state) const;
    int own_state() const;
    void show_account_links(bool signed_in);

    QString head_image_name_;
    MainWidget* main_window_;
    QLabel* version_label_ = nullptr;
    C_TextButton* login_link_ = nullptr;
    C_TextButton* register_link_ = nullptr;
    C_TextButton* logout_link_ = nullptr;
    C_TextButton* user_link_ = nullptr;
    My_button* minimise_button_ = nullptr;
    My_button* maximise_button_ = nullptr;
    My_button* close_button_ = nullptr;
    My_button* settings_button_ = nullptr;
    std::array<C_Button_Text*, NavCount> nav_ {};
    C_Button_Text* simple_button_ = nullptr;
    C_Button_Text* full_button_ = nullptr;
    C_TextButton_A* update_link_ = nullptr;
    int nav_state_ = -1;
    Question question_;
    LoginStarter start_login_;
};
