/*
 * Lines enter a queue from outside, and a worker thread takes them off the front, gets the client
 * into the line's room and sends the text. Each start adds a run with its own flags and asks the
 * earlier runs to stop, so runs can overlap while only the last goes on taking lines. Where both
 * mutexes are held, thread_mutex_ is taken before queue_lock_. The worker's own code takes only
 * queue_lock_, which lets start and the destructor join it while holding thread_mutex_.
 */
#include "messaging/rooms/VL_NetShare_Chitchat_Manage.h"

#include "TextSplit.h"
#include "core/records/NetShareFile.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/RoomShares.h"

#include <chrono>
#include <cstdio>

VL_NetShare_Chitchat_Manage* VL_NetShare_Chitchat_Manage::instance()
{
    static VL_NetShare_Chitchat_Manage sender(Services::program());
    return &sender;
}

VL_NetShare_Chitchat_Manage::VL_NetShare_Chitchat_Manage(Services services)
    : services_(std::move(services))
{
}

VL_NetShare_Chitchat_Manage::~VL_NetShare_Chitchat_Manage()
{
    // stop locks thread_mutex_ itself and that mutex is not recursive, so it has to return before
    // the lock below is taken. The joins then wait for a send still under way, because the threads
    // use this object's members.
    stop();
    std::lock_guard<std::mutex> lock(thread_mutex_);
    for (Run& run : runs_)
        if (run.thread.joinable())
            run.thread.join();
}

void VL_NetShare_Chitchat_Manage::trace(const std::string& line) const
{
    if (services_.trace)
        services_.trace(line);
}

void VL_NetShare_Chitchat_Manage::start(const std::string&, const std::string& instance_id)
{
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // Called at a sign-in on the GUI thread: an earlier run still inside a send is not waited for.
    {
        // Setting the flags under queue_lock_ closes two gaps: a worker cannot test its wait
        // condition and then miss the wake-up, and a stopped run cannot take a line queued after
        // this point. Lines already queued stay for the new run.
        std::lock_guard<std::mutex> queue(queue_lock_);
        for (Run& run : runs_)
            run.stop->store(true);
    }
    queue_changed_.notify_all();
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (it->ended->load()) {
            it->thread.join();
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
    runs_.emplace_back();
    Run& run = runs_.back();
    run.thread = std::thread([this, stop = run.stop, ended = run.ended, instance_id] {
        thread_send(stop, instance_id);
        ended->store(true);
    });
}

void VL_NetShare_Chitchat_Manage::stop()
{
    {
        std::lock_guard<std::mutex> hold(thread_mutex_);
        std::lock_guard<std::mutex> lock(queue_lock_);
        for (Run& run : runs_)
            run.stop->store(true);
        // The lines of the account that goes go with it.
        queue_.clear();
    }
    queue_changed_.notify_all();
}

bool VL_NetShare_Chitchat_Manage::running() const
{
    std::lock_guard<std::mutex> lock(thread_mutex_);
    return !runs_.empty() && !runs_.back().ended->load();
}

void VL_NetShare_Chitchat_Manage::queue_discussion_message(const dk_Chitchat_MSG& message)
{
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        queue_.push_back(message);
    }
    queue_changed_.notify_all();
}

bool VL_NetShare_Chitchat_Manage::take_next(const std::atomic<bool>& stop_requested, dk_Chitchat_MSG& out)
{
    std::lock_guard<std::mutex> lock(queue_lock_);
    if (stop_requested.load() || queue_.empty())
        return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void VL_NetShare_Chitchat_Manage::thread_send(std::shared_ptr<std::atomic<bool>> stop_requested,
                                              std::string instance_id)
{
    services_.room_client();
    for (;;) {
        if (stop_requested->load()) {
            trace("消息结束");
            return;
        }
        dk_Chitchat_MSG message;
        if (!take_next(*stop_requested, message)) {
            // An empty queue puts the thread to sleep until a line or a stop arrives, or idle_ms
            // has passed. The loop then starts over, so that the stop flag is looked at before the
            // queue.
            std::unique_lock<std::mutex> lock(queue_lock_);
            queue_changed_.wait_for(lock, std::chrono::milliseconds(services_.idle_ms),
                                    [&] { return stop_requested->load() || !queue_.empty(); });
            continue;
        }
        // No resend here: a line whose acknowledgement was lost would arrive twice. Its window shows it failed.
        if (!send_one(message, instance_id) && services_.on_failed)
            services_.on_failed(message);
    }
}

bool VL_NetShare_Chitchat_Manage::send_one(const dk_Chitchat_MSG& message, const std::string& instance_id)
{
    const auto client = services_.room_client();
    if (!client)
        return false;
    const std::string room = message.room_id();
    if (!client->is_room_entered(room)) {
        // A room that is already open needs only entering. Otherwise the client enters first, and
        // the share's members are called before the line goes out.
        if (client->askOneRoomOpen(room)) {
            client->enterRoom(room);
        } else {
            client->enterRoom(room);
            NetShareFile share(room);
            RoomShares* registry = services_.registry ? services_.registry() : nullptr;
            if (!registry || !registry->find_share_by_room(share))
                return false;
            if (share.permissions().empty()) {
                services_.load_followers(share);
            }
            std::vector<std::string> accounts;
            for (const auto& permission : share.permissions())
                accounts.push_back(permission.account());
            accounts.push_back(share.owner_email());
            std::vector<std::string> members;
            for (const auto& account : accounts) {
                // Accounts without a known instance cannot be addressed, and this client's own
                // instance has just entered, so both are left out. The result of announce_room is
                // not used: the line is sent even if nobody came in time.
                const std::string instance = services_.instance_of(account);
                if (!instance.empty() && instance != instance_id)
                    members.push_back(account + "|" + instance);
            }
            announce_room(room, members);
        }
    }
    const bool sent = client->sendChatMsg(room, message.text());
    trace(sent ? "发送消息--=成功" : "发送消息--=失败");
    return sent;
}

bool VL_NetShare_Chitchat_Manage::announce_room(const std::string& room, const std::vector<std::string>& members)
{
    if (members.empty())
        return false;
    const auto client = services_.room_client();
    if (!client)
        return false;
    std::string joined;
    for (const auto& member : members)
        joined += (joined.empty() ? "" : ",") + member;
    const std::string reply = client->searchPeer(joined);
    // For room r5, the reply "ann|A|1,1#bob|B|2,0" invites ann|A|1 directly, while bob gets
    // "addshareroom,r5" at instance "B|2". The second way needs an instance id that itself
    // contains a '|'; a member with fewer parts is passed over.
    for (const auto& item : split_list(reply, '#')) {
        const auto fields = split_list(item, ',');
        if (fields.size() < 2)
            continue;
        if (fields[1] == "1") {
            client->vl_invitePeer(fields[0], room);
            continue;
        }
        const auto parts = split_list(fields[0], '|');
        if (parts.size() >= 3)
            services_.send_message_to_mac(parts[0], parts[1] + "|" + parts[2], "addshareroom," + room);
    }
    std::vector<std::string> keys;
    for (const auto& member : members)
        keys.push_back(member + "," + room);
    // Each try sleeps first and then asks, so the defaults give up after 10 times 500 ms, about 5
    // seconds. The calling thread is held for that time.
    for (int i = 0; i < services_.member_wait_tries; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(services_.member_wait_ms));
        if (client->all_members_present(keys))
            return true;
    }
    return false;
}
