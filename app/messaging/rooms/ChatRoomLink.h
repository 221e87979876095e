#pragma once
// The connection part of the room-chat client: the identity, the chat-room server's address and the Pomelo
// client of the current connection, the request bodies of every route, and the hand-over of replies and
// pushes to the room-chat client's handlers (on the Pomelo loop thread).

#include "messaging/rooms/PomeloClient.h"

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct ChatRoomEndpoint {
    std::string host;
    std::vector<int> ports{3333, 9035};
    // "host", "host:port" or "host:port,port": the ports tried in order.
    static ChatRoomEndpoint parse(const std::string& text);
};

struct ChatRoomHandlers {
    // (status, text): 1 and the reply or push text; on_disconnect gets the Pomelo state and empty text.
    std::function<void(int, const std::string&)> on_request_result, on_chat, on_add, on_leave, on_invite,
        on_disconnect;
};

class ChatRoomLink {
public:
    using Trace = std::function<void(const std::string&)>;

    ChatRoomLink(std::string account, std::string instance_text, ChatRoomEndpoint endpoint,
                 ChatRoomHandlers handlers, Trace trace, PomeloClient::Options options = {});
    // Waits (bounded) for a running connect; the Pomelo client is ended with the link.
    ~ChatRoomLink();
    ChatRoomLink(const ChatRoomLink&) = delete;
    ChatRoomLink& operator=(const ChatRoomLink&) = delete;

    const std::string& account() const { return account_; }
    const std::string& instance_text() const { return instance_text_; }
    const std::string& user_name() const { return user_name_; }

    // 1 connected; 0 not, or another connect runs.
    int connect_with_fallback();
    int connect_server(int port);
    int parse_server_address(int port);
    // The Pomelo state of the current client; 1 when there is none.
    int client_state() const;
    bool on_loop_thread() const;

    // Sends or drops (no client, state 1 or 5) one request whose reply goes to on_request_result.
    void send_request(const std::string& route, const std::string& body);
    // As send_request; done (on the loop thread) learns whether the server answered (false: the connection
    // closed first). False when nothing was sent, and done is then never called.
    bool send_request_then(const std::string& route, const std::string& body, std::function<void(bool answered)> done);
    // Sends one request and waits at most wait_ms for the server's answer: whether it came. Never waits on the
    // loop thread (false there).
    bool request_and_wait(const std::string& route, const std::string& body, int wait_ms);
    bool request_enter_and_wait(const std::string& room, int wait_ms);
    int request_enter(const std::string& room);
    int request_leave(const std::string& room);
    int request_ask(const std::string& rid);
    int request_searchPeer(const std::string& rid);
    int request_invite(const std::string& user, const std::string& room);
    // A room line: true once the server acknowledged it within wait_ms.
    bool request_send_all(const std::string& room, const std::string& utf8_text, int wait_ms);
    int request_logOut();
    // logOut, the pause, then the client ends.
    void disconnect_server(int pause_ms);
    void close_client();

    // A JSON object of string values in the given order; a value that is not valid UTF-8 is left out with
    // its key. Printed as jansson prints with flags 0.
    static std::string body_json(const std::vector<std::pair<std::string, std::string>>& values);

private:
    std::shared_ptr<PomeloClient> current() const;

    const std::string account_;
    const std::string instance_text_;
    const std::string user_name_;
    const ChatRoomEndpoint endpoint_;
    const ChatRoomHandlers handlers_;
    const Trace trace_;
    const PomeloClient::Options options_;

    sockaddr_in address_{};
    mutable std::mutex client_mutex_; // guards client_ only; never held across network I/O
    std::shared_ptr<PomeloClient> client_;
    std::atomic<bool> connecting_{false};
    std::atomic<bool> closing_{false};
};
