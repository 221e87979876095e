#pragma once
// The friend login/logout worker and the friend-change worker: they keep the friend list, the friends'
// printers and the own printer announcements in step with what the server says about friends' clients.
// They run on the program's workers; everything they reach outside the network manager goes through Calls, so
// the pages are only asked to reload (through the hooks the window side installs) and never touched from the
// worker.

#include "core/records/SharePrint.h"
#include "core/records/dk_Chitchat_MSG.h"

#include <functional>
#include <string>

class ManageNetObj;

// What of the pages follows the friends' news; installed by the window side, empty without windows.
struct FriendPageHooks {
    // The friends page shows the friend list again.
    std::function<void()> refresh_friends_page;
    // The printer page lists again.
    std::function<void()> refresh_printer_page;
    // Any thread: a friend's chat message for the chat windows.
    std::function<void(dk_Chitchat_MSG message)> deliver_chat;

    // Before the first sign-in; any thread may read them afterwards.
    static void install(FriendPageHooks hooks);
    static FriendPageHooks installed();
};

class FriendWorkers {
public:
    struct Calls {
        // The store houses of an account signed in or out.
        std::function<void(const std::string& account)> reload_store_houses;
        // Fetch the friend list from the server and refill the friends page (runs on the worker).
        std::function<void()> fetch_friend_list;
        std::function<void(int code)> reload_friend_shares;
        std::function<void()> refresh_friends_page;
        // Lists the printer page again; called on the worker.
        std::function<void()> refresh_printer_page;
        std::function<void(const SharePrint& printer)> announce_printer;
        std::function<int(const std::string& from, const std::string& to, int operation)> send_add_friend;
        // The server's "#"-separated machine list of an account.
        std::function<std::string(const std::string& account)> get_user_all_mac;
        std::function<void(const std::string& account, const std::string& machine, const std::string& text)>
            send_message_to_mac;
        // Reload the own friend list from the server (mode 2).
        std::function<void(const std::string& own_account)> get_friend_list;
        std::function<void(const std::string& line)> trace;
    };

    static constexpr std::size_t kMaxText = 1024;

    FriendWorkers(ManageNetObj* net, Calls calls);

    // type 1: the friend's instance signed in; 2: it signed out. An instance id holding "?" is a store house.
    void friend_login(int type, const std::string& account, const std::string& instance);
    // 1: add friend (operation 2) and notify both; 2: reload the friend list; 3: remove s2 (operation 3) and
    // notify both; any other type does nothing.
    void thread_friend(int type, const std::string& s1, const std::string& s2, const std::string& s3,
                       const std::string& s4, const std::string& s5, const std::string& s6);
    // "HaveNewFriends#" to every machine of the account.
    void notify_user(const std::string& account);

private:
    void trace(const std::string& line) const;

    ManageNetObj* net_;
    Calls calls_;
};
