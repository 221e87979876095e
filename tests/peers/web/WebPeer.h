#pragma once
// The fake web API on one loopback address and port, over HTTP/1.1 (Boost.Beast). It takes the form posts and
// GETs the client sends, answers them with JSON from its state (seeded from the same file as the call server),
// records every request, and can be scripted per path to answer with a given status, wait, cut the reply,
// send garbage or stay silent.

#include "UpdateFiles.h"
#include "WebState.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testpeers {

// One request as it arrived.
struct WebRequest {
    int connection = 0;       // connections are numbered from 1
    std::string method;       // "GET", "POST"
    std::string target;       // as sent, query included
    std::string path;         // the target's path without the query, percent-decoded, without leading "/"
    std::string query;        // raw
    std::string content_type;
    std::string body;         // raw bytes
    // Query and body fields, percent-decoded ("+" as blank); a later field of the same name wins.
    std::map<std::string, std::string> form() const;
};

struct WebScript {
    enum Kind { Status, Delay, Cut, Garbage, Silent };
    Kind kind = Status;
    int status = 200;
    std::string body;  // Status: the reply body (the state's answer when empty)
    int delay_ms = 0;
    static WebScript reply(int status, std::string body = {}) { return {Status, status, std::move(body), 0}; }
    // The state's answer after the pause.
    static WebScript delay(int ms) { return {Delay, 200, {}, ms}; }
    // The header and half of the body, then the connection closes.
    static WebScript cut() { return {Cut, 200, {}, 0}; }
    // Bytes that are not HTTP, then the connection closes.
    static WebScript garbage() { return {Garbage, 200, {}, 0}; }
    // No answer until the client gives up.
    static WebScript silent() { return {Silent, 200, {}, 0}; }
};

// "ab/cd/" and "/ab/cd" name the same route "ab/cd".
std::string route_of(const std::string& path);
std::map<std::string, std::string> parse_form(const std::string& text);

class WebPeer {
public:
    // port 0: the system chooses one.
    explicit WebPeer(std::string address = "127.0.0.1", unsigned short port = 0);
    ~WebPeer();
    WebPeer(const WebPeer&) = delete;
    WebPeer& operator=(const WebPeer&) = delete;

    bool start(std::string* error = nullptr);
    void stop();
    unsigned short port() const { return port_; }
    // "http://<address>:<port>/"
    std::string base_url() const;

    WebState& state() { return state_; }
    // Update packages and signatures served by plain GETs (see UpdateFiles).
    UpdateFiles& updates() { return updates_; }

    // The next request of that route gets this treatment (first in, first out).
    void script(const std::string& path, WebScript action);

    // Called with each request on its handler thread after it is recorded and before it is answered (so an
    // account the request creates exists by the time the client has the reply).
    void set_observer(std::function<void(const WebRequest&)> observer);

    std::vector<WebRequest> received() const;
    std::vector<WebRequest> received(const std::string& path) const;
    // Waits until at least count requests of the route (all routes when empty) have arrived.
    bool wait_for_requests(std::size_t count, const std::string& path = {}, int timeout_ms = 5000) const;
    void clear();

private:
    void accept_loop();
    void serve(int socket, int connection);
    bool next_script(const std::string& route, WebScript& action);
    bool pause(int ms);
    void hold_until_closed(int socket);

    std::string address_;
    unsigned short port_;
    WebState state_;
    UpdateFiles updates_;
    std::atomic<bool> running_{false};
    int listener_ = -1;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::deque<WebScript>> scripts_;
    std::function<void(const WebRequest&)> observer_;
    std::vector<WebRequest> received_;
    std::set<int> open_sockets_;
    std::vector<std::thread> handlers_;
    int next_connection_ = 0;
};

} // namespace testpeers
