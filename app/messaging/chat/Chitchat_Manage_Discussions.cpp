// The manager's share-discussion half: the discussion windows by room id, the room lines handed to them, and
// the comment files of the shares.

#include "core/UserModelCache.h"
#include "core/facade/FacadeBuffers.h"
#include "core/facade/SYSTEM_DK.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/discussion/Father_Chat_From.h"
#include "messaging/discussion/Father_Chat_From_Left.h"
#include "messaging/discussion/ShareCommentFiles.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/RoomLineSink.h"
#include "qt/GbkCodec.h"

#include <QTimer>
#include <algorithm>
#include <thread>
#include <vector>

// Takes room lines on whatever thread calls it and hands them to the manager through its event
// queue, so window work happens on the manager's thread. Being nested, it can use the manager's
// private lock and room list.
class Chitchat_Manage::Lines : public RoomLineSink {
public:
    explicit Lines(Chitchat_Manage* manager)
        : manager_(manager)
    {
    }

    // Checks the list of room ids instead of the windows, so no widget is touched on the calling
    // thread. True means only that the room was listed at that moment: deliver_room_line looks
    // again and drops the line if the window has closed by then.
    bool deliver_to_open_window(const Chats_Message_Date& line) override
    {
        {
            std::lock_guard<std::mutex> hold(manager_->discussions_lock_);
            const auto& rooms = manager_->discussion_rooms_;
            if (line.rid.empty() || std::find(rooms.begin(), rooms.end(), line.rid) == rooms.end())
                return false;
        }
        // Posted after the lock is released, with the line captured by value, because the caller's
        // reference may be gone when the queue gets to it.
        QMetaObject::invokeMethod(manager_, [manager = manager_, line] { manager->deliver_room_line(line); },
                                  Qt::QueuedConnection);
        return true;
    }

    void open_discussion_with_message(const NetShareFile& share, const Chats_Message_Date& line) override
    {
        QMetaObject::invokeMethod(
            manager_, [manager = manager_, share, line] { manager->open_discussion_with_message(share, line); },
            Qt::QueuedConnection);
    }

private:
    Chitchat_Manage* manager_;
};

// Made on first use and owned by the manager, so the pointer handed out must not be kept longer
// than the manager lives.
RoomLineSink* Chitchat_Manage::room_line_sink()
{
    if (!lines_)
        lines_ = std::make_unique<Lines>(this);
    return lines_.get();
}

// A factory in the options takes precedence over the program's own services. The desktop is filled
// in from the options only when the chosen services bring none.
DiscussionServices Chitchat_Manage::discussion_services() const
{
    DiscussionServices services =
        options_.discussion_services ? options_.discussion_services() : DiscussionServices::program();
    if (services.desktop.isNull())
        services.desktop = options_.desktop;
    return services;
}

// The pointer is only compared, never followed, so asking about a window that has already been
// deleted is allowed.
bool Chitchat_Manage::listed_discussion(Father_Chat_From* window)
{
    std::lock_guard<std::mutex> hold(discussions_lock_);
    return std::find(discussions_.begin(), discussions_.end(), window) != discussions_.end();
}

// A copy lets the caller walk the windows without the lock, so closing one on the way can change
// the real list without breaking the loop.
std::list<Father_Chat_From*> Chitchat_Manage::discussion_windows_copy()
{
    std::lock_guard<std::mutex> hold(discussions_lock_);
    return discussions_;
}

Father_Chat_From* Chitchat_Manage::find_discussion_window(const std::string& room)
{
    // An empty id never matches, so windows that have no room yet are not mistaken for one
    // another.
    if (room.empty())
        return nullptr;
    std::lock_guard<std::mutex> hold(discussions_lock_);
    for (Father_Chat_From* window : discussions_)
        if (window->room_id() == room)
            return window;
    return nullptr;
}

void Chitchat_Manage::add_discussion_window(Father_Chat_From* window, bool hidden)
{
    {
        // Both lists change under one lock, so a room id is listed exactly while its window is.
        // The sink relies on this when it looks only at the ids.
        std::lock_guard<std::mutex> hold(discussions_lock_);
        discussions_.push_back(window);
        discussion_rooms_.push_back(window->room_id());
    }
    window->set_hidden_state(hidden);
    if (!hidden)
        window->show();
}

// Keeps to one window for a room: a second request brings the existing one forward and ends its
// hidden state. A share with an empty room key finds no match and gets a new window.
Father_Chat_From* Chitchat_Manage::open_discussion(const NetShareFile& share)
{
    if (Father_Chat_From* window = find_discussion_window(share.room_key())) {
        window->raise();
        window->show();
        window->activateWindow();
        window->set_hidden_state(false);
        return window;
    }
    auto* window = new Father_Chat_From(&share, discussion_services(), this);
    window->build_ui();
    add_discussion_window(window, false);
    // A share with comments opens on them: the count on its row would otherwise lead to an empty conversation.
    if (share.comment_count() > 0 && !window->records_shown())
        window->slot_change_reocrd();
    return window;
}

// Closes the windows whose share is no longer listed. With windows for rooms A and C and a list
// holding A and B, C is closed and left, and B is ignored because it has no window. Windows
// without a room id stay open.
void Chitchat_Manage::close_orphan_discussions(const std::list<NetShareFile>& listed)
{
    std::vector<std::string> left;
    for (Father_Chat_From* window : discussion_windows_copy()) {
        const std::string room = window->room_id();
        if (room.empty())
            continue;
        const bool still_listed = std::any_of(listed.begin(), listed.end(),
                                              [&room](const NetShareFile& share) { return share.room_key() == room; });
        if (still_listed)
            continue;
        left.push_back(room);
        window->close_window();
    }
    if (left.empty())
        return;
    // Reaching the room server may mean signing in to it: not on the GUI thread.
    std::thread([services = discussion_services(), left] {
        // The thread works on its own copies of the services and ids, since the windows may be
        // deleted before it runs. Without a client the rooms are simply not left.
        std::shared_ptr<ChatRoomClient> client = services.room_client ? services.room_client() : nullptr;
        if (!client)
            return;
        for (const std::string& room : left)
            client->leaveRoom(room);
    }).detach();
}

// The new window stays hidden and is announced by an unread entry. show_discussion_window later
// reveals it and takes the entry away.
void Chitchat_Manage::open_discussion_with_message(const NetShareFile& share, const Chats_Message_Date& line)
{
    // A second line may have opened the window meanwhile.
    if (Father_Chat_From* open = find_discussion_window(share.room_key())) {
        open->on_room_message(line);
        return;
    }
    auto* window = new Father_Chat_From(&share, discussion_services(), this);
    window->build_ui();
    add_discussion_window(window, true);
    UnreadEntry entry;
    entry.kind = 1;
    entry.discussion_window = window;
    entry.title = window->share_name();
    entry.picture = window->window_icon();
    {
        std::lock_guard<std::mutex> hold(unread_lock_);
        unread_.push_back(entry);
        // Called with unread_lock_ held, here and in the two places below. The lock is not
        // recursive, so update_blink_icon must not take it itself.
        update_blink_icon();
    }
    window->on_room_message(line);
}

void Chitchat_Manage::deliver_room_line(const Chats_Message_Date& line)
{
    // Closed since the line was handed over: the line has nowhere to go.
    if (Father_Chat_From* window = find_discussion_window(line.rid))
        window->on_room_message(line);
}

void Chitchat_Manage::show_discussion_window(Father_Chat_From* window)
{
    // The pointer may come from an entry whose window has since closed, so it is checked against
    // the list before anything is called on it.
    if (!listed_discussion(window))
        return;
    window->show();
    window->set_hidden_state(false);
    window->clear_unread();
    {
        std::lock_guard<std::mutex> hold(unread_lock_);
        unread_.remove_if([window](const UnreadEntry& entry) { return entry.discussion_window == window; });
        update_blink_icon();
    }
    refresh_unread_popup();
}

// Takes the window off the lists at once, so no further line finds it, but deletes it only after a
// delay. A second call for the same window finds nothing listed and returns, so only one deletion
// is scheduled.
void Chitchat_Manage::close_discussion_later(Father_Chat_From* window)
{
    {
        std::lock_guard<std::mutex> hold(discussions_lock_);
        auto it = std::find(discussions_.begin(), discussions_.end(), window);
        if (it == discussions_.end())
            return;
        discussions_.erase(it);
        // Only one matching id is removed. If two windows carried the same id, the other would
        // keep its own entry.
        auto room = std::find(discussion_rooms_.begin(), discussion_rooms_.end(), window->room_id());
        if (room != discussion_rooms_.end())
            discussion_rooms_.erase(room);
    }
    // An unread entry must not outlive its window.
    {
        std::lock_guard<std::mutex> hold(unread_lock_);
        unread_.remove_if([window](const UnreadEntry& entry) { return entry.discussion_window == window; });
        update_blink_icon();
    }
    refresh_unread_popup();
    closing_.push_back(window);
    // Tied to the manager, so the timer does nothing once the manager is gone. deleteLater then
    // waits for the event loop, letting any handler of the window finish first.
    QTimer::singleShot(kDiscussionDeleteDelayMs, this, [this, window] {
        closing_.remove(window);
        window->deleteLater();
    });
}

// ---- comment files ----

bool Chitchat_Manage::read_share_comments(std::list<Share_Comment_Data>& list, const std::string& share_id,
                                          int* highest)
{
    return share_comments::read(share_comments::file_path(share_id), list, highest);
}

bool Chitchat_Manage::fetch_share_comments(std::list<Share_Comment_Data>& list, const std::string& owner_email,
                                           const std::string& share_id, int a, int b, int c, int d)
{
    std::string reply;
    // Both ids are cut to 1024 bytes, so 1500 bytes become 1024 and shorter ones pass unchanged.
    // Any result but 0 counts as failure, and the reply is then not parsed.
    const int result = options_.share_comments(owner_email.substr(0, 1024), share_id.substr(0, 1024), a, b, c, d,
                                               reply);
    if (result != 0)
        return false;
    return share_comments::parse_reply(reply, list, options_.nickname_of);
}

bool Chitchat_Manage::write_share_comments(const std::list<Share_Comment_Data>& list, const std::string& share_id)
{
    return share_comments::write(share_comments::file_path(share_id), list);
}

// The message is copied and posted to the manager's thread, where the window is looked up afresh.
// If it has closed, the failure is not shown. The text is GBK and is converted before display.
void Chitchat_Manage::room_line_failed(const dk_Chitchat_MSG& message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            if (Father_Chat_From* window = find_discussion_window(message.room_id()))
                window->message_pane()->show_send_failed(from_gbk(message.text()));
        },
        Qt::QueuedConnection);
}
