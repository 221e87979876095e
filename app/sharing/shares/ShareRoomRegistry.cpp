/*
 * Keeps the friends' shares and the user's own shares, finds them by room id and brings the
 * server's list of own shares into line with the local one. Lookups and edits by room go through
 * with_room, which holds one list's lock while it works on an entry. A reload calls the services
 * without a list lock and swaps in the new own list at the end. Room syncing works on lists passed
 * in by the caller and leaves the stored ones alone.
 */
#include "sharing/shares/ShareRoomRegistry.h"

#include "TextHelpers.h"
#include "messaging/rooms/ChatRoomClient.h"

#include <cstdio>

ShareRoomRegistry* ShareRoomRegistry::instance()
{
    // Created on the first call and kept until the program ends; callers must not delete it.
    static ShareRoomRegistry registry(Services::program());
    return &registry;
}

ShareRoomRegistry::ShareRoomRegistry(Services services)
    : services_(std::move(services))
{
}

void ShareRoomRegistry::trace(const std::string& line) const
{
    if (services_.trace)
        services_.trace(line);
}

// act runs while the list's mutex is held. It must not lock that list again or call code that
// does, since std::mutex is not recursive. The result is a Page value, which count_room_message
// relies on when it casts it back.
int ShareRoomRegistry::with_room(const std::string& room, const std::function<void(NetShareFile&)>& act)
{
    {
        std::lock_guard<std::mutex> lock(friends_mutex_);
        for (auto& share : friends_)
            if (share.room_key() == room) {
                act(share);
                return FriendsPage;
            }
    }
    std::lock_guard<std::mutex> lock(own_mutex_);
    for (auto& share : own_)
        if (share.room_key() == room) {
            act(share);
            return OwnPage;
        }
    return -1;
}

// Only the room key of the argument is read. A match overwrites the whole object; without one it
// stays as it was.
bool ShareRoomRegistry::find_share_by_room(NetShareFile& share)
{
    const std::string room = share.room_key();
    return with_room(room, [&](NetShareFile& found) { share = found; }) >= 0;
}

// An unknown room gives 0, the same as a share whose flag is 0.
int ShareRoomRegistry::discussion_flag_of(const std::string& room)
{
    int flag = 0;
    with_room(room, [&](NetShareFile& found) { flag = found.discussion_flag(); });
    return flag;
}

bool ShareRoomRegistry::set_discussion_flag_by_room(const std::string& room, int flag)
{
    if (with_room(room, [&](NetShareFile& found) { found.set_discussion_flag(flag); }) < 0)
        return false;
    // with_room has released its lock by now, so a page may lock the lists while it reloads. Both
    // pages are asked, whichever list held the share.
    if (services_.reload_page) {
        services_.reload_page(FriendsPage, 1);
        services_.reload_page(OwnPage, 1);
    }
    return true;
}

void ShareRoomRegistry::count_room_message(const std::string& room)
{
    const int page = with_room(room, [](NetShareFile& found) { found.set_comment_count(found.comment_count() + 1); });
    if (page >= 0 && services_.reload_page)
        services_.reload_page(static_cast<Page>(page), 1);
}

// Treats the local shares as the reference. With local ids 1, 2 and server ids 2, 3, share 2 has
// its followers updated, 1 is uploaded and 3 is deleted on the server. Call it without the
// own-list lock, which it takes itself. When nobody is signed in or the first fetch fails, it
// changes nothing and returns the current list.
std::list<NetShareFile> ShareRoomRegistry::reload_shares()
{
    std::string account;
    std::string instance_id;
    if (!services_.identity || !services_.identity(account, instance_id))
        return own_share_list_copy_unlocked();
    if (account.size() > 1024)
        account.resize(1024);
    const std::string machine_key = second_bar_field(instance_id);

    // Reconciling against a list the server could not give whole would upload every local share again.
    std::optional<std::list<NetShareFile>> listed = services_.server_shares(account, machine_key);
    if (!listed)
        return own_share_list_copy_unlocked();
    std::list<NetShareFile> server = std::move(*listed);
    std::list<ShareFile> local = services_.local_shares(account);
    for (auto share = local.begin(); share != local.end();) {
        bool matched = false;
        // Goes on after a match, so server entries that repeat the id are removed from the list
        // too and do not end up among the deletions.
        for (auto entry = server.begin(); entry != server.end();) {
            if (entry->share_id() == share->share_id()) {
                services_.add_followers(*entry, *share);
                entry = server.erase(entry);
                matched = true;
            } else {
                ++entry;
            }
        }
        share = matched ? local.erase(share) : std::next(share);
    }
    for (const auto& share : local)
        services_.upload(share, machine_key);
    for (const auto& entry : server)
        services_.delete_on_server(entry);

    // Fetched again so that own_ holds what the server reports after the changes. If this fetch
    // fails, the previous list stays.
    std::optional<std::list<NetShareFile>> fresh = services_.server_shares(account, machine_key);
    if (fresh) {
        std::lock_guard<std::mutex> lock(own_mutex_);
        own_ = std::move(*fresh);
    }
    if (services_.reload_page)
        services_.reload_page(OwnPage, 1);
    return own_share_list_copy_unlocked();
}

// Takes own_mutex_ itself, so the caller must not hold it. The copy can be read without a lock.
std::list<NetShareFile> ShareRoomRegistry::own_share_list_copy_unlocked()
{
    std::lock_guard<std::mutex> lock(own_mutex_);
    return own_;
}

void ShareRoomRegistry::sync_rooms(const std::list<NetShareFile>& own, const std::list<NetShareFile>& friends)
{
    std::string rooms;
    // Joins the room ids of shares with a positive flag by commas: r1, r2, r3 with flags 1, 0, 2
    // give "r1,r3".
    for (const auto* list : {&own, &friends})
        for (const auto& share : *list)
            if (share.discussion_flag() > 0) {
                if (!rooms.empty())
                    rooms += ",";
                rooms += share.room_key();
            }
    const auto client = services_.room_client ? services_.room_client() : nullptr;
    // A missing client yields an empty answer and leaves through the next check, so client is not
    // null where enter_rooms is called.
    const std::string answer = client ? client->askRoomOpen(rooms) : std::string();
    if (answer.empty()) {
        trace("消息请求失败");
        return;
    }
    const auto open = open_items(answer);
    if (open.empty()) {
        trace("没有需要添加的房间");
        return;
    }
    trace("添加的房间");
    client->enter_rooms(open);
}
