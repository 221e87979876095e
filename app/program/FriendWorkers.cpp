/*
 * Applies friend news in a fixed order: the friend list first, then shares and the list version,
 * and last the printers. Most steps go through an optional function in Calls that is skipped when
 * empty. The page hooks live apart from the workers, in one process-wide slot that is replaced and
 * copied under its own mutex.
 */
#include "program/FriendWorkers.h"

#include "TextSplit.h"
#include "core/WorkerStop.h"
#include "core/network/ManageNetObj.h"

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::mutex& hooks_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Callers must hold hooks_mutex() for as long as they use the reference.
FriendPageHooks& hooks()
{
    static FriendPageHooks installed;
    return installed;
}

} // namespace

void FriendPageHooks::install(FriendPageHooks page_hooks)
{
    std::lock_guard<std::mutex> hold(hooks_mutex());
    // The whole set is replaced, not merged: a hook left empty in the new set is empty afterwards.
    hooks() = std::move(page_hooks);
}

// Returning a copy lets the caller run a hook with the mutex released, so a hook may itself call
// installed().
FriendPageHooks FriendPageHooks::installed()
{
    std::lock_guard<std::mutex> hold(hooks_mutex());
    return hooks();
}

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
    // Flushed line by line, so a trace shows at once even when stdout is buffered.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void FriendWorkers::friend_login(int type, const std::string& account, const std::string& instance)
{
    // Only the first 1024 bytes are searched for the "?"; the calls further down use the full
    // instance id. Store houses are handled before the net_ test, so they work without a network
    // manager.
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
        // The page refresh is requested with the friend list still locked, so that hook must not
        // wait for a thread that needs this lock.
        net_->lock_friend_list();
        const bool dropped = net_->drop_friend_instance(account, instance);
        if (dropped && calls_.refresh_friends_page)
            calls_.refresh_friends_page();
        net_->unlock_friend_list();
        // An instance that was not in the list changed nothing, so shares, version and printers
        // are left alone.
        if (!dropped)
            return;
        if (calls_.reload_friend_shares)
            calls_.reload_friend_shares(1);
    } else {
        return;
    }
    net_->bump_list_version();

    if (type == 1) {
        // Matching printers are copied under the lock and sent after it is released, so slow
        // sending does not block the list and a stop request can return without holding it.
        std::list<SharePrint> announce;
        net_->lock_share_print_list();
        for (const SharePrint& printer : net_->share_print_list()) {
            bool granted = false;
            for (const FilePermission& grant : printer.permissions())
                granted = granted || grant.account() == account;
            if (!granted)
                continue;
            // The copy is narrowed to the friend who signed in: a printer granted to A, B and C
            // goes to A with one permission and a count of 1. The listed printer keeps all its
            // grants.
            SharePrint copy = printer;
            copy.set_owner_account(own.account());
            copy.set_owner_instance(own.instance_id());
            copy.set_share_state(1);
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
    // "1#m1#m2#" gives "1", "m1", "m2" and an empty piece, so m1 and m2 are notified. Writing i +
    // 1 < size() avoids the unsigned wrap that size() - 1 would have on an empty list.
    const std::vector<std::string> pieces = split_text(calls_.get_user_all_mac(account), '#');
    // The first piece is the success marker, the last what follows the final "#".
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i)
        calls_.send_message_to_mac(account, pieces[i].substr(0, kMaxText), "HaveNewFriends#");
}

void FriendWorkers::thread_friend(int type, const std::string& s1, const std::string& s2, const std::string& s3,
                                  const std::string& s4, const std::string& s5, const std::string& s6)
{
    // One text over 1024 bytes rejects the whole notice before anything is sent; exactly 1024
    // passes.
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
            // Drops every entry of the account, whatever its instance, and unlocks before the page
            // refresh is requested.
            net_->friend_list().remove_if([&](const UserInformation_Model& entry) { return entry.account() == s2; });
            net_->unlock_friend_list();
        }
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
