#pragma once
// The sender of share-discussion lines: from login to logout its thread takes the queued lines one by one,
// makes sure the room-chat client is in the line's room, and sends the line there. When it has to open a room
// nobody is in yet, it first tells the share's members: those connected to the room server are invited, the
// others get an "addshareroom" message through the call server.
//
// stop only asks the thread to end and drops the lines still queued. The next start waits for nothing: a
// stopped thread still inside a send ends by itself, sends nothing more and touches neither the queue nor a
// later start's state, and it is joined once it has ended (or when the sender goes).

#include "core/records/dk_Chitchat_MSG.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChatRoomClient;
class ShareFile;
class RoomShares;

class VL_NetShare_Chitchat_Manage {
public:
    struct Services {
        // The room-chat client; null while nobody is signed in (never made after logout).
        std::function<std::shared_ptr<ChatRoomClient>()> room_client;
        std::function<RoomShares*()> registry;
        // Replaces the share's grants by the server's list; false when that failed.
        std::function<bool(ShareFile&)> load_followers;
        // The client-instance id of the account as the user cache knows it; empty when never seen online.
        std::function<std::string(const std::string& account)> instance_of;
        std::function<int(const std::string& account, const std::string& instance_id, const std::string& text)>
            send_message_to_mac;
        std::function<void(const std::string&)> trace;
        // A line the chat-room server did not acknowledge (any thread); it is not sent again by itself.
        std::function<void(const dk_Chitchat_MSG&)> on_failed;
        int idle_ms = 2000;
        int member_wait_tries = 10;
        int member_wait_ms = 500;
        static Services program();
    };

    static VL_NetShare_Chitchat_Manage* instance();
    explicit VL_NetShare_Chitchat_Manage(Services services);
    ~VL_NetShare_Chitchat_Manage();

    void start(const std::string& account, const std::string& instance_id);
    void stop();
    void queue_discussion_message(const dk_Chitchat_MSG& message);
    bool announce_room(const std::string& room, const std::vector<std::string>& members);
    // Whether the thread of the last start has not ended yet (a stopped one ends at its next look).
    bool running() const;

private:
    // One start's thread and its flags: the stop request, and the end the thread reports.
    struct Run {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    };
    void thread_send(std::shared_ptr<std::atomic<bool>> stop_requested, std::string instance_id);
    // The next queued line, unless this run was asked to stop.
    bool take_next(const std::atomic<bool>& stop_requested, dk_Chitchat_MSG& out);
    // Whether the server acknowledged the line.
    bool send_one(const dk_Chitchat_MSG& message, const std::string& instance_id);
    void trace(const std::string& line) const;

    Services services_;
    std::mutex queue_lock_;
    std::condition_variable queue_changed_;
    std::list<dk_Chitchat_MSG> queue_;
    mutable std::mutex thread_mutex_; // the runs
    // The last start's run last; the earlier ones were asked to stop.
    std::list<Run> runs_;
};
