#pragma once
// The two share lists the share pages and the room chat work from: the shares friends shared with the user
// and the user's own shares, each with its discussion room id, flag and message count. Lookups by room id
// search the friends' list first; the registry never holds both locks, and asks pages to reload only after
// releasing them.

#include "core/records/NetShareFile.h"
#include "messaging/rooms/RoomShares.h"
#include "sharing/shares/ShareLists.h"

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ChatRoomClient;

class ShareRoomRegistry : public ShareLists, public RoomShares {
public:
    enum Page { FriendsPage = 0, OwnPage = 1 };

    struct Services {
        // (account, machine key) -> the server's list of the own shares of this machine; nothing when the server
        // could not give the whole list.
        std::function<std::optional<std::list<NetShareFile>>(const std::string&, const std::string&)> server_shares;
        std::function<std::list<ShareFile>(const std::string&)> local_shares;
        std::function<bool(ShareFile server_entry, ShareFile wanted)> add_followers;
        std::function<bool(const ShareFile&, const std::string& machine_key)> upload;
        std::function<bool(const ShareFile&)> delete_on_server;
        // Asks the friends' or own shares page to reload with the code.
        std::function<void(Page, int)> reload_page;
        // The signed-in account and client-instance id; false while nobody is signed in.
        std::function<bool(std::string&, std::string&)> identity;
        std::function<std::shared_ptr<ChatRoomClient>()> room_client;
        std::function<void(const std::string&)> trace;
        // The program's network manager, VL_cont and room client; the pages' reload is recorded until the
        // share pages exist.
        static Services program();
    };

    static ShareRoomRegistry* instance();
    explicit ShareRoomRegistry(Services services);

    void lock_shares() override { friends_mutex_.lock(); }
    void unlock_shares() override { friends_mutex_.unlock(); }
    std::list<NetShareFile>& share_list() override { return friends_; }
    void lock_own_shares() override { own_mutex_.lock(); }
    void unlock_own_shares() override { own_mutex_.unlock(); }
    std::list<NetShareFile> own_share_list() override { return own_; }

    bool find_share_by_room(NetShareFile& share) override;
    int discussion_flag_of(const std::string& room) override;
    bool set_discussion_flag_by_room(const std::string& room, int flag);
    void count_room_message(const std::string& room) override;
    std::list<NetShareFile> reload_shares();
    // Asks the room server (bounded wait) which rooms of the shares with discussion on are open and enters
    // them. Takes copies: call it after releasing the list locks.
    void sync_rooms(const std::list<NetShareFile>& own, const std::list<NetShareFile>& friends);

private:
    // Runs act on the first entry with that room id, friends' list first; which list matched, or -1.
    int with_room(const std::string& room, const std::function<void(NetShareFile&)>& act);
    void trace(const std::string& line) const;
    std::list<NetShareFile> own_share_list_copy_unlocked();

    Services services_;
    std::mutex friends_mutex_;
    std::list<NetShareFile> friends_;
    std::mutex own_mutex_;
    std::list<NetShareFile> own_;
};
