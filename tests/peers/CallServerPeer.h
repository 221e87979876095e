#pragma once
// The fake call server on one loopback address: UDT 9013 (plain requests and listing connections with their
// prelude), 9015 (picture upload), 9012 (picture download), the rendezvous on UDP 9014 and an offline-file
// server on a UDT port the rendezvous names. It answers from
// its state, records every header and payload byte for byte, and can be scripted per command to refuse,
// stay silent, cut the connection, send garbage or send a given reply.

#include "CallServerState.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testpeers {

// One request as it arrived.
struct Received {
    int connection = 0; // accepted connections are numbered from 1 per peer, all ports together
    int port = 0;
    std::string header;  // the 12-byte header (the 64-byte head on 9015)
    std::string payload; // the bytes that followed it
    int command() const;
    int count() const;
    int length() const;
};

struct Scripted {
    enum Kind { Reply, Refuse, Silent, Cut, Garbage, Trickle, Stall, Delay };
    Kind kind = Reply;
    std::string text; // Reply, Trickle: the text sent; Refuse: the code ("-<code>#"); Delay: milliseconds
    static Scripted reply(std::string text) { return {Reply, std::move(text)}; }
    static Scripted refuse(int code) { return {Refuse, std::to_string(code)}; }
    static Scripted silent() { return {Silent, {}}; }
    static Scripted cut() { return {Cut, {}}; }
    static Scripted garbage() { return {Garbage, {}}; }
    // The reply in pieces of a few bytes with pauses between them, header included.
    static Scripted trickle(std::string text) { return {Trickle, std::move(text)}; }
    // The first half of the reply (a block's header claims all of it), then silence until the client closes.
    static Scripted stall(std::string text) { return {Stall, std::move(text)}; }
    // The usual answer, after milliseconds.
    static Scripted delay(int milliseconds) { return {Delay, std::to_string(milliseconds)}; }
};

// A standing rule of a script file: requests of command (a number, or a rendezvous verb) from account ("*": any).
struct ScriptRule {
    std::string command;
    std::string account;
    Scripted action;
};
// Parses the lines "<command> <account|*> <action> [argument]" (actions: reply TEXT, refuse N, delay MS, silent,
// cut, garble, trickle TEXT); "#" starts a comment. False with the line in error for a line it cannot read.
bool parse_script(const std::string& text, std::vector<ScriptRule>& rules, std::string* error);

class CallServerPeer {
public:
    explicit CallServerPeer(std::string address = "127.0.0.1");
    ~CallServerPeer();
    CallServerPeer(const CallServerPeer&) = delete;
    CallServerPeer& operator=(const CallServerPeer&) = delete;

    // Binds and listens on the four ports; false (with the reason) when one cannot be had.
    bool start(std::string* error = nullptr);
    void stop();
    const std::string& address() const { return address_; }

    // A peer on a free loopback address 127.0.x.y chosen from the process id, so that test processes running
    // side by side never meet. Null when none could be had.
    static std::unique_ptr<CallServerPeer> start_on_free_loopback();

    CallServerState& state() { return state_; }

    // The next request of command gets this treatment instead of the state's answer (first in, first out).
    void script(int command, Scripted action);
    // Hole-punching logins are answered "-1#" while this is set.
    void refuse_hole_login(bool refuse) { refuse_hole_login_ = refuse; }
    // The next rendezvous request of verb ("LOGIN", "PEERMSG", ...) gets this treatment: Reply and Refuse answer
    // with the text or code, Silent and Cut give no answer, Garbage a malformed one, Delay answers late.
    void script_rendezvous(const std::string& verb, Scripted action);
    // Standing rules read from a file, read again whenever it changes (see testpeers.cpp for the form).
    void set_script_file(const std::string& path);
    // Machine ids signed in with the rendezvous.
    std::vector<std::string> online_machines() const;
    // A text of the server's own ("offline", a friend notice) to a machine signed in with the rendezvous, as its
    // client hands such texts to the program; false when the machine is not signed in.
    bool deliver_to(const std::string& machine, const std::string& text);

    std::vector<Received> received() const;
    std::vector<Received> received(int port) const;
    void clear();
    // The rendezvous requests received on 9014, as text without their ids; a request sent again is listed once.
    std::vector<std::string> hole_datagrams() const;
    // The UDT port of the offline-file server (chosen by the system; the rendezvous tells clients).
    int file_server_port() const { return file_port_; }
    // Accepted connections on each port so far.
    int connections(int port) const;
    // Waits until every accepted connection has been served (or timeout_ms passed).
    bool wait_idle(int timeout_ms = 2000) const;
    // Handler threads not joined yet (ended ones are joined as the next connection arrives).
    std::size_t handler_threads() const;

private:
    void accept_loop(int listener, int port);
    void serve(int socket, int port, int connection);
    void serve_requests(int socket, int connection);
    void serve_upload(int socket, int connection);
    void serve_download(int socket, int connection);
    void serve_files(int socket, int connection);
    void hole_loop();
    void hole_request(const std::string& text, const sockaddr_in& from);
    void hole_send(const sockaddr_in& to, const std::string& text);
    void notify_friends(const std::string& email, const std::string& text);
    void send_due();
    bool next_script(int command, Scripted& action);
    // The queued script of command, else the first standing rule for command and account.
    bool find_action(const std::string& command, const std::string& account, Scripted& action);
    void reload_rules();
    void record(const Received& r);
    void send_plain(int socket, const std::string& text);
    void send_block(int socket, int command, const std::string& text);
    void send_trickled(int socket, const std::string& bytes, std::size_t piece = 5);
    void hold_until_closed(int socket);

    std::string address_;
    CallServerState state_;
    std::atomic<bool> running_{false};
    std::atomic<bool> refuse_hole_login_{false};
    std::vector<int> listeners_;
    int udp_ = -1;
    int file_port_ = 0;
    std::vector<std::thread> threads_;

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::map<int, std::deque<Scripted>> scripts_;
    std::vector<Received> received_;
    std::vector<std::string> datagrams_;
    // The requests recorded, by sender and id: a client sends a request again while its answer is late, and the
    // record shows each request once.
    std::set<std::string> recorded_requests_;

    // The rendezvous: who is signed in where, punches waiting for the peer's port, answers sent later.
    struct Registration {
        std::string email;
        sockaddr_in from{};
    };
    struct Punch {
        sockaddr_in caller{};
        std::string id;
        std::chrono::steady_clock::time_point expires;
        std::string answer; // to the caller, once the callee has named its port
    };
    struct Later {
        std::chrono::steady_clock::time_point due;
        sockaddr_in to{};
        std::string text;
    };
    std::map<std::string, Registration> online_;
    std::map<std::string, Punch> punches_;
    std::vector<Later> later_;
    int next_token_ = 0;
    std::map<std::string, std::deque<Scripted>> hole_scripts_;
    std::vector<ScriptRule> rules_;
    std::string script_path_;
    long long script_stamp_ = -1;
    std::map<int, int> accepted_;
    int next_connection_ = 0;
    int active_ = 0;
    std::set<int> open_sockets_;
    // Handler threads by connection; a handler that ends lists itself in finished_ to be joined.
    std::map<int, std::thread> handlers_;
    std::vector<int> finished_;
    void reap_finished();
};

} // namespace testpeers
