#pragma once
// The process-wide client of the chat-room server. It reconnects before a call that needs the server when the
// link has dropped and then enters its rooms again, turns the two questions (open rooms, online users) into
// calls that wait for their reply (bounded), keeps the room members the server announces, and delivers room
// lines to the discussion windows and the share-room registry. Nothing reconnects on its own.
//
// The identity is always the signed-in user's (account and client-instance id of the own record), whichever
// caller comes first; while nobody is signed in there is no client. No lock is held across network I/O except
// the connect lock, whose only job is to let one connect run at a time.

#include "messaging/rooms/ChatRoomLink.h"
#include "messaging/rooms/ChatRoomRecords.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class RoomLineSink;
class RoomShares;

class ChatRoomClient {
public:
    static constexpr int kFirstRequestId = 10000;
    static constexpr std::size_t kChatTextLimit = 1024;

    struct Environment {
        std::string account;
        std::string instance_id;
        ChatRoomEndpoint endpoint;
        ChatRoomLink::Trace trace;      // one line each; default: standard output
        RoomLineSink* lines = nullptr;  // discussion windows
        RoomShares* registry = nullptr;  // the shares of the rooms
        int reply_wait_ms = 3000;
        int logout_pause_ms = 300;
        PomeloClient::Options pomelo;
        // The signed-in user of the program's network manager and the configured server; false (and no
        // client) while nobody is signed in.
        static bool program(Environment& out);
    };

    // The process's client, made and connected on first use from the signed-in identity; null while nobody
    // is signed in.
    static std::shared_ptr<ChatRoomClient> instance();
    static bool exists();
    // At logout, off the GUI thread: logs out, closes and ends the client and its threads. A thread that still
    // holds the client finds it ended: it never connects again.
    static void destroy_instance();
    // For tests: the environment the next instance() is made with, instead of the program's.
    static void set_environment_for_tests(std::function<bool(Environment&)> make);

    explicit ChatRoomClient(Environment environment);
    ~ChatRoomClient();
    ChatRoomClient(const ChatRoomClient&) = delete;
    ChatRoomClient& operator=(const ChatRoomClient&) = delete;

    const std::string& user_name() const { return link_->user_name(); }

    int connect();
    int reconnect();
    bool is_connected() const { return connected_.load(); }
    void set_disconnected() { connected_ = false; }

    bool enterRoom(const std::string& room);
    int leaveRoom(const std::string& room);
    bool sendChatMsg(const std::string& room, const std::string& local_text);
    std::string searchPeer(const std::string& users);
    bool askOneRoomOpen(const std::string& room);
    std::string askRoomOpen(const std::string& rooms);
    int vl_invitePeer(const std::string& user, const std::string& room);
    void close_connection();
    int enter_rooms(const std::vector<std::string>& rooms);

    bool remember_room(const std::string& room);
    bool forget_room(const std::string& room);
    bool is_room_entered(const std::string& room);
    std::vector<std::string> entered_rooms();
    int next_request_id();
    void store_result(const RoomRequestReply& reply);
    bool take_result(const std::string& id, RoomRequestReply& out);
    bool add_member(const std::string& user, const std::string& room);
    bool remove_member(const std::string& user, const std::string& room);
    bool has_member(const std::string& key);
    bool all_members_present(const std::vector<std::string>& keys);

    // Pomelo loop thread.
    void on_request_result(int status, const std::string& text);
    void on_chat(int status, const std::string& text);
    void on_add(int status, const std::string& text);
    void on_leave(int status, const std::string& text);
    void on_invite(int status, const std::string& text);
    void on_disconnect(int state, const std::string& text);

    // The chat text as it goes out: code page -> UTF-8, cut at a whole character to kChatTextLimit bytes;
    // empty when it cannot be converted.
    static std::string chat_wire_text(const std::string& local_text);

private:
    // The reconnect step of the public calls: true when the link is up (again).
    bool ensure_connected(const char* call);
    std::string ask_and_wait(bool search, const std::string& argument);
    void trace(const std::string& line) const;

    Environment env_;
    std::unique_ptr<ChatRoomLink> link_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> ended_{false}; // logged out: nothing connects again

    std::mutex reply_mutex_;
    std::condition_variable reply_arrived_;
    std::map<std::string, RoomRequestReply> replies_;
    std::mutex counter_mutex_;
    int counter_ = kFirstRequestId;
    std::mutex room_mutex_;
    std::list<std::string> rooms_;
    std::mutex member_mutex_;
    std::map<std::string, std::string> members_;
    std::mutex connect_mutex_;
};
