#pragma once
// The program's one main window: the window of the running program, which the program's entry makes first and
// which outlives the window; the window reaches it only as ProgramControl. Once the entry has found the network
// and started the program (the pipe, VL_cont on 9765, the peer engine), the window builds itself frameless,
// 850 x 600, from a title row, the page stack and a footer, and puts up the tray icon; it stays hidden until a
// user has signed in.
//
// Workers, VL_cont's callbacks and the pipe reach widgets only through queued signals of this class, and
// texts cross threads as QByteArray, never as pointers.

#include "core/facade/ContBinding.h"
#include "core/records/Printfer_model.h"
#include "program/MainTimer.h"
#include "program/ProgramControl.h"
#include "program/ProgramWindow.h"

#include <QByteArray>
#include <QDateTime>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class BottomBar;
class DK_Register_EML_From;
class QNetworkAccessManager;
class QNetworkReply;
class AllDataDriverManager;
class DK_About;
class DK_Help_From;
class C_Londing;
class C_showMessage;
class LogoFrom;
class ManageNetObj;
class UserInformation_Model;
class MainMiddle;
class PipeServer;
class QAction;
class QGridLayout;
class QMenu;
class QMouseEvent;
class QThread;
class TitleBar;
class DK_Mytip;
class TrayIcon;
class UserInformation;

class MainWidget : public QWidget, public ProgramWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 850;
    static constexpr int kHeight = 600;

    // What the window takes from the machine; tests replace any of them, empty members take program()'s.
    struct Services {
        // The "no network" message box.
        std::function<void(QWidget* parent, const QString& text)> show_notice;
        std::function<std::unique_ptr<TrayIcon>()> make_tray;
        std::function<QRect()> available_area;
        // Where a balloon goes when there is no tray: the desktop's notification service (title, text, ms); false
        // when no service took it, and the window shows it.
        std::function<bool(const QString&, const QString&, int)> notify_desktop;
        // The program's own: message boxes, the system tray, the screen and the desktop's notices.
        static Services program();
    };

    MainWidget(ProgramControl& program, QWidget* parent, bool autostart);
    MainWidget(ProgramControl& program, QWidget* parent, bool autostart, Services services);
    ~MainWidget() override;

    // The program found no network (code: find_network's): the window says so, unless started by autostart, and
    // no_network() answers true; nothing is built then.
    void say_no_network(int code);
    // After the program found the network: what the window sets up before the program starts.
    void init();
    // After init() succeeded and the program started: the window, its pages and the tray.
    void build();

    // The running program, which this window shows.
    ProgramControl& program() const { return program_; }
    ManageNetObj* get_manage_net_obj() const { return program_.shell().network(); }
    TitleBar* get_title_bar() const { return title_bar_; }
    // The floating transfer window (null before the window is built).
    DK_Mytip* get_tip_window() const { return tip_window_; }
    // Any thread: one more event for the usage report (transfers, print jobs, chat messages, friend requests).
    void count_transfer() { count_usage(MainTimer::Transfer); }
    void count_file_transfer() { count_transfer(); }
    void count_print_job() { count_usage(MainTimer::PrintJob); }
    void count_chat_message() { count_usage(MainTimer::ChatMessage); }
    BottomBar* get_bottom_bar() const { return bottom_bar_; }
    // The number of pending printer-verification requests on the footer's notice button (hidden at 0).
    void forward_to_bottom_bar(int count);
    DK_About* about_window() const { return about_.get(); }
    TrayIcon* tray_icon() const { return tray_.get(); }
    QMenu* tray_menu() const { return tray_menu_; }
    bool no_network() const { return no_network_; }
    bool started_by_autostart() const { return started_by_autostart_; }
    // True exactly once when the program was started by autostart.
    bool take_autostart_once();
    bool is_maximised() const { return maximised_; }
    QRect available_area() const override { return available_area_; }
    QRect normal_geometry() const { return normal_geometry_; }

    // Shows the window, or hides it again when keep_shown is false.
    void show_window(bool keep_shown) override;
    void show_after_login();
    // The pages after the program's sign-out: the print history clears, the friends side shows its first page
    // and the local browser drops the signed-out user's shares.
    void show_signed_out();
    void close_and_quit();
    // What the friends button's badge and the friends' rows show where there is no tray to blink (tests).
    int unread_shown() const { return unread_shown_; }

    // Window geometry and shape.
    void apply_geometry(const QRect& rect);
    void apply_window_mask();

    // Any thread: a balloon of kind 1 (5 s), 2 (3 s) or 3 (2 s); texts in the 8-bit code page, each cut to
    // 1024 bytes. The fourth text is carried but never shown. It shows on the tray, else through the desktop's
    // notification service, else in the window's toast.
    void post_balloon(int kind, std::string title, std::string text, std::string fourth) override;
    // Any thread: reaches tomainthread on the GUI thread.
    void emit_outtuthread(int state);
    void sign_out_on_offline() { emit_outtuthread(6); }
    void emit_refresh_ml(int which);
    void emit_auto_login();

    void count_friend_request() { count_usage(MainTimer::FriendRequest); }
    int friend_request_count() const { return usage_counter(MainTimer::FriendRequest); }
    int usage_counter(MainTimer::Usage type) const { return program_.usage_counter(type); }
    MainTimer* usage_timer() const { return program_.usage_timer(); }

    // The login window, made on first use.
    LogoFrom* login_window();
    LogoFrom* existing_login_window() const { return login_.get(); }

    // Title bar, help and window modes.
    bool is_simple_mode() const { return compact_mode_; }
    DK_Help_From* get_help_window() const { return help_window_.get(); }
    // Makes the help guide on first use and puts it beside the window's top, left of it when there is room.
    void show_help_window();
    void show_help_page(int page);
    // The right panel's add-friend page (the help tour's "邀请好友" ends there).
    void show_add_friend_panel();
    // Adding a friend: the friends page with the add-friend panel, which sends the request itself.
    void open_add_friend();
    void open_user_information(int page) override;
    UserInformation* user_information_window() const { return user_information_.get(); }
    bool profile_has_contact() const;
    void emit_sync_status_changed(const QString& folder, int state, const QString& text);
    // Follows the program's data-refresh queue in both directions; called once by build().
    void connect_data_driver();
    AllDataDriverManager* data_driver() const { return program_.data_driver(); }
    // Writes the restart flag into the load-time record and closes the client, so that the watchdog starts the
    // new version.
    void restart_for_update();
    int restart_requests() const { return program_.restart_requests(); }
    void daily_restart_check();

    // GET of an address, waited for on the calling thread within the web time limit; the reply is not used.
    bool get_and_wait(const QString& address);

    // The e-mail entry window of a first start (null when an account was stored).
    DK_Register_EML_From* signup_window() const { return signup_.get(); }

    // Busy panel and toast.
    C_Londing* progress_panel() const { return progress_panel_; }
    void fit_progress_panel();
    void show_cursor_message(const QString& text) override;
    C_showMessage* cursor_toast() const { return cursor_toast_; }

    // The program's window.
    ManageNetObj* network() const { return get_manage_net_obj(); }
    void show_page(int page) override;
    int current_page() const override;
    void show_busy(const QString& text, int kind) override { showjindutiao(text, kind); }
    void hide_busy() override { unshowjindutiao(); }
    bool ask_question(const QString& title, const QString& text, bool with_cancel) override;
    lbrowse* local_browser() const override;
    void transfer_started(QPoint origin) override;

    // VL_cont's callbacks: forwards to ContCallbacks (program/), which hands accepted connections to the
    // program's peer engine and the transfer reports to the installed TransferReports.
    static int on_accept(VL_ContHandle connection, const char* request);
    static void on_transfer_result(int status, int job_type, const char* text5, const char* text6,
                                   const char* display_name, const char* job_key, int extra);
    static void on_file_received(const char* job_key);
    static void on_transfer_progress(const char* job_key, std::int64_t total, const char* speed, int percent);
    static void on_link_state(const char* job_key, int code);

signals:
    void signal_refreshML(int which);
    void signal_sendMessageToRirude(int kind, const QByteArray& title, const QByteArray& text,
                                    const QByteArray& fourth);
    void outtuthread(int state);
    void signalAutoLogin();
    void signalSyncStatusChanged(const QString& path, int state, const QString& text);
    void signalPrintTips(const QString& text, bool show, const QString& more);
    void signalAuthTips(const QString& text, bool show);
    // Every message that reaches the dispatcher, on the GUI thread, before it is routed.
    void signal_message_unrouted(const QByteArray& text);
    // A user has signed in: the data-refresh queue starts.
    void signal_data_refresh_requested();
    void signal_data_driver_need_refresh_from_ui(int code);

public slots:
    MainMiddle* getMainMiddle() const { return middle_; }
    void slot_sendMessageToRirude(int kind, const QByteArray& title, const QByteArray& text,
                                  const QByteArray& fourth);
    void showSmall();
    void showMaxRestore();
    void McloseHide();
    void Mclose();
    // The normal quit: the tray's exit, the close button without a tray, SIGTERM and SIGINT. Saves what a
    // sign-out saves (chat windows, records, settings), ends the session at the server, removes the pipe's
    // socket and ends the event loop. Runs once.
    void quit_program();
    void Qclose();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    // Replaces the about window opened before, if any.
    void openAbout();
    void openHelp();
    C_Londing* showjindutiao(const QString& text = QString(), int kind = 0);
    void unshowjindutiao();
    void tomainthread(int state);
    void slot_refreshML(int which);
    void transferHistory_Slots();
    void slot_show_friendpage();
    void slot_show_mainpage();
    void slot_show_tranpage();
    void slot_SoftUpdateIsReady(int type);
    // Shows the login window (the title bar's sign-in link).
    void open_login();
    void slot_start_data_refresh();
    void slot_start_request_power() { slot_start_data_refresh(); }
    void slot_show_printsharepage();
    void slot_show_autobackup();
    void slot_show_printqueue();
    void slot_show_helpwidget();
    void slot_ShowNoticeForm();
    void slot_ShowSettingForm();
    void slot_showsimpel();
    void slot_showall();
    void slot_TIP_showall();
    void slot_ui_refresh_request_to_data_driver(int code);
    void slot_ui_need_refresh_from_data_driver(int code);

protected:
    void focusInEvent(QFocusEvent* event) override { QWidget::focusInEvent(event); }
    void focusOutEvent(QFocusEvent* event) override { QWidget::focusOutEvent(event); }

private:
    void build_window();
    void build_tray();
    bool signed_in() const;
    void restore_on_screen();
    // The unread lines on the friends' rows; without a tray also on the friends button, the window marked urgent
    // while new lines come.
    void show_unread();
    // A balloon in the window's toast, for as long as the tray would show it.
    void show_balloon_in_window(const QString& title, const QString& text, int milliseconds);
    // Shows a page that needs a signed-in user and highlights its button, or opens the login prompt.
    void show_signed_in_page(int page, int nav_state);
    void count_usage(MainTimer::Usage type) { program_.count(type); }

    Services services_;
    ProgramControl& program_;

    C_Londing* progress_panel_ = nullptr;
    C_showMessage* cursor_toast_ = nullptr;
    // Where a balloon shows when neither a tray nor a notification service takes it (null before the first).
    C_showMessage* balloon_toast_ = nullptr;
    QRect available_area_;
    QRect normal_geometry_;
    bool maximised_ = false;
    bool started_by_autostart_ = false;
    bool no_network_ = false;
    bool autostart_once_ = false;
    bool compact_mode_ = false;
    QGridLayout* title_grid_ = nullptr;
    QGridLayout* middle_grid_ = nullptr;
    QGridLayout* bottom_grid_ = nullptr;
    MainMiddle* middle_ = nullptr;
    BottomBar* bottom_bar_ = nullptr;
    TitleBar* title_bar_ = nullptr;
    DK_Mytip* tip_window_ = nullptr;
    QGridLayout* main_grid_ = nullptr;
    bool tray_busy_ = false;
    int unread_shown_ = 0;
    std::unique_ptr<TrayIcon> tray_;
    QMenu* tray_menu_ = nullptr;
    QAction* help_action_ = nullptr;
    QAction* about_action_ = nullptr;
    std::unique_ptr<DK_About> about_;
    QAction* exit_action_ = nullptr;

    std::unique_ptr<DK_Help_From> help_window_;
    std::unique_ptr<UserInformation> user_information_;

    std::unique_ptr<DK_Register_EML_From> signup_;
    // Last, so that it goes first: its login thread uses the network manager.
    std::unique_ptr<LogoFrom> login_;
};

// The process-wide main window, set by its constructor.
extern MainWidget* main_widget;
