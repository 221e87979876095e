/*
 * Holds the connection to the chat-room server and sends its requests. connect_with_fallback tries
 * the ports in order, and connect_server builds a fresh Pomelo client per attempt, registers the
 * listeners and stores the client in client_ once it is connected. Requests take a shared copy of
 * that pointer through current(), so a client replaced or closed meanwhile stays alive until they
 * are done. Replies and pushes come back through callbacks, and request_and_wait turns such a
 * callback into a bounded wait.
 */
#include "messaging/rooms/ChatRoomLink.h"

#include "TextSplit.h"

#include <arpa/inet.h>
#include <jansson.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Event names with their trace labels. connect_server maps the first three by name and treats
// whatever remains as an invite, so a further event needs its own branch there.
const char* const kListenTrace[][2] = {
    {"onChat", "client chat"},
    {"onAdd", "client add in room"},
    {"onLeave", "client leave room"},
    {"onInvite", "client invite room"},
};

} // namespace

// Splits at the last colon and keeps only whole numbers from 1 to 65535. "chat:80,x,70000" gives
// host "chat" and port 80; "chat" or "chat:x" keeps the default ports 3333 and 9035.
ChatRoomEndpoint ChatRoomEndpoint::parse(const std::string& text)
{
    ChatRoomEndpoint endpoint;
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        endpoint.host = text;
        return endpoint;
    }
    endpoint.host = text.substr(0, colon);
    std::vector<int> ports;
    for (const std::string& piece : split_text(std::string_view(text).substr(colon + 1), ',')) {
        char* end = nullptr;
        const long port = std::strtol(piece.c_str(), &end, 10);
        if (!piece.empty() && end && *end == '\0' && port > 0 && port < 65536)
            ports.push_back(static_cast<int>(port));
    }
    if (!ports.empty())
        endpoint.ports = ports;
    return endpoint;
}

// user_name_ is built from the members, not from the parameters, which have been moved from by
// then. This relies on account_ and instance_text_ being declared before it. Account "anna" and
// instance "7" give "anna|7".
ChatRoomLink::ChatRoomLink(std::string account, std::string instance_text, ChatRoomEndpoint endpoint,
                           ChatRoomHandlers handlers, Trace trace, PomeloClient::Options options)
    : account_(std::move(account))
    , instance_text_(std::move(instance_text))
    , user_name_(account_ + "|" + instance_text_)
    , endpoint_(std::move(endpoint))
    , handlers_(std::move(handlers))
    , trace_(std::move(trace))
    , options_(std::move(options))
{
}

ChatRoomLink::~ChatRoomLink()
{
    // Set first, so that a running connect_with_fallback fails on its remaining ports instead of
    // opening new connections. The wait below lasts at most 80 times 500 ms, or 40 seconds.
    closing_ = true;
    for (int i = 0; i < 80 && connecting_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::shared_ptr<PomeloClient> last;
    {
        std::lock_guard<std::mutex> lock(client_mutex_);
        // Moved out under the lock and released after it, so the client does not end while
        // client_mutex_ is held.
        last = std::move(client_);
    }
}

std::shared_ptr<PomeloClient> ChatRoomLink::current() const
{
    std::lock_guard<std::mutex> lock(client_mutex_);
    return client_;
}

// Without a client this reports Created, the same as for a client that has not started to connect.
int ChatRoomLink::client_state() const
{
    const auto client = current();
    return client ? client->state() : PomeloClient::Created;
}

bool ChatRoomLink::on_loop_thread() const
{
    const auto client = current();
    return client && client->on_loop_thread();
}

// Stops at the first port that connects: with 3333 and 9035, the second is tried only when the
// first fails. A call made while another runs returns 0 at once instead of waiting.
int ChatRoomLink::connect_with_fallback()
{
    if (connecting_.exchange(true))
        return 0;
    int result = 0;
    for (int port : endpoint_.ports) {
        result = connect_server(port);
        if (result)
            break;
    }
    connecting_ = false;
    return result;
}

// Resolves the host into address_ and returns 0 when that fails. The lookup blocks the calling
// thread.
int ChatRoomLink::parse_server_address(int port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    const std::string port_text = std::to_string(port);
    trace_("port:" + port_text);
    addrinfo* results = nullptr;
    if (getaddrinfo(endpoint_.host.c_str(), port_text.c_str(), &hints, &results) != 0 || !results) {
        trace_("Fail:incorrect server address");
        return 0;
    }
    // The hints ask for IPv4 only, so the result is a sockaddr_in and the copied size fits. Only
    // the first address found is used.
    std::memcpy(&address_, results->ai_addr, sizeof address_);
    freeaddrinfo(results);
    return 1;
}

// Makes one attempt on one port. On success the new client replaces the previous one; on failure
// the previous one is ended as well.
int ChatRoomLink::connect_server(int port)
{
    if (closing_ || !parse_server_address(port))
        return 0;
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address_.sin_addr, dotted, sizeof dotted);
    trace_(std::string("ServerIp:") + dotted);

    // A new client for each attempt, with its listeners registered before connect, so that a push
    // arriving right after the handshake already finds its handler.
    auto client = std::make_shared<PomeloClient>(options_);
    const auto trace = trace_;
    for (const auto& names : kListenTrace) {
        const std::string event = names[0];
        const std::string label = names[1];
        std::function<void(int, const std::string&)> handler;
        if (event == "onChat")
            handler = handlers_.on_chat;
        else if (event == "onAdd")
            handler = handlers_.on_add;
        else if (event == "onLeave")
            handler = handlers_.on_leave;
        else
            handler = handlers_.on_invite;
        // The listener holds a plain pointer because a shared one, stored inside the client it
        // points to, would keep that client alive for ever.
        PomeloClient* raw = client.get();
        client->on(event, [trace, handler, event, label, raw](const std::string& json) {
            if (json.empty())
                return;
            trace(label + ": " + std::to_string(raw->state()) + ".,event=" + event + ",data:" + json);
            if (handler)
                handler(1, json);
        });
    }
    PomeloClient* raw = client.get();
    const auto on_disconnect = handlers_.on_disconnect;
    client->on("disconnect", [on_disconnect, raw](const std::string&) {
        if (on_disconnect)
            on_disconnect(raw->state(), {});
    });

    sockaddr_in address = address_;
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (client->connect(address) != 0) {
        trace_("fail to connect server.");
        // The failed client is let go first, then close_client drops the one from an earlier
        // connection, so later requests find no client instead of an outdated one.
        client.reset();
        close_client();
        return 0;
    }
    // Declared outside the block so that the old client is released after client_mutex_ is free.
    std::shared_ptr<PomeloClient> previous;
    {
        std::lock_guard<std::mutex> lock(client_mutex_);
        previous = std::move(client_);
        client_ = std::move(client);
    }
    return 1;
}

void ChatRoomLink::send_request(const std::string& route, const std::string& body)
{
    send_request_then(route, body, nullptr);
}

// Sends a request on the current client and reports its outcome through done. The callback holds
// copies of the trace and the handler instead of this, so it does not reach into the link when it
// runs.
bool ChatRoomLink::send_request_then(const std::string& route, const std::string& body,
                                     std::function<void(bool answered)> done)
{
    const auto client = current();
    // A client that has not connected yet or is already closed takes no requests; the request is
    // dropped here, not queued.
    if (!client || client->state() == PomeloClient::Created || client->state() == PomeloClient::Closed)
        return false;
    const auto trace = trace_;
    const auto on_result = handlers_.on_request_result;
    if (client->request(route, body, [trace, on_result, done](int status, const std::string& json) {
            if (status == -1) {
                trace("Fail to send request to server.");
                if (done)
                    done(false);
                return;
            }
            // An empty reply with status 0 still counts as answered for done, but is not passed to
            // on_result. A status other than 0 and -1 gives done(false).
            if (status == 0 && !json.empty()) {
                trace("server response: " + json);
                if (on_result)
                    on_result(1, json);
            }
            if (done)
                done(status == 0);
        }) != 0) {
        trace("pomelo: the client is not connected; request to " + route + " refused");
        return false;
    }
    return true;
}

bool ChatRoomLink::request_and_wait(const std::string& route, const std::string& body, int wait_ms)
{
    // The reply is read on the loop thread: a caller there would wait for itself.
    if (on_loop_thread())
        return false;
    // Shared between the waiting caller and the callback. It lives on the heap because the caller
    // may time out and return first; a late callback then still writes to valid memory.
    struct Answer {
        std::mutex mutex;
        std::condition_variable came;
        int state = 0; // 0 waiting, 1 answered, -1 the connection closed first
    };
    const auto answer = std::make_shared<Answer>();
    const bool sent = send_request_then(route, body, [answer](bool answered) {
        {
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->state = answered ? 1 : -1;
        }
        answer->came.notify_all();
    });
    if (!sent)
        return false;
    std::unique_lock<std::mutex> lock(answer->mutex);
    // Waits on the state rather than on the signal alone, so an answer that came before this line
    // ends the wait at once. A state still 0 afterwards means the time ran out.
    answer->came.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return answer->state != 0; });
    if (answer->state == 0)
        trace_("no answer to " + route + " within " + std::to_string(wait_ms) + " ms");
    return answer->state == 1;
}

// Builds the body of a request. The pairs username "anna|7" and rid "42" give {"username":
// "anna|7", "rid": "42"}.
std::string ChatRoomLink::body_json(const std::vector<std::pair<std::string, std::string>>& values)
{
    json_t* root = json_object();
    for (const auto& entry : values) {
        json_t* value = json_stringn(entry.second.data(), entry.second.size());
        // json_stringn returns null for invalid UTF-8 but accepts an embedded zero byte, so that
        // case is tested separately. json_decref ignores null, so one branch serves both.
        if (!value || entry.second.find('\0') != std::string::npos) {
            json_decref(value);
            continue;
        }
        // The object takes over the reference to value, so it must not be released here again.
        json_object_set_new(root, entry.first.c_str(), value);
    }
    char* text = json_dumps(root, 0);
    json_decref(root);
    std::string out = text ? text : "{}";
    // json_dumps returns malloc'ed text that belongs to the caller; free accepts the null of a
    // failed dump.
    std::free(text);
    return out;
}

// Returns 1 even when the request was dropped, as do the other request calls that return int. Use
// request_enter_and_wait when the outcome matters.
int ChatRoomLink::request_enter(const std::string& room)
{
    send_request("connector.entryHandler.enter", body_json({{"username", user_name_}, {"rid", room}}));
    return 1;
}

int ChatRoomLink::request_leave(const std::string& room)
{
    send_request("connector.entryHandler.leave", body_json({{"username", user_name_}, {"rid", room}}));
    return 1;
}

int ChatRoomLink::request_logOut()
{
    send_request("connector.entryHandler.logOut", body_json({{"username", user_name_}, {"rid", ""}}));
    return 1;
}

// The rid field carries the request id as well as the rooms, such as "10000,42" from ask_and_wait.
int ChatRoomLink::request_ask(const std::string& rid)
{
    send_request("connector.entryHandler.ask", body_json({{"username", user_name_}, {"rid", rid}}));
    return 1;
}

int ChatRoomLink::request_searchPeer(const std::string& rid)
{
    send_request("connector.entryHandler.searchPeer", body_json({{"username", user_name_}, {"rid", rid}}));
    return 1;
}

int ChatRoomLink::request_invite(const std::string& user, const std::string& room)
{
    // Here username is the invited user, unlike in the other entryHandler requests, which send the
    // link's own name.
    send_request("connector.entryHandler.invite", body_json({{"username", user}, {"rid", room}}));
    return 1;
}

bool ChatRoomLink::request_send_all(const std::string& room, const std::string& utf8_text, int wait_ms)
{
    return request_and_wait("chat.chatHandler.send",
                            body_json({{"rid", room}, {"content", utf8_text}, {"from", user_name_}, {"target", "*"}}),
                            wait_ms);
}

// Sends the same body as request_enter but waits for the answer. It gives false on the loop
// thread, where nothing is sent.
bool ChatRoomLink::request_enter_and_wait(const std::string& room, int wait_ms)
{
    return request_and_wait("connector.entryHandler.enter", body_json({{"username", user_name_}, {"rid", room}}),
                            wait_ms);
}

void ChatRoomLink::disconnect_server(int pause_ms)
{
    request_logOut();
    // logOut is sent without waiting for its answer; the pause gives it time to leave before the
    // client is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    close_client();
}

void ChatRoomLink::close_client()
{
    // Once the destructor has begun, it alone takes client_ and ends it.
    if (closing_)
        return;
    std::shared_ptr<PomeloClient> ending;
    {
        std::lock_guard<std::mutex> lock(client_mutex_);
        // Only the pointer moves under the lock. The client ends when ending goes out of scope, or
        // later if another thread still holds a copy from current().
        ending = std::move(client_);
    }
}
