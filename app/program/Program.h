#pragma once
// The running program without its window: it finds the network, serves the local pipe, routes the messages of
// the pipe, the datagrams and the offline replay, binds VL_cont, runs the peer engine and the usage timer,
// forwards print jobs to the friends' printers, owns the worker threads and keeps the order of sign-in, sign-out
// and quit. Pages and
// workers reach it through ProgramShell, windows through ProgramControl; what needs a window it asks of its
// ProgramWindow, which the main window is. Without a window (tests, a headless run) it runs all the same under QCoreApplication.

#include "core/ProgramShell.h"
#include "core/facade/ContBinding.h"
#include "core/records/Printfer_model.h"
#include "peer/LanSetup.h"
#include "program/FriendWorkers.h"
#include "program/MainDispatcher.h"
#include "program/MainTimer.h"
#include "program/PrintForward.h"
#include "program/ProgramControl.h"
#include "program/ProgramWorkers.h"
#include "program/RestartFlag.h"
#include "program/SignIn.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AllDataDriverManager;
class ClientAction;
class ManageNetObj;
class PipeServer;
class ProgramWindow;
class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class QTimer;
class UserInformation_Model;

class Program : public ProgramControl, public ProgramShell {
    Q_OBJECT
public:
    static constexpr int kListenPort = 9765;
    static constexpr int kTickMs = 200;
    // How long a sign-out or a quit waits for its workers before it cuts them off.
    static constexpr int kStopDeadlineMs = 3000;

    // The calls that bind VL_cont, and the port of the socket it hands the server's texts over from (0: none).
    struct ContSetup {
        std::function<bool()> load_dll;
        std::function<bool(AcceptCallback, int port)> listen;
        std::function<int(TransferFinishedCallback, FileReceivedCallback, TransferProgressCallback,
                          TransferErrorCallback)> set_callbacks;
        std::function<int(const char* path)> set_app_path;
        std::function<int()> delivering_port;
    };

    // What the program takes from the machine; tests replace any of them, empty members take program()'s.
    struct Services {
        std::function<std::unique_ptr<ManageNetObj>()> make_network_manager;
        std::function<int(ManageNetObj&)> init_network_manager;
        ContSetup cont;
        // Where the pipe listens; empty: PipeServer::default_path().
        QString pipe_path;
        int pipe_client_limit_ms = 0; // 0: the pipe's own limit
        // The timer's clock; empty: the local time.
        std::function<QDateTime()> clock;
        // Print forwarding; empty members: PrintForward::program()'s. The spool root, empty: the default one.
        PrintForward::Calls print_calls;
        QString spool_root;
        // Starts a transfer job on a worker; false when none could take it. Empty: no transfers; program()'s
        // starts it on the transfer starter.
        std::function<bool(const VL_File_Transfer_Data& job)> start_transfer;
        // Whether a prepared update waits for a restart. Empty: none does.
        std::function<bool()> update_ready;
        // The peer engine's LAN listeners and friend adding; empty: LanSetup::from_environment(). Its text
        // datagrams always go to the program's router.
        std::function<LanSetup()> peer_lan;
        // The workers' deadline at a sign-out or a quit; 0: kStopDeadlineMs.
        int stop_deadline_ms = 0;
        // The load-time record the restart flag goes into; empty: ManageNetObj::loadtime_path() when written.
        QString loadtime_path;
        RestartFlag::Limits restart_limits;
        LoadTimeFile::Seams record_seams;  // tests stand in at the record's changes
        // The machine's network manager and VL_cont of the program folder.
        static Services program();
    };

    explicit Program(Services services);
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The window and its steps; a program without a window (tests) may give steps alone.
    void attach_window(ProgramWindow* window, WindowSteps steps) override;
    // Waits for the workers, which reach the window's pages, then the window's steps and targets go.
    void detach_window() override;
    ProgramWindow* window() const { return window_; }

    // Finds the network: 0, or the code of the failure ("没有检测到网络" with it): the manager's own code, 0
    // for an exception (then `failed` is set) and -100 when no usable network was found.
    int find_network(bool& failed);
    // Serves the pipe, installs the transfer reports, builds the peer engine (VL_cont's socket for the server's
    // texts is made before its listener opens), binds VL_cont and starts the usage timer; after find_network
    // succeeded.
    void start();

    // The peer engine: it answers the friends' connections (those VL_cont accepts and those the router pairs)
    // and listens on the LAN. Null before start() and after stop_peer_engine().
    ClientAction* peer_engine() const { return peer_engine_.get(); }
    // The engine goes: no connection reaches it any more, its connections end now rather than at the library's
    // time limit, the running transfers close (their records stay for a resume) and its threads end. Once.
    void stop_peer_engine();

    // The message router: program_targets(), with the window's where one is attached (tests record with their
    // own).
    void set_dispatcher_targets(MainDispatcher::Targets targets);
    MainDispatcher& dispatcher() { return *dispatcher_; }
    // The targets the program answers without a window: logs, the own state, paired sockets, print jobs,
    // counters, balloons through the window, the friends' shares page through its hook, the spool and the data
    // drivers, and the attached window's steps.
    MainDispatcher::Targets program_targets();
    // Any thread: a message from the pipe, a text datagram, or a replayed offline message (8-bit) for the
    // dispatcher, which runs it on the program's thread.
    void on_pipe_message(const QByteArray& text);
    // from_library: the datagram left from the network library's own socket.
    void on_datagram_message(const QByteArray& text, bool from_library = false);
    void on_offline_message(const QByteArray& text);
    void dispatch_message(const QByteArray& text, MainDispatcher::Source source = MainDispatcher::Source::Pipe);

    // The pipe: where it listens (empty when it does not), and its end.
    QString pipe_path() const;
    void stop_pipe_server();

    // Print forwarding: one job on the caller's thread (the print worker's), whose outcome is the last balloon.
    PrintForward::Outcome forward_print(Printfer_model job, std::string settings);
    QString spool_root() const;

    // Workers: the dispatcher's (friends signing in and out, print jobs, announcements) and the rest.
    ProgramWorkers& dispatch_workers() { return dispatch_workers_; }
    ProgramWorkers& workers() { return workers_; }
    // Waits for every worker, the dispatcher's first, until each has ended, all within one teardown limit
    // (ProgramWorkers::kTeardownLimit; past it the process ends, since a teardown frees what they use); with
    // reopen they take work again afterwards. A sign-out or a quit never waits here: theirs is the deadline.
    void stop_workers(bool reopen);
    // A step of the sign-out or the quit that may wait on the network (the server logout, the room client's
    // end): it runs on a thread of its own once the workers have ended or were cut off at their deadline,
    // before the sign-out counts as settled. Program's thread.
    void after_workers(std::function<void()> step);
    // Whether a sign-out (or quit) still waits for its workers or its steps.
    bool sign_out_settling() const override { return settles_running_ > 0 || settle_scheduled_; }

    // The usage timer and its counters.
    MainTimer* usage_timer() const override { return timer_.get(); }
    int usage_counter(MainTimer::Usage type) const override { return timer_ ? timer_->counter(type) : 0; }
    void count(MainTimer::Usage type) override
    {
        if (timer_)
            timer_->count(type);
    }

    // A friend change on the dispatcher's workers (FriendWorkers::thread_friend); false when none could take it.
    bool start_friend_work(int type, std::string s1, std::string s2, std::string s3, std::string s4 = {},
                           std::string s5 = {}, std::string s6 = {}) override;
    // A held job goes to its printer through the peer engine; where held jobs wait.
    bool print_held_job(const PrintQueueModel& job) override;
    QString held_job_folder() const override;

    // Asynchronous form POST to an address; the reply is only traced. Bounded by the web time limit.
    bool post_form(const QString& address, const QByteArray& body);

    // The sign-in: the login call, the friend list, the offline messages and the reads of the account, on a
    // worker. Its result 1 runs signed_in(); its steps' end starts the data-refresh queue.
    SignIn& sign_in() { return *sign_in_; }
    bool start_sign_in(SignIn::Request request) override { return sign_in_->start(std::move(request)); }
    UserInformation_Model sign_in_record() const override;
    void cancel_sign_in() override { sign_in_->cancel(); }
    // Signed in: the settings keep what the sign-in leaves for the next start, the share-room sender and the sync
    // manager start for the account, the own record is announced on the local network, and the jobs the virtual
    // printer made while nobody was signed in go now, oldest first.
    void signed_in();
    // The sign-out, the only one, for the user's order and for the server's "offline" (forced): an attempt to
    // sign in that runs ends as cancelled; signing_out lets the windows take their steps; the sync clients stop
    // while the account is still known; the workers are asked to stop (what they still hand over is dropped),
    // the network manager forgets the sign-in, the share-room sender stops and the room client goes, the
    // data-refresh queue stops; the account goes (its session at the server ends once the workers have, through
    // the library it signed in with; the own record falls back to this machine's, the friends and their
    // printers go); then signed_out follows. Returns at once: the wait for the workers and the after_workers
    // steps run off the GUI thread, then the workers take work again and sign_out_settled comes.
    void sign_out(bool forced) override;
    // The quit: the windows close, the workers are asked to stop, the records and settings are saved, the pipe's
    // socket goes; then, off the GUI thread, the workers end or are cut off at the deadline and the session at
    // the server ends; the finish stage follows on the program's thread. Runs once; false when it ran before.
    bool quit() override;
    bool quitting() const { return quitting_; }
    // SIGTERM and SIGINT (a desktop logout, a shutdown) end the program through quit() from now on, with a window
    // or without; false when the handlers could not be set up.
    bool quit_on_signals();
    // The start's restart flag 0, off the GUI thread (before any restart's 1).
    void clear_restart_flag();
    // Writes the restart flag 1 into the load-time record, off the GUI thread, then quits, so that the watchdog
    // starts the new version. Before the watchdog has made its record the write waits for it, within a bound;
    // without it the program does not quit and tells the user why.
    void restart_for_update() override;
    RestartFlag& restart_flag() { return *restart_flag_; }
    int restart_requests() const override { return restart_requests_; }
    void save_before_quit();

    // The data-refresh queue: taken and wired once by start().
    AllDataDriverManager* data_driver() const override { return data_driver_; }
    void start_data_refresh() override;
    // At every sign-in, on the login worker: the data drivers take the network manager, the printer page reloads,
    // the own shared printers take the current names of their queues and are announced to the friends; then the
    // preset group is joined, the share lists are read again (the friends' shares page follows through its hook),
    // the spool records are read, then the own verification setting, the preset group's printer is installed (or
    // asked for) and the requests addressed to the user are read.
    static void sign_in_reads(ManageNetObj& net, const UserInformation_Model& own,
                              const std::function<void()>& reload_printer_page);
    // Announces each own shared printer, as this instance's, to the friends it is shared with.
    static void announce_own_printers(ManageNetObj& net, const UserInformation_Model& own);

    // The program shell.
    ProgramShell& shell() override { return *this; }
    ManageNetObj* network() const override { return net_.get(); }
    void show_page(int page) override;
    int current_page() const override;
    void count_usage(ProgramShell::Usage usage) override { count(static_cast<MainTimer::Usage>(usage)); }
    bool start_transfer(const VL_File_Transfer_Data& job, QPoint origin) override;
    void open_user_information(int page) override;
    void show_cursor_message(const QString& text) override;
    void show_busy(const QString& text, int kind) override;
    void hide_busy() override;
    void request_data_refresh(int code) override { emit data_refresh_requested(code); }
    QRect available_area() const override;
    lbrowse* local_browser() const override;
    void tray_notice(const QString& title, const QString& text) override;

    // Any thread: a balloon through the window; nothing without one.
    void post_balloon(int kind, std::string title, std::string text, std::string fourth);

private:
    // The friends' workers' calls and the router's targets for the friends and the share rooms.
    FriendWorkers::Calls friend_calls();
    void add_friend_targets(MainDispatcher::Targets& t);
    void stop_sync_clients();
    // A friend's printer as the server or a friend announced it, on the dispatcher's workers; the printer page
    // follows.
    void update_friend_printer(const UserSharePrint& printer);
    // Posts a page's reload to the program's thread, dropped once the sign-in of the calling worker has ended.
    void on_program_thread(std::function<void()> act);
    void stop_account_work();
    void forget_account(bool forced);
    void start_pipe_server();
    void install_transfer_reports();
    void bind_connection_library();
    void connect_data_driver();
    void start_peer_engine();
    MainTimer::Calls timer_calls();
    bool signed_in_now() const;
    struct Forwarding;
    void schedule_settle();
    void begin_settle();
    void settle_ended();
    void finish_quit();
    void restart_flag_ended(int outcome);
    // The step that ends the account's session at the server.
    std::function<void()> server_logout(const UserInformation_Model& own, bool forced) const;
    void cut_off_forwardings();
    void write_print_log(const std::string& line);

    Services services_;
    WindowSteps stages_;
    ProgramWindow* window_ = nullptr;
    std::unique_ptr<ManageNetObj> net_;
    std::unique_ptr<MainDispatcher> dispatcher_;
    std::unique_ptr<MainTimer> timer_;
    QTimer* tick_ = nullptr;
    int served_transfers_seen_ = 0;
    QNetworkAccessManager* web_ = nullptr;
    QThread* pipe_thread_ = nullptr;
    PipeServer* pipe_server_ = nullptr;
    QString pipe_path_;
    bool pipe_listening_ = false;
    bool reports_installed_ = false;
    std::unique_ptr<ClientAction> peer_engine_;
    AllDataDriverManager* data_driver_ = nullptr;
    bool quitting_ = false;
    int restart_requests_ = 0;
    RestartFlag* restart_flag_ = nullptr;
    std::vector<std::function<void()>> settle_steps_;
    bool settle_scheduled_ = false;
    int settles_running_ = 0;
    // The print jobs being forwarded, each reported once: by its worker or, cut off, by the settling thread.
    std::mutex forwardings_mutex_;
    std::list<std::shared_ptr<Forwarding>> forwardings_;
    std::unique_ptr<SignIn> sign_in_;
    // Declared last: they end first, while everything they use is still here; the settling threads, which
    // wait for the others, before them.
    ProgramWorkers workers_{"program"};
    ProgramWorkers dispatch_workers_{"dispatcher"};
    ProgramWorkers settle_{"sign-out"};
};
