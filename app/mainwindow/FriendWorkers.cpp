/*
 * Does the work that follows notices about friends: a friend's client signing in or out, and
 * friends added, listed or removed. friend_login() and thread_friend() update the lists held by
 * ManageNetObj and reach the server and the pages through the functions in calls_, which are
 * tested before use because they may be unset. program() fills them with the real server calls and
 * page updates. The lists walked here are locked meanwhile, and the pages are reached by posting
 * to the GUI thread.
 */
#include "mainwindow/FriendWorkers.h"

#include "TextSplit.h"
#include "core/WorkerStop.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/MainWidget.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "sharing/pages/Middle_Left_ShareFile_List.h"
#include "storehouse/VL_Warehouse_Model.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

namespace {

} // namespace

FriendWorkers::FriendWorkers(ManageNetObj* net, Calls calls)
    : net_(net)
    , calls_(std::move(calls))
{
}

void FriendWorkers::trace(const std::string& line) const
{
    if (calls_.trace) {
        calls_.trace(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// An instance text with "?" in its first kMaxText characters is a store house notice and is
// finished with the reload, whatever the type. Otherwise type 1 is a sign-in and type 2 a
// sign-out; other types return before the list version moves.
void FriendWorkers::friend_login(int type, const std::string& account, const std::string& instance)
{
    const std::string head = instance.substr(0, kMaxText);
    if (head.find('?') != std::string::npos) {
        if (calls_.reload_store_houses)
            calls_.reload_store_houses(account);
        return;
    }
    if (!net_)
        return;
    const UserInformation_Model own = net_->my_user_info_copy();

    if (type == 1) {
        if (calls_.fetch_friend_list)
            calls_.fetch_friend_list();
        // The sign-in this worker works for may have ended during the fetch.
        if (WorkerStop::requested())
            return;
        if (calls_.reload_friend_shares)
            calls_.reload_friend_shares(1);
    } else if (type == 2) {
        net_->lock_friend_list();
        const bool dropped = net_->drop_friend_instance(account, instance);
        // Called with the friend list still locked, so the function should only hand the work on,
        // as the one from program() does by posting it.
        if (dropped && calls_.refresh_friends_page)
            calls_.refresh_friends_page();
        net_->unlock_friend_list();
        // An instance that was not in the list changed nothing, so the shares, the list version
        // and the printers are left alone.
        if (!dropped)
            return;
        if (calls_.reload_friend_shares)
            calls_.reload_friend_shares(1);
    } else {
        return;
    }
    net_->bump_list_version();

    if (type == 1) {
        // The printers to announce are copied under the lock and sent after its release, so that a
        // slow send does not hold up other users of the list.
        std::list<SharePrint> announce;
        net_->lock_share_print_list();
        for (const SharePrint& printer : net_->share_print_list()) {
            bool granted = false;
            for (const FilePermission& grant : printer.permissions())
                granted = granted || grant.account() == account;
            if (!granted)
                continue;
            SharePrint copy = printer;
            copy.set_owner_account(own.account());
            copy.set_owner_instance(own.instance_id());
            copy.set_share_state(1);
            // The copy carries a single grant, that of the friend who signed in: if a printer is
            // granted to A, B and C and B signs in, the announcement names only B.
            copy.permissions().assign(1, FilePermission(account, 1));
            copy.set_permission_count(1);
            announce.push_back(std::move(copy));
        }
        net_->unlock_share_print_list();
        for (const SharePrint& printer : announce) {
            if (WorkerStop::requested())
                return;
            trace("发送了");
            if (calls_.announce_printer)
                calls_.announce_printer(printer);
        }
    } else {
        const int removed = net_->drop_friend_printers(account, instance);
        if (removed > 0 && calls_.refresh_printer_page)
            calls_.refresh_printer_page();
    }
}

void FriendWorkers::notify_user(const std::string& account)
{
    if (!calls_.get_user_all_mac || !calls_.send_message_to_mac)
        return;
    const std::vector<std::string> pieces = split_text(calls_.get_user_all_mac(account), '#');
    // The first piece is the success marker, the last what follows the final "#".
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
        calls_.send_message_to_mac(account, pieces[i].substr(0, kMaxText), "HaveNewFriends#");
}

// s1 and s2 are the two accounts concerned; s3 to s6 are checked for length and not used further.
// One text longer than kMaxText ends the call before any work is done.
void FriendWorkers::thread_friend(int type, const std::string& s1, const std::string& s2, const std::string& s3,
                                  const std::string& s4, const std::string& s5, const std::string& s6)
{
    for (const std::string* text : {&s1, &s2, &s3, &s4, &s5, &s6}) {
        if (text->size() > kMaxText) {
            trace("void MainWidget::thread_friend(int type,string s1,string s2,string s3,string s4,string s5,"
                  "string s6)参数异常");
            return;
        }
    }
    switch (type) {
    case 1:
        if (calls_.send_add_friend)
            calls_.send_add_friend(s1, s2, 2);
        // The messages follow the server call, so that a client which asks for its list on
        // receiving one can find the change there.
        notify_user(s1);
        notify_user(s2);
        break;
    case 2:
        if (calls_.get_friend_list && net_)
            calls_.get_friend_list(net_->my_user_info_copy().account());
        if (calls_.refresh_friends_page)
            calls_.refresh_friends_page();
        break;
    case 3:
        if (net_) {
            net_->lock_friend_list();
            // Matches the account alone, so it removes each entry of that friend, whereas
            // friend_login() passes the instance as well.
            net_->friend_list().remove_if([&](const UserInformation_Model& entry) { return entry.account() == s2; });
            net_->unlock_friend_list();
        }
        // The list and the page change before the server is called, so the removal shows without
        // waiting for it.
        if (calls_.refresh_friends_page)
            calls_.refresh_friends_page();
        if (calls_.send_add_friend)
            calls_.send_add_friend(s1, s2, 3);
        notify_user(s1);
        notify_user(s2);
        break;
    default:
        // Group notices (6, 7, 8) have no work on this side.
        break;
    }
}

// With a null window there is no ManageNetObj either: the friend list fetches, the printer
// announcement and the printer page refresh stay unset, and the friends page refresh posts a call
// that does nothing. trace is not set here, so its lines go to standard output.
FriendWorkers::Calls FriendWorkers::program(MainWidget* window)
{
    Calls calls;
    ManageNetObj* net = window ? window->get_manage_net_obj() : nullptr;
    calls.reload_friend_shares = [](int code) { Middle_Left_ShareFile_List::post_reload(0, code); };
    // A store house came or went: the own store houses again (not those of the notice's account), and the
    // sync clients follow.
    calls.reload_store_houses = [net](const std::string&) {
        if (net != nullptr)
            VL_Warehouse_Model::instance().reload(net->my_user_info_copy().account());
    };
    calls.send_add_friend = [](const std::string& from, const std::string& to, int operation) {
        return SYSTEM_DK().send_add_friend(from, to, std::string(), operation);
    };
    calls.get_user_all_mac = [](const std::string& account) {
        // Zero-filled and read back with strnlen(), so the result ends inside the buffer even if
        // the reply fills it completely.
        std::vector<char> reply(65535, '\0');
        const std::string cut = account.substr(0, kMaxText);
        SYSTEM_DK().get_user_all_mac(cut.c_str(), reply.data());
        return std::string(reply.data(), ::strnlen(reply.data(), reply.size()));
    };
    calls.send_message_to_mac = [](const std::string& account, const std::string& machine, const std::string& text) {
        SYSTEM_DK().send_message_to_mac(account, machine, text);
    };
    // The pages are reached on the GUI thread only, through a guard: nothing once the window went, nor once the
    // sign-in the posting worker works for has ended.
    const QPointer<MainWidget> guarded(window);
    const auto on_window = [guarded](std::function<void(MainWidget&)> act) {
        // Taken on the posting thread, because it must be that worker's flag; the queued lambda
        // runs later on the GUI thread and tests it there, just before it touches the window.
        const WorkerStop::Flag round = WorkerStop::current();
        QMetaObject::invokeMethod(
            qApp,
            [guarded, round, act = std::move(act)] {
                if (guarded != nullptr && !WorkerStop::is_set(round))
                    act(*guarded);
            },
            Qt::QueuedConnection);
    };
    // The friends page refills from the friend list; before the window is built there is none.
    const auto refresh_page = [on_window] {
        on_window([](MainWidget& w) {
            MainMiddle* middle = w.getMainMiddle();
            if (middle != nullptr && middle->get_mian_right() != nullptr)
                middle->get_mian_right()->refresh_friends();
        });
    };
    calls.refresh_friends_page = refresh_page;
    if (net) {
        // Only refills the list, so thread_friend() refreshes the page itself afterwards;
        // fetch_friend_list does both.
        calls.get_friend_list = [net](const std::string& own) { SYSTEM_DK().get_friend_list(own, 2, *net); };
        // A friend's client signed in: the list comes again from the server and the page shows it online.
        calls.fetch_friend_list = [net, refresh_page] {
            SYSTEM_DK().get_friend_list(net->my_user_info_copy().account(), 2, *net);
            refresh_page();
        };
        calls.announce_printer = [net](const SharePrint& printer) { net->announce_shared_printers(printer); };
    }
    // A friend's printers went with his sign-out: the printer page lists again at once.
    if (window != nullptr)
        calls.refresh_printer_page = [on_window] {
            on_window([](MainWidget& w) {
                MainMiddle* middle = w.getMainMiddle();
                if (middle != nullptr && middle->get_print_page() != nullptr)
                    middle->get_print_page()->start_refresh_thread();
            });
        };
    return calls;
}
