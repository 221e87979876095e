/*
 * Runs FriendWorkers against a real ManageNetObj while every outgoing call is replaced by a
 * recorder. A test prepares the friend and printer lists, calls friend_login or thread_friend on a
 * short-lived worker, and then compares the lists with what was recorded. Most calls write into
 * the one events list, so the order between different calls is checked as well. Printer
 * announcements, machine notices and traces have recorders of their own. The lists are shared
 * state and are filled under their locks, which must be released before the worker runs.
 */
#include "Fixtures.h"

#include "program/FriendWorkers.h"

#include <gtest/gtest.h>

namespace {

class FriendWorkersTest : public ::testing::Test {
protected:
    FriendWorkersTest()
        : net(quiet_services())
    {
        net.set_my_user_info(user("me@example.com", kOwnId));
        calls.reload_store_houses = [this](const std::string& account) { events.push_back("store:" + account); };
        calls.fetch_friend_list = [this] { events.push_back("fetch"); };
        calls.reload_friend_shares = [this](int code) { events.push_back("shares:" + std::to_string(code)); };
        calls.refresh_friends_page = [this] { events.push_back("friends"); };
        calls.refresh_printer_page = [this] { events.push_back("printers"); };
        calls.announce_printer = [this](const SharePrint& printer) { announced.push_back(printer); };
        calls.send_add_friend = [this](const std::string& from, const std::string& to, int operation) {
            events.push_back("friend:" + from + ">" + to + ":" + std::to_string(operation));
            return 0;
        };
        // An account without an entry yields an empty string, since operator[] creates it, and so
        // has no machines to notify.
        calls.get_user_all_mac = [this](const std::string& account) { return machines[account]; };
        calls.send_message_to_mac = [this](const std::string& account, const std::string& machine,
                                           const std::string& text) {
            notices.push_back(account + "|" + machine + "|" + text);
        };
        calls.get_friend_list = [this](const std::string& own) { events.push_back("list:" + own); };
        calls.trace = [this](const std::string& line) { traces.push_back(line); };
    }
    // Works on a copy taken by the manager, so the comparison needs no lock. A pair with an empty
    // instance is a friend kept as offline.
    std::vector<std::pair<std::string, std::string>> friends()
    {
        std::list<UserInformation_Model> copy;
        net.copy_friend_list(copy);
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& record : copy)
            result.emplace_back(record.account(), record.instance_id());
        return result;
    }
    void add_friend_printer(const std::string& owner, const std::string& instance, const std::string& name)
    {
        UserSharePrint printer;
        printer.set_owner_account(owner);
        printer.set_owner_instance(instance);
        printer.set_printer_name(name);
        printer.set_int7(1);
        net.update_friend_print_share(printer);
    }
    // Reads the live list under its lock and hands out names only, so nothing refers to the list
    // after the unlock.
    std::vector<std::string> friend_printer_names()
    {
        net.lock_share_print_list();
        std::vector<std::string> names;
        for (const auto& printer : net.friend_print_list())
            names.push_back(printer.printer_name());
        net.unlock_share_print_list();
        return names;
    }

    ManageNetObj net;
    FriendWorkers::Calls calls;
    std::vector<std::string> events;
    std::vector<SharePrint> announced;
    std::map<std::string, std::string> machines;
    std::vector<std::string> notices;
    std::vector<std::string> traces;
};

TEST_F(FriendWorkersTest, LogoutOfTheLastInstanceKeepsAnOfflineRecordAndDropsItsPrinters)
{
    net.lock_friend_list();
    net.friend_list().push_back(user("bob@x.cn", kBobOne));
    net.unlock_friend_list();
    // Four printers for the four cases: the same friend and instance goes, the same friend without
    // an instance goes too, while another instance or another friend stays even if the remaining
    // field matches.
    add_friend_printer("bob@x.cn", kBobOne, "of-this-instance");
    add_friend_printer("bob@x.cn", "", "without-instance");
    add_friend_printer("bob@x.cn", kBobTwo, "of-another-instance");
    add_friend_printer("carl@x.cn", kBobOne, "of-another-friend");
    // Taken after the setup, so that the logout alone must account for the single step in the
    // version.
    const int version = net.list_version();

    FriendWorkers(&net, calls).friend_login(2, "bob@x.cn", kBobOne);

    EXPECT_EQ(friends(), (std::vector<std::pair<std::string, std::string>>{{"bob@x.cn", ""}}));
    EXPECT_EQ(friend_printer_names(), (std::vector<std::string>{"of-another-instance", "of-another-friend"}));
    EXPECT_EQ(events, (std::vector<std::string>{"friends", "shares:1", "printers"}));
    EXPECT_EQ(net.list_version(), version + 1);

    // An instance that is not in the list: nothing at all.
    events.clear();
    // Bob's only record now has an empty instance, so this id matches nothing. His printer under
    // that same id must survive, which keeps the count at 2.
    FriendWorkers(&net, calls).friend_login(2, "bob@x.cn", kBobTwo);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(net.list_version(), version + 1);
    EXPECT_EQ(friend_printer_names().size(), 2u);
}

TEST_F(FriendWorkersTest, LoginAnnouncesEachGrantedPrinterToThatFriendAlone)
{
    auto printer = [](const std::string& name, const std::vector<std::string>& grants) {
        SharePrint record;
        record.set_printer_name(name);
        // The stored owner and the right 2 differ on purpose from what is expected later, so the
        // checks show that the announcement sets its own owner and right 1.
        record.set_owner_account("old@x.cn");
        for (const std::string& account : grants)
            record.permissions().push_back(FilePermission(account, 2));
        record.set_permission_count(static_cast<int>(grants.size()));
        return record;
    };
    net.lock_share_print_list();
    net.share_print_list().push_back(printer("P1", {"carl@x.cn", "bob@x.cn"}));
    net.share_print_list().push_back(printer("P2", {"dora@x.cn"}));
    net.share_print_list().push_back(printer("P3", {"bob@x.cn"}));
    net.unlock_share_print_list();

    FriendWorkers(&net, calls).friend_login(1, "bob@x.cn", kBobOne);

    EXPECT_EQ(events, (std::vector<std::string>{"fetch", "shares:1"}));
    // P2 is granted to dora alone and is left out. P1 and P3 both name Bob and are announced in
    // list order.
    ASSERT_EQ(announced.size(), 2u);
    const char* names[] = {"P1", "P3"};
    for (std::size_t i = 0; i < announced.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(announced[i].printer_name(), names[i]);
        EXPECT_EQ(announced[i].owner_account(), "me@example.com");
        EXPECT_EQ(announced[i].owner_instance(), kOwnId);
        EXPECT_EQ(announced[i].share_state(), 1);
        // P1 is stored with grants for carl and bob, yet the announced record carries Bob's only,
        // so he does not learn who else has access.
        ASSERT_EQ(announced[i].permissions().size(), 1u);
        EXPECT_EQ(announced[i].permissions()[0].account(), "bob@x.cn");
        EXPECT_EQ(announced[i].permissions()[0].right(), 1);
    }
    EXPECT_EQ(traces, (std::vector<std::string>{"发送了", "发送了"}));
    std::list<SharePrint> stored;
    net.copy_share_print_list(stored);
    EXPECT_EQ(stored.front().permissions().size(), 2u) << "the stored printer keeps its full grants";
}

TEST_F(FriendWorkersTest, StoreHouseInstanceOnlyReloadsStoreHouses)
{
    // The record is there so that a logout would have something to change. Neither type may touch
    // it, the version, or the pages.
    net.lock_friend_list();
    net.friend_list().push_back(user("bob@x.cn", "wh?1"));
    net.unlock_friend_list();
    for (int type : {1, 2}) {
        events.clear();
        FriendWorkers(&net, calls).friend_login(type, "bob@x.cn", "wh?1");
        EXPECT_EQ(events, (std::vector<std::string>{"store:bob@x.cn"}));
    }
    EXPECT_EQ(friends().size(), 1u);
    EXPECT_EQ(net.list_version(), 0);
}

TEST_F(FriendWorkersTest, FriendChangesNotifyEveryMachineOfBothUsers)
{
    machines["a@x.cn"] = "ok#m1,1.1.1.1#m2,2.2.2.2#m3#";
    machines["b@x.cn"] = "ok#n1#";
    // The worker's type is not always the operation sent: type 1 goes out as operation 2, while
    // type 3 below goes out as 3.
    FriendWorkers(&net, calls).thread_friend(1, "a@x.cn", "b@x.cn", "", "", "", "");
    EXPECT_EQ(events, (std::vector<std::string>{"friend:a@x.cn>b@x.cn:2"}));
    EXPECT_EQ(notices, (std::vector<std::string>{"a@x.cn|m1,1.1.1.1|HaveNewFriends#", "a@x.cn|m2,2.2.2.2|HaveNewFriends#",
                                                 "a@x.cn|m3|HaveNewFriends#", "b@x.cn|n1|HaveNewFriends#"}));

    // Removing a friend: the list first, then the server, then the notices.
    net.lock_friend_list();
    net.friend_list().push_back(user("b@x.cn", kBobOne));
    net.friend_list().push_back(user("b@x.cn", kBobTwo));
    net.friend_list().push_back(user("c@x.cn", kOwnId));
    net.unlock_friend_list();
    events.clear();
    notices.clear();
    FriendWorkers(&net, calls).thread_friend(3, "a@x.cn", "b@x.cn", "", "", "", "");
    EXPECT_EQ(friends(), (std::vector<std::pair<std::string, std::string>>{{"c@x.cn", kOwnId}}));
    EXPECT_EQ(events, (std::vector<std::string>{"friends", "friend:a@x.cn>b@x.cn:3"}));
    EXPECT_EQ(notices.size(), 4u);

    events.clear();
    // Type 2 needs none of the texts. It fetches the list for the signed-in account and refreshes
    // the page, without a friend request to the server.
    FriendWorkers(&net, calls).thread_friend(2, "", "", "", "", "", "");
    EXPECT_EQ(events, (std::vector<std::string>{"list:me@example.com", "friends"}));
}

TEST_F(FriendWorkersTest, OverlongTextsAndGroupTypesDoNothing)
{
    // With a machine on record, an empty notices list proves that the worker stopped and not that
    // there was nobody to notify.
    machines["a@x.cn"] = "ok#m1#";
    // Only the last text is too long, at 1025 characters; this alone must stop the whole job and
    // leave one trace.
    FriendWorkers(&net, calls).thread_friend(1, "a@x.cn", "b@x.cn", "", "", "", std::string(1025, 'x'));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(notices.empty());
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_NE(traces[0].find("参数异常"), std::string::npos);
    // The texts are of normal length here, so it is the type alone that leads to no action.
    for (int type : {6, 7, 8, 42})
        FriendWorkers(&net, calls).thread_friend(type, "a@x.cn", "b@x.cn", "", "", "", "");
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(notices.empty());
}

} // namespace
