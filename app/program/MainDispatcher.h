#pragma once
// The program's message router. Every short "#"-separated text that reaches the program (UDP 10434 datagrams
// relayed by the call server, the local pipe, the replay of offline messages) goes through
// MainDispatcher::dispatch, which reads its fields and hands the work to one of its Targets: a worker
// thread, a signal towards the GUI, or a page. The program runs it on its own thread whatever thread the message
// arrived on; its targets start their own workers where the work may block.
//
// Targets are plain functions so that tests can record what a message does; the program wires its own
// (Program::program_targets), with the messages only a window answers when one is attached.

#include "core/records/Printfer_model.h"
#include "core/records/UserSharePrint.h"

#include <QByteArray>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class MainDispatcher {
public:
    static constexpr int kBufferSize = 1025;
    static constexpr std::size_t kSettingsSize = 220;
    static constexpr const char* kRefusal = "我还未登录，不处理这个消息";
    static constexpr const char* kFailure = "/*******************管道消息处理异常！***************************/";

    // Where a message came from. Print jobs and share requests are local requests: only the pipe may carry
    // them, since anything on the machine can send a datagram. Replayed offline messages come already in the
    // 8-bit code page, and so do the print jobs that waited in the spool folder (the backend writes their
    // "job.msg" in it, as jobs already waiting were written). A datagram that left from the network library's
    // own socket is the library's; only the library's "offline" signs the user out.
    enum class Source { Pipe, Datagram, Replay, Spool, Library };

    struct Targets {
        // Trace output, the pipe log and the trace log (8-bit texts).
        std::function<void(const std::string& line)> trace;
        std::function<void(const std::string& line)> pipe_log;
        std::function<void(const std::string& line)> trace_log;
        std::function<void(const std::string& line)> print_log;
        // The own record's online state (signed in: 1 or more), account, and whether a login runs.
        std::function<int()> own_state;
        std::function<std::string()> own_account;
        std::function<bool()> logging_in;

        // Friends' instances signing in (1) and out (2); the friend worker of its kinds.
        std::function<void(int kind, const std::string& account, const std::string& instance)> friend_login;
        std::function<void(int kind, const std::string& s1, const std::string& s2, const std::string& s3)>
            friend_worker;
        // A socket the call server paired: wraps it in a connection (null when none could be made), and either
        // serves it on the peer engine or closes it.
        std::function<void*(int socket)> wrap_socket;
        std::function<void(void* connection, const std::string& peer_text)> serve_connection;
        std::function<void(void* connection)> close_connection;

        std::function<void()> sign_out_offline;
        std::function<void()> auto_login;
        std::function<void()> show_window;
        std::function<void()> open_printers_folder;
        // Empty (or false) when there is no printer page.
        std::function<bool()> refresh_printer_page;

        std::function<void()> count_print_job;
        std::function<void()> count_friend_request;
        std::function<void(const Printfer_model& job, const std::string& settings)> start_print;
        // The friend-request question; true on OK.
        std::function<bool(const std::string& inviter)> ask_friend_request;
        std::function<void(int kind, const std::string& title, const std::string& text, const std::string& other)>
            balloon;
        std::function<void(int code)> reload_friend_shares;
        std::function<void()> spool_select;
        std::function<void(int code)> data_refresh;
        std::function<int(const std::string& room)> discussion_flag;
        std::function<void(const std::string& room)> enter_room;
        std::function<void(const UserSharePrint& printer)> update_friend_print_share;
        // The share dialog for a local path (8-bit): brings up the window, the file page and the dialog.
        std::function<void(const std::string& path)> share_file;
    };

    // One print job as its message describes it.
    struct PrintJob {
        Printfer_model job;
        std::string settings; // always kSettingsSize bytes
        int pictures = 0;
        int copies = 0;
        std::string picture_text; // the page file's base name
        std::string sender_copies;
    };

    explicit MainDispatcher(Targets targets);

    // text: the message as it arrived (UTF-8, or 8-bit for a replay or a waiting job, up to its first NUL; a
    // print message carries raw settings bytes after that); at most kBufferSize bytes are looked at.
    void dispatch(const QByteArray& text, Source source = Source::Pipe);

    // The last accepted print message (8-bit), for the print workers.
    std::string last_print_message() const;

    // A print message: the job, or false when a field is missing or the settings length is out of bounds
    // (1 to 220 bytes, lying inside the buffer).
    static bool parse_print_job(const QByteArray& raw, const std::vector<std::string>& fields, PrintJob& out);
    // A "printshare" announcement archive; false when it is not one.
    static bool parse_printer_announcement(const std::string& archive, UserSharePrint& out);

private:
    void route(const QByteArray& raw, const std::string& text, Source source);
    void route_msg(const std::vector<std::string>& fields);
    void sign_out_offline(Source source);
    void print_job(const QByteArray& raw, const std::string& text, const std::vector<std::string>& fields);
    void trace(const std::string& line) const;
    bool signed_in() const;

    Targets t_;
    mutable std::mutex last_print_mutex_;
    std::string last_print_;
};
