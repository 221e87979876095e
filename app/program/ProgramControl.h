#pragma once
// What a window may ask of the running program, and the program's states it follows. The main window and its
// parts hold the program only as this: the program's workers, stages, router and peer engine stay its own.

#include "core/ProgramShell.h"
#include "core/records/UserInformation_Model.h"
#include "program/MainTimer.h"
#include "program/SignIn.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <string>

class AllDataDriverManager;
class PrintQueueModel;
class ProgramWindow;

class ProgramControl : public QObject {
    Q_OBJECT
public:
    // What the program asks of the window it shows, each may be empty.
    struct WindowSteps {
        // At every sign-in, on the sign-in's worker: the printer page reloads, so that the own shared printers
        // carry their current names when they are announced.
        std::function<void()> reload_printer_page;
        // At a quit, before the records are saved: windows that save as they close.
        std::function<void()> close_windows;
        // At a sign-out, after the network manager forgot the sign-in and before the data-refresh queue stops:
        // the chat windows close and the window's notices clear.
        std::function<void()> sign_out_windows;
        // Last at a quit: the window goes; empty: the event loop ends.
        std::function<void()> finish;
        // The messages only a window answers: the saved sign-in starts, the desktop's printer settings open,
        // the printer page lists again (false without one), the file page shows a file to share.
        std::function<void()> auto_login;
        std::function<void()> open_printers_folder;
        std::function<bool()> refresh_printer_page;
        std::function<void(const std::string& path)> share_file;
    };

    using QObject::QObject;
    ~ProgramControl() override = default;

    // The window shows the program from now on; detach_window() before the window goes: the workers, which
    // reach its pages, end first.
    virtual void attach_window(ProgramWindow* window, WindowSteps steps) = 0;
    virtual void detach_window() = 0;

    // What pages and workers reach of the program: its network manager, pages and notices.
    virtual ProgramShell& shell() = 0;

    // The sign-in: false (and nothing starts) while one runs or a sign-out settles; the record of the last
    // attempt; a running attempt ends as cancelled.
    virtual bool start_sign_in(SignIn::Request request) = 0;
    virtual UserInformation_Model sign_in_record() const = 0;
    virtual void cancel_sign_in() = 0;
    // The only sign-out, for the user's order and for the server's (forced); returns at once.
    virtual void sign_out(bool forced) = 0;
    // A sign-out (or quit) still waits for its workers or its steps; sign_out_settled follows.
    virtual bool sign_out_settling() const = 0;
    // The quit, once; false when it ran before.
    virtual bool quit() = 0;
    // The restart flag is written and the program quits, so that the watchdog starts the new version.
    virtual void restart_for_update() = 0;
    virtual int restart_requests() const = 0;

    // A friend change (delete, reload) on the program's workers; false when none could take it.
    virtual bool start_friend_work(int type, std::string s1, std::string s2, std::string s3, std::string s4,
                                   std::string s5, std::string s6) = 0;
    // A job the printer page holds goes to its printer; false when the program cannot send it now. Where
    // held jobs wait (empty: nowhere yet).
    virtual bool print_held_job(const PrintQueueModel& job) = 0;
    virtual QString held_job_folder() const = 0;

    // The data-refresh queue (null before the program started) and its start after a sign-in.
    virtual AllDataDriverManager* data_driver() const = 0;
    virtual void start_data_refresh() = 0;
    // The usage report's timer (null before the start) and its counters.
    virtual MainTimer* usage_timer() const = 0;
    virtual int usage_counter(MainTimer::Usage type) const = 0;
    virtual void count(MainTimer::Usage type) = 0;

signals:
    // A sign-in attempt ended so (1 signed in, 2 failed, 3 cancelled); one a sign-out overtook ends as cancelled.
    void sign_in_ended(int result);
    // The sign-out began (windows take their steps) and is done with what runs on this thread (pages follow).
    void signing_out(bool forced);
    void signed_out(bool forced);
    // The last sign-out's workers and steps are over (or were cut off): a sign-in may begin.
    void sign_out_settled();
    // Every message that reaches the router, before it is routed.
    void message_unrouted(const QByteArray& text);
    // Any thread: a forwarded print job ended so.
    void print_finished(int kind, const QByteArray& reason);
    void data_refresh_requested(int code);
    // A user has signed in: the data-refresh queue starts.
    void data_refresh_started();
    void data_refreshed(int code);
};
