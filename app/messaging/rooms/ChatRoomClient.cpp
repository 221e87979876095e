/*
 * Keeps one shared chat-room client for the process and turns its network traffic into plain
 * calls. Calls that need the server first pass ensure_connected, which reconnects when connected_
 * is false and enters the rooms held in rooms_ again. A question goes out with a numbered id, and
 * its caller sleeps on reply_arrived_ until on_request_result, on the loop thread, stores the
 * reply under that id. The push handlers keep members_ current, hand chat lines to the windows and
 * the registry, follow invites, or clear connected_. Replies, rooms, members and the id counter
 * have separate mutexes, and ended_ stops later connects.
 */
#include "messaging/rooms/ChatRoomClient.h"

#include "core/facade/WireText.h"
#include "messaging/rooms/RoomLineSink.h"
#include "messaging/rooms/RoomShares.h"

#include <chrono>
#include <cstdio>

namespace {

// Guards both the_instance and test_environment.
std::mutex instance_mutex;
std::shared_ptr<ChatRoomClient> the_instance;
std::function<bool(ChatRoomClient::Environment&)> test_environment;

struct CallTexts {
    const char* lost;
    const char* failed;
    const char* succeeded;
};

// Looks up the three trace lines of a call. The key must be in the table: at() throws
// std::out_of_range for an unknown name, so a new caller of ensure_connected needs an entry here
// too.
CallTexts texts_of(const std::string& call)
{
    static const std::map<std::string, CallTexts> table = {
        {"enterRoom", {"enterRoom断线了", "enterRoom重连失败", "enterRoom重连成功"}},
        {"sendChatMsg", {"sendChatMsg断线了", "sendChatMsg重连失败", "sendChatMsg重连成功"}},
        {"searchPeer", {"searchPeer断线了", "searchPeer重连失败", "searchPeer重连成功"}},
        {"askOneRoomOpen", {"askOneRoomOpen断线了", "askOneRoomOpen重连失败", "askOneRoomOpen重连成功"}},
        {"askRoomOpen", {"askRoomOpen断线了", "askRoomOpen重连失败", "askRoomOpen重连成功"}},
        {"vl_invitePeer", {"vl_invitePeer断线了", "vl_invitePeer重连失败", "vl_invitePeer重连成功"}},
    };
    return table.at(call);
}

void trace_to_stdout(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line so that the trace is visible at once even when stdout is a pipe or a file.
    std::fflush(stdout);
}

} // namespace

// Returns the shared client, building it on the first call. The client is stored before it
// connects, so a second thread may receive it while the handshake still runs; that thread's first
// server call then waits on connect_mutex_. A failed connect still returns the client, and a later
// call tries again through ensure_connected.
std::shared_ptr<ChatRoomClient> ChatRoomClient::instance()
{
    std::shared_ptr<ChatRoomClient> client;
    {
        std::lock_guard<std::mutex> lock(instance_mutex);
        if (the_instance)
            return the_instance;
        Environment environment;
        // The test function runs with instance_mutex held, so it must not call instance() or
        // exists() itself.
        const bool made = test_environment ? test_environment(environment) : Environment::program(environment);
        if (!made)
            return nullptr;
        the_instance = std::make_shared<ChatRoomClient>(std::move(environment));
        client = the_instance;
    }
    // The first connect runs in the caller's thread, outside the getter's lock.
    if (client->connect())
        client->trace("初始化成功");
    return client;
}

bool ChatRoomClient::exists()
{
    std::lock_guard<std::mutex> lock(instance_mutex);
    return the_instance != nullptr;
}

// Takes the client out of the_instance under the lock and shuts it down outside it. A later
// instance() builds a fresh client, while threads that still hold the old one keep a valid but
// ended object.
void ChatRoomClient::destroy_instance()
{
    std::shared_ptr<ChatRoomClient> ending;
    {
        std::lock_guard<std::mutex> lock(instance_mutex);
        ending = std::move(the_instance);
    }
    if (ending) {
        // Set before the close: otherwise a call that finds the link down could reconnect the
        // client right after its logout.
        ending->ended_ = true;
        ending->close_connection();
    }
}

// Only read while no instance exists, so it has to be set before instance() or after
// destroy_instance(). An empty function brings back Environment::program.
void ChatRoomClient::set_environment_for_tests(std::function<bool(Environment&)> make)
{
    std::lock_guard<std::mutex> lock(instance_mutex);
    test_environment = std::move(make);
}

ChatRoomClient::ChatRoomClient(Environment environment)
    : env_(std::move(environment))
{
    // The default has to be in place before the link is built, because the link receives its own
    // copy of the trace function and calls it without a check.
    if (!env_.trace)
        env_.trace = trace_to_stdout;
    // The handlers capture this as a raw pointer, so the link must not outlive the client.
    ChatRoomHandlers handlers;
    handlers.on_request_result = [this](int status, const std::string& text) { on_request_result(status, text); };
    handlers.on_chat = [this](int status, const std::string& text) { on_chat(status, text); };
    handlers.on_add = [this](int status, const std::string& text) { on_add(status, text); };
    handlers.on_leave = [this](int status, const std::string& text) { on_leave(status, text); };
    handlers.on_invite = [this](int status, const std::string& text) { on_invite(status, text); };
    handlers.on_disconnect = [this](int state, const std::string& text) { on_disconnect(state, text); };
    link_ = std::make_unique<ChatRoomLink>(env_.account, env_.instance_id, env_.endpoint, std::move(handlers),
                                           env_.trace, env_.pomelo);
}

ChatRoomClient::~ChatRoomClient()
{
    // The link goes first, while the mutexes and maps are still alive. By default the members
    // declared after link_ would be destroyed before it, and a handler still running on the loop
    // thread would use them after their end.
    link_.reset();
}

void ChatRoomClient::trace(const std::string& line) const { env_.trace(line); }

// Returns 1 when the link is up and 0 otherwise. The mutex stays held during the handshake, so a
// second caller waits, then finds connected_ set and returns 1 without opening another connection.
int ChatRoomClient::connect()
{
    std::lock_guard<std::mutex> lock(connect_mutex_);
    if (ended_)
        return 0;
    if (connected_)
        return 1;
    const int result = link_->connect_with_fallback();
    connected_ = result == 1;
    return result;
}

// Connects and then replays the remembered rooms, waiting up to reply_wait_ms for each. A room
// without an answer is only traced: it stays in rooms_ and the result is still 1.
int ChatRoomClient::reconnect()
{
    const int result = connect();
    if (!result)
        return 0;
    trace("重连——初始化成功");
    // The rooms are entered again before the call that reconnected asks anything: an ask answered before
    // the enter would report an open room closed (and the room would be announced a second time).
    for (const auto& room : entered_rooms()) {
        if (!link_->request_enter_and_wait(room, env_.reply_wait_ms))
            trace("重连后进入房间无应答:" + room);
    }
    return result;
}

// Returns at once while connected_ is set. Otherwise it traces the loss, tries one reconnect in
// the caller's thread and traces the outcome; an ended client gives false without any trace.
bool ChatRoomClient::ensure_connected(const char* call)
{
    if (connected_)
        return true;
    if (ended_)
        return false;
    const CallTexts texts = texts_of(call);
    trace(texts.lost);
    // A handler on the loop thread cannot wait for a handshake that the same thread must read.
    if (link_->on_loop_thread() || !reconnect()) {
        trace(texts.failed);
        return false;
    }
    trace(texts.succeeded);
    return true;
}

// Asks to enter a room without waiting for the answer. Returns false both when the link is down
// and when the room is already remembered.
bool ChatRoomClient::enterRoom(const std::string& room)
{
    trace("进入房间号" + room);
    if (!ensure_connected("enterRoom"))
        return false;
    // Checked after ensure_connected on purpose: a reconnect has just entered the remembered
    // rooms, so a known room must not be requested a second time.
    if (is_room_entered(room)) {
        trace("已经加入房间了(roomId);" + room);
        return false;
    }
    trace("enterRoom(roomId);" + room);
    link_->request_enter(room);
    // Remembered without an acknowledgement, so the next reconnect enters the room again even if
    // this request got no answer.
    remember_room(room);
    return true;
}

// Does not reconnect: without a usable connection the request is dropped. The room is forgotten
// either way, so a later reconnect will not enter it again.
int ChatRoomClient::leaveRoom(const std::string& room)
{
    link_->request_leave(room);
    forget_room(room);
    return 1;
}

// Gives the same text that sendChatMsg would send, but does not tell the caller whether it was
// cut.
std::string ChatRoomClient::chat_wire_text(const std::string& local_text)
{
    bool whole = true;
    return wire_text_bounded(local_text, kChatTextLimit, &whole);
}

bool ChatRoomClient::sendChatMsg(const std::string& room, const std::string& local_text)
{
    bool whole = true;
    const std::string utf8 = wire_text_bounded(local_text, kChatTextLimit, &whole);
    // An empty result counts as a failed conversion only when the input had text; an empty input
    // passes on. The check comes before ensure_connected, so text that cannot be sent never
    // triggers a reconnect.
    if (utf8.empty() && !local_text.empty()) {
        trace("sendChatMsg: the text cannot be converted; nothing sent");
        return false;
    }
    if (!whole)
        trace("sendChatMsg: the text was cut to " + std::to_string(kChatTextLimit) + " bytes");
    if (!ensure_connected("sendChatMsg"))
        return false;
    // Sent only once the server acknowledged it: a server gone silent before the heartbeat noticed takes
    // the line and answers nothing.
    if (!link_->request_send_all(room, utf8, env_.reply_wait_ms)) {
        trace("sendChatMsg: the server did not acknowledge the line");
        return false;
    }
    return true;
}

// Sends one question and sleeps until its reply is stored or reply_wait_ms runs out, which gives
// an empty string. The id is put before the argument: with id 10000 and argument "42" the request
// carries "10000,42", and the reply is looked up under "10000".
std::string ChatRoomClient::ask_and_wait(bool search, const std::string& argument)
{
    const std::string id = std::to_string(next_request_id());
    const std::string rid = id + "," + argument;
    if (search) {
        trace("查询userid是否在线：" + rid);
        link_->request_searchPeer(rid);
    } else {
        link_->request_ask(rid);
    }
    RoomRequestReply reply;
    std::unique_lock<std::mutex> lock(reply_mutex_);
    // The predicate is tested before the first sleep, so a reply stored between the request and
    // this line is not missed. It also sends a caller back to sleep when the wake-up was for
    // someone else's id.
    const bool came = reply_arrived_.wait_for(lock, std::chrono::milliseconds(env_.reply_wait_ms),
                                              [&] { return replies_.count(id) != 0; });
    if (!came)
        return {};
    reply = replies_[id];
    replies_.erase(id);
    return reply.value;
}

std::string ChatRoomClient::searchPeer(const std::string& users)
{
    if (!ensure_connected("searchPeer"))
        return {};
    return ask_and_wait(true, users);
}

std::string ChatRoomClient::askRoomOpen(const std::string& rooms)
{
    if (!ensure_connected("askRoomOpen"))
        return {};
    return ask_and_wait(false, rooms);
}

// Compares whole items of the answer with the room, so room "4" does not match an open room "42".
// False also covers an empty room, a dead link and a timeout.
bool ChatRoomClient::askOneRoomOpen(const std::string& room)
{
    if (room.empty())
        return false;
    if (!ensure_connected("askOneRoomOpen"))
        return false;
    const std::string answer = ask_and_wait(false, room);
    if (answer.empty())
        return false;
    for (const auto& open : open_items(answer))
        if (open == room)
            return true;
    return false;
}

// 1 means the invite was handed to the link, not that the server or the user answered it.
int ChatRoomClient::vl_invitePeer(const std::string& user, const std::string& room)
{
    if (!ensure_connected("vl_invitePeer"))
        return 0;
    link_->request_invite(user, room);
    return 1;
}

// Leaves rooms_ as it is. Unless ended_ is set, the next call that needs the server connects again
// and enters those rooms.
void ChatRoomClient::close_connection()
{
    trace("手动关闭连接");
    // Whoever clears the flag closes; no lock is held over the logout and its pause.
    if (connected_.exchange(false))
        link_->disconnect_server(env_.logout_pause_ms);
    else
        link_->close_client();
}

// Tries every room and ignores the single results, so 1 does not mean that all were entered.
int ChatRoomClient::enter_rooms(const std::vector<std::string>& rooms)
{
    for (const auto& room : rooms)
        enterRoom(room);
    return 1;
}

bool ChatRoomClient::remember_room(const std::string& room)
{
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(room_mutex_);
        trace("roomid上锁");
        // Keeps each room once, so a reconnect sends one enter per room. The trace above runs with
        // room_mutex_ held, so a trace function must not call the room methods.
        if (std::find(rooms_.begin(), rooms_.end(), room) == rooms_.end()) {
            rooms_.push_back(room);
            added = true;
        }
    }
    trace("roomid解锁");
    return added;
}

bool ChatRoomClient::forget_room(const std::string& room)
{
    trace("删除一个roomid");
    std::lock_guard<std::mutex> lock(room_mutex_);
    const auto found = std::find(rooms_.begin(), rooms_.end(), room);
    if (found == rooms_.end())
        return false;
    rooms_.erase(found);
    return true;
}

bool ChatRoomClient::is_room_entered(const std::string& room)
{
    std::lock_guard<std::mutex> lock(room_mutex_);
    return std::find(rooms_.begin(), rooms_.end(), room) != rooms_.end();
}

// Returns a copy, so reconnect can wait for the server room by room without holding room_mutex_.
std::vector<std::string> ChatRoomClient::entered_rooms()
{
    std::lock_guard<std::mutex> lock(room_mutex_);
    return {rooms_.begin(), rooms_.end()};
}

// Hands out 10000, 10001 and so on; the lock gives concurrent askers different ids, which keeps
// their replies apart.
int ChatRoomClient::next_request_id()
{
    std::lock_guard<std::mutex> lock(counter_mutex_);
    return counter_++;
}

void ChatRoomClient::store_result(const RoomRequestReply& reply)
{
    {
        std::lock_guard<std::mutex> lock(reply_mutex_);
        // Replies nobody took are few (one per timed-out question); bound them anyway.
        if (replies_.size() >= 1000)
            replies_.erase(replies_.begin());
        // emplace keeps the first reply when the same id arrives twice.
        replies_.emplace(reply.id, reply);
    }
    // All sleepers are woken because they share one condition variable, each waiting for its own
    // id.
    reply_arrived_.notify_all();
}

// Fetches a reply without waiting; out is untouched when the id is not there.
bool ChatRoomClient::take_result(const std::string& id, RoomRequestReply& out)
{
    std::lock_guard<std::mutex> lock(reply_mutex_);
    const auto found = replies_.find(id);
    if (found == replies_.end())
        return false;
    out = found->second;
    replies_.erase(found);
    return true;
}

bool ChatRoomClient::add_member(const std::string& user, const std::string& room)
{
    std::lock_guard<std::mutex> lock(member_mutex_);
    // The key joins user and room, so "anna" in rooms 7 and 8 gives "anna,7" and "anna,8".
    // has_member and all_members_present expect keys in this form.
    return members_.emplace(user + "," + room, room).second;
}

bool ChatRoomClient::remove_member(const std::string& user, const std::string& room)
{
    std::lock_guard<std::mutex> lock(member_mutex_);
    return members_.erase(user + "," + room) != 0;
}

bool ChatRoomClient::has_member(const std::string& key)
{
    std::lock_guard<std::mutex> lock(member_mutex_);
    return members_.count(key) != 0;
}

// Checks all keys under one lock, so joins and leaves cannot change the set halfway. An empty list
// gives true.
bool ChatRoomClient::all_members_present(const std::vector<std::string>& keys)
{
    std::lock_guard<std::mutex> lock(member_mutex_);
    for (const auto& key : keys)
        if (!members_.count(key))
            return false;
    return true;
}

void ChatRoomClient::on_request_result(int, const std::string& text)
{
    const RoomRequestReply reply = parse_room_reply(text);
    // Only these two types have a caller waiting in ask_and_wait; other replies are just traced.
    if (reply.type == "askResults" || reply.type == "searchPeer")
        store_result(reply);
    trace("CCallBack请求消息==repstr:" + text);
}

void ChatRoomClient::on_chat(int, const std::string& text)
{
    trace("CCallBack聊天消息==repstr:" + text);
    const Chats_Message_Date line = parse_room_line(text);
    // Lines from this client's own instance are not shown again, but they are still counted below.
    // Another sender's line goes to an open window first; only if none takes it, and the room's
    // discussion flag is positive, is the share looked up and a discussion opened.
    if (line.sender_instance_id != env_.instance_id && env_.lines) {
        if (!env_.lines->deliver_to_open_window(line) && env_.registry
            && env_.registry->discussion_flag_of(line.rid) > 0) {
            NetShareFile share(line.rid);
            if (env_.registry->find_share_by_room(share))
                env_.lines->open_discussion_with_message(share, line);
        }
    }
    if (env_.registry)
        env_.registry->count_room_message(line.rid);
}

void ChatRoomClient::on_add(int, const std::string& text)
{
    trace("CCallBack加入房间消息==repstr:" + text);
    const RoomMemberEvent event = parse_member_event(text);
    add_member(event.user, event.rid);
}

void ChatRoomClient::on_leave(int status, const std::string& text)
{
    trace("CCallBack离开房间消息==(status:" + std::to_string(status) + "repstr:" + text);
    const RoomMemberEvent event = parse_member_event(text);
    remove_member(event.user, event.rid);
}

void ChatRoomClient::on_invite(int, const std::string& text)
{
    trace("CCallBack::invite消息repstr:" + text);
    const RoomInviteEvent event = parse_invite_event(text);
    // Runs on the loop thread, where enterRoom can send its request but cannot reconnect. Invites
    // for another user name, or for rooms without a positive discussion flag, are ignored.
    if (event.target == link_->user_name() && env_.registry && env_.registry->discussion_flag_of(event.rid) > 0)
        enterRoom(event.rid);
}

void ChatRoomClient::on_disconnect(int state, const std::string& text)
{
    trace("CCallBack——关闭消息==(status:" + std::to_string(state) + "repstr:" + text);
    // Only the flag changes here; rooms_ is kept, so that the next reconnect can enter the rooms
    // again.
    connected_ = false;
}
