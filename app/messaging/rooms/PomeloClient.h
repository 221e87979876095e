#pragma once
// A Pomelo client over TCP on libuv: one connection, its handshake and heartbeats, requests matched to their
// responses by id, and the server's pushes dispatched by route. The event loop runs on the client's own
// thread; listeners and reply callbacks run there. connect blocks its caller until the handshake is done or
// has failed (bounded); request may be called from any thread. The destructor must not run on the loop thread.

#include "messaging/rooms/PomeloCodec.h"

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class PomeloClient {
public:
    enum State { Created = 1, Connecting = 2, Handshaking = 3, Working = 4, Closed = 5 };

    struct Options {
        int connect_timeout_ms = 10000; // TCP connect and handshake together
        std::size_t body_limit = 1 << 20; // the longest package body taken from the server
        int json_depth_limit = 32;
        std::string client_type = "varbolinte-cpp";
        std::string client_version = "0.1.0";
    };

    using Listener = std::function<void(const std::string& json)>;
    // status 0 with the response body, or -1 when the connection closed before the response came.
    using ReplyCallback = std::function<void(int status, const std::string& json)>;

    PomeloClient();
    explicit PomeloClient(Options options);
    ~PomeloClient();
    PomeloClient(const PomeloClient&) = delete;
    PomeloClient& operator=(const PomeloClient&) = delete;

    // Before connect. "disconnect" is raised (with empty text) when the server closes, kicks, goes silent
    // past two heartbeat intervals, or sends something malformed; other names are push routes.
    void on(const std::string& event, Listener listener);

    // 0 when the connection works; -1 when the connect, the handshake (refused codes included) or the time
    // limit failed. Once only per client.
    int connect(const sockaddr_in& address);
    int state() const { return state_.load(); }
    bool on_loop_thread() const;

    // 0 when the request was handed to the loop; -1 (no callback) when the client is not working.
    int request(const std::string& route, const std::string& body, ReplyCallback callback);
    // Ends the connection without a "disconnect" event; pending replies get status -1.
    void close();

    // What the handshake gave (for tests and traces).
    int heartbeat_seconds() const { return heartbeat_seconds_.load(); }
    std::size_t dictionary_size() const;

private:
    struct Loop;

    void post(std::function<void()> task);
    void run_loop();
    // Loop thread only.
    void start_connect(const sockaddr_in& address);
    void on_bytes(const char* data, std::size_t size);
    void on_package(const pomelo::Package& package);
    void on_handshake(const std::string& body);
    void on_data(const std::string& body);
    void write_bytes(std::string bytes);
    void check_heartbeat();
    void shut(bool raise_disconnect, int connect_result);
    void finish_connect(int result);
    void dispatch(const std::string& event, const std::string& json);

    Options options_;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
    std::atomic<int> state_{Created};
    std::atomic<int> heartbeat_seconds_{0};
    std::atomic<bool> connect_called_{false};

    std::mutex listeners_mutex_;
    std::map<std::string, Listener> listeners_;

    std::mutex connect_mutex_;
    std::condition_variable connect_done_;
    int connect_result_ = 1; // 1: still running

    // Loop thread only.
    pomelo::PackageReader reader_;
    pomelo::RouteDict dict_;
    pomelo::RouteCodes codes_;
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, ReplyCallback> pending_;
    std::int64_t last_received_ms_ = 0;
    std::int64_t last_sent_heartbeat_ms_ = 0;
    std::atomic<std::size_t> dict_size_{0};
};
