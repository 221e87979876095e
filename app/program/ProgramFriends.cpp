// The friends' news as the program takes them: a friend's client signing in or out, a friend added or removed,
// a share room to enter. The workers run on the dispatcher's workers, through the library the sign-in went
// through; what the pages show follows through the hooks the window side installs.
#include "program/Program.h"

#include "core/WorkerStop.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "program/FriendWorkers.h"
#include "program/RoomWiring.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <cstring>
#include <vector>

FriendWorkers::Calls Program::friend_calls()
{
    FriendWorkers::Calls calls;
    ManageNetObj* const net = net_.get();
    const DynamicLibrary* library = sign_in_->services().library;
    const auto facade = [library] { return library != nullptr ? SYSTEM_DK(*library) : SYSTEM_DK(); };
    calls.reload_friend_shares = [](int code) { RoomWindowHooks::reload_page(0, code); };
    // A store house came or went: the own store houses again (not those of the notice's account), and the
    // sync clients follow.
    calls.reload_store_houses = [net](const std::string&) {
        if (net != nullptr)
            VL_Warehouse_Model::instance().reload(net->my_user_info_copy().account());
    };
    calls.send_add_friend = [facade](const std::string& from, const std::string& to, int operation) {
        return facade().send_add_friend(from, to, std::string(), operation);
    };
    calls.get_user_all_mac = [facade](const std::string& account) {
        std::vector<char> reply(65535, '\0');
        const std::string cut = account.substr(0, FriendWorkers::kMaxText);
        facade().get_user_all_mac(cut.c_str(), reply.data());
        return std::string(reply.data(), ::strnlen(reply.data(), reply.size()));
    };
    calls.send_message_to_mac = [facade](const std::string& account, const std::string& machine,
                                         const std::string& text) {
        facade().send_message_to_mac(account, machine, text);
    };
    // The pages are reached on the program's thread only, and not once the sign-in the posting worker works
    // for has ended.
    const auto on_program = [this](std::function<void()> act) { on_program_thread(std::move(act)); };
    const auto refresh_page = [on_program] {
        on_program([] {
            if (const auto refresh = FriendPageHooks::installed().refresh_friends_page)
                refresh();
        });
    };
    calls.refresh_friends_page = refresh_page;
    calls.refresh_printer_page = [on_program] {
        on_program([] {
            if (const auto refresh = FriendPageHooks::installed().refresh_printer_page)
                refresh();
        });
    };
    if (net != nullptr) {
        calls.get_friend_list = [net, facade](const std::string& own) { facade().get_friend_list(own, 2, *net); };
        // A friend's client signed in: the list comes again from the server and the page shows it online.
        calls.fetch_friend_list = [net, facade, refresh_page] {
            facade().get_friend_list(net->my_user_info_copy().account(), 2, *net);
            refresh_page();
        };
        calls.announce_printer = [net](const SharePrint& printer) { net->announce_shared_printers(printer); };
    }
    return calls;
}

void Program::add_friend_targets(MainDispatcher::Targets& t)
{
    t.friend_login = [this](int kind, const std::string& account, const std::string& instance) {
        FriendWorkers work(net_.get(), friend_calls());
        dispatch_workers_.start([work, kind, account, instance]() mutable { work.friend_login(kind, account, instance); });
    };
    t.friend_worker = [this](int kind, const std::string& s1, const std::string& s2, const std::string& s3) {
        start_friend_work(kind, s1, s2, s3, std::string(), std::string(), std::string());
    };
    // A friend's share notice: the friends' shares page lists again.
    t.reload_friend_shares = [](int code) { RoomWindowHooks::reload_page(0, code); };
    t.discussion_flag = [](const std::string& room) {
        return ShareRoomRegistry::instance()->discussion_flag_of(room);
    };
    t.enter_room = [this](const std::string& room) {
        dispatch_workers_.start([room] {
            // The room client of a sign-in that has ended is not the next one's.
            if (WorkerStop::requested())
                return;
            if (auto client = ChatRoomClient::instance())
                client->enterRoom(room);
        });
    };
}

bool Program::start_friend_work(int type, std::string s1, std::string s2, std::string s3, std::string s4,
                                std::string s5, std::string s6)
{
    FriendWorkers work(net_.get(), friend_calls());
    return dispatch_workers_.start([work, type, s1, s2, s3, s4, s5, s6]() mutable {
        work.thread_friend(type, s1, s2, s3, s4, s5, s6);
    });
}
