/*
 * Checks the lists that ManageNetObj keeps for the signed-in user: friends, transfers, downloads,
 * shared printers and shared folders. The tests fill a list directly between its lock and unlock
 * calls, then ask the lookup methods, which are called without the lock and hand back copies or
 * plain values. The own record set with set_my_user_info matters throughout, since dropping,
 * looking up and sharing treat the own account differently from a friend's. The last test runs the
 * same calls from several threads at once.
 */
#include "../common/SettingsFixture.h"

#include "TextHelpers.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Reports no network interfaces and never really sleeps, so results do not depend on the machine
// or on waiting.
ManageNetObj::Services no_machine()
{
    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    return services;
}

UserInformation_Model user(const std::string& account, const std::string& instance, int state = 1,
                           const std::string& ip = "", const std::string& nickname = "")
{
    UserInformation_Model record;
    record.set_account(account);
    record.set_instance_id(instance);
    record.set_state(state);
    record.set_ip(ip);
    record.set_nickname(nickname);
    return record;
}

// The machine key in such an id is the text after the bar without its last character: kBobOne
// gives "0000B0B00000B0B1". Bob's two ids therefore stand for two different machines.
const std::string kOwnId = "@C++3381|000000000000AAAAZ";
const std::string kBobOne = "@C++3381|0000B0B00000B0B1A";
const std::string kBobTwo = "@C++3381|0000B0B00000B0B2A";

class FriendList : public ::testing::Test {
protected:
    FriendList()
        : net(no_machine())
    {
        UserInformation_Model own = user("me@example.com", kOwnId, 1, "10.0.0.1", "Me");
        // A second address, like the instance id and ip above, gives LookupsByAccount something to
        // find blanked in the copy it gets.
        own.set_second_address("nk");
        net.set_my_user_info(own);
    }
    // Replaces the whole list, so a test can call it repeatedly and nothing from an earlier case
    // remains.
    void fill(const std::vector<UserInformation_Model>& records)
    {
        net.lock_friend_list();
        net.friend_list().assign(records.begin(), records.end());
        net.unlock_friend_list();
    }
    std::vector<std::pair<std::string, std::string>> contents()
    {
        std::list<UserInformation_Model> copy;
        net.copy_friend_list(copy);
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& record : copy)
            result.emplace_back(record.account(), record.instance_id());
        return result;
    }
    bool drop(const std::string& account, const std::string& instance)
    {
        // drop_friend_instance is called with the friend list lock held by the caller, unlike
        // copy_friend_list above.
        net.lock_friend_list();
        const bool dropped = net.drop_friend_instance(account, instance);
        net.unlock_friend_list();
        return dropped;
    }

    ManageNetObj net;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST_F(FriendList, DroppingInstances)
{
    struct Case {
        const char* name;
        std::vector<UserInformation_Model> before;
        std::string account, instance;
        bool result;
        Pairs after;
    };
    // A friend must stay listed after the last instance goes, so that record turns into one with
    // an empty instance id. If an offline record is already there, the instance is simply removed
    // and no second offline record appears. Own machines, recognised by the account set in the
    // fixture, leave nothing behind.
    const std::vector<Case> cases = {
        {"a friend with two instances loses one record",
         {user("bob@example.com", kBobOne), user("bob@example.com", kBobTwo)}, "bob@example.com", kBobOne, true,
         {{"bob@example.com", kBobTwo}}},
        {"the last instance becomes the offline record",
         {user("bob@example.com", kBobOne)}, "bob@example.com", kBobOne, true, {{"bob@example.com", ""}}},
        {"an own machine is erased even as the account's only record",
         {user("me@example.com", "@C++3381|00000000000BBBBBZ")}, "me@example.com", "@C++3381|00000000000BBBBBZ",
         true, {}},
        {"no match changes nothing",
         {user("bob@example.com", kBobOne)}, "bob@example.com", kBobTwo, false, {{"bob@example.com", kBobOne}}},
        {"an offline record beside the instance: the instance goes",
         {user("bob@example.com", "", 0), user("bob@example.com", kBobOne)}, "bob@example.com", kBobOne, true,
         {{"bob@example.com", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.before);
        EXPECT_EQ(drop(c.account, c.instance), c.result);
        EXPECT_EQ(contents(), c.after);
    }
    // Repeats the second case because contents() does not show the state, which must go from 1 to
    // 0 along with the instance id.
    fill({user("bob@example.com", kBobOne)});
    drop("bob@example.com", kBobOne);
    // find_friend takes the account from the record passed in and fills that same record when it
    // finds a match.
    UserInformation_Model offline;
    offline.set_account("bob@example.com");
    ASSERT_TRUE(net.find_friend(offline));
    EXPECT_EQ(offline.state(), 0);
}

TEST_F(FriendList, LookupsByAccount)
{
    fill({user("bob@example.com", kBobOne, 1, "10.0.0.2", "Bob"), user("carol@example.com", "", 0, "", "Carol"),
          user("dan", "", 0, "", "Dan")});
    EXPECT_EQ(net.friend_nickname("bob@example.com"), "Bob");
    EXPECT_EQ(net.friend_nickname("zed@example.com"), "");

    UserInformation_Model found;
    found.set_account("carol@example.com");
    EXPECT_TRUE(net.find_friend(found));
    EXPECT_EQ(found.nickname(), "Carol");
    // The instance id set beforehand shows that a failed search leaves the caller's record as it
    // was.
    UserInformation_Model missing = user("zed@example.com", "keep");
    EXPECT_FALSE(net.find_friend(missing));
    EXPECT_EQ(missing.instance_id(), "keep");

    // Carol is offline and is returned with her details. Bob has an online instance, so the same
    // call gives an empty record for him.
    EXPECT_EQ(net.friend_by_account("carol@example.com").nickname(), "Carol");
    EXPECT_EQ(net.friend_by_account("bob@example.com").account(), "")
        << "only online records: a new record, not an instance";
    // Dan is offline like Carol, so the length of his account, 3, is what keeps him from matching.
    EXPECT_EQ(net.friend_by_account("dan").account(), "") << "accounts under 4 characters never match";
    // The own account is not in the list here; the answer comes from the own record, with the
    // instance id, ip and second address emptied.
    const UserInformation_Model own = net.friend_by_account("me@example.com");
    EXPECT_EQ(own.nickname(), "Me");
    EXPECT_EQ(own.instance_id(), "");
    EXPECT_EQ(own.ip(), "");
    EXPECT_EQ(own.second_address(), "");
    EXPECT_EQ(net.my_user_info_copy().instance_id(), kOwnId) << "the own record itself is unchanged";
}

TEST_F(FriendList, LookupsByMachineKey)
{
    const std::string ten = "@C++|ABCDE";           // 10 characters: no key
    const std::string eleven = "@C++|ABCDEF";       // 11 characters: key "ABCDE"
    fill({user("eve@example.com", ten, 1, "10.0.0.9"), user("bob@example.com", kBobOne, 1, "10.0.0.2"),
          user("fay@example.com", eleven, 1, "10.0.0.3")});
    // Cutting the 10-character id would give "ABCD", so ids this short must be ruled out by length
    // before the keys are compared.
    EXPECT_FALSE(net.is_friend_machine("ABCD")) << "second_bar_field of the 10-character id would match";
    EXPECT_TRUE(net.is_friend_machine("ABCDE"));
    EXPECT_TRUE(net.is_friend_machine("0000B0B00000B0B1"));
    EXPECT_EQ(net.friend_by_machine("0000B0B00000B0B1").account(), "bob@example.com");
    EXPECT_EQ(net.friend_by_machine("nothing").account(), "");

    std::string instance = "unchanged", ip = "unchanged";
    EXPECT_TRUE(net.instance_and_ip_by_machine("0000B0B00000B0B1", &instance, &ip));
    EXPECT_EQ(instance, kBobOne);
    EXPECT_EQ(ip, "10.0.0.2");
    // Reset because the successful call above wrote to both; a failed one must not touch the
    // instance.
    instance = ip = "unchanged";
    EXPECT_FALSE(net.instance_and_ip_by_machine("nothing", &instance, &ip));
    EXPECT_EQ(instance, "unchanged");

    // The own machine is never a peer to connect to, even when the list holds it.
    fill({user("me@example.com", kOwnId, 1, "10.0.0.1")});
    EXPECT_FALSE(net.instance_and_ip_by_machine(second_bar_field(kOwnId), &instance, &ip));
}

TEST_F(FriendList, TransfersDownloadsAndPrinters)
{
    // An empty list and a finished transfer both count as nothing unfinished; one running record
    // beside the finished one is enough to change the answer.
    EXPECT_FALSE(net.has_unfinished_transfer());
    net.lock_transfer_list();
    TransferRecord done;
    done.set_state(TransferRecord::Done);
    net.transfer_list().push_back(done);
    net.unlock_transfer_list();
    EXPECT_FALSE(net.has_unfinished_transfer());
    net.lock_transfer_list();
    TransferRecord running;
    running.set_state(TransferRecord::Running);
    net.transfer_list().push_back(running);
    net.unlock_transfer_list();
    EXPECT_TRUE(net.has_unfinished_transfer());

    net.add_download("a.png");
    EXPECT_TRUE(net.is_downloading("a.png"));
    EXPECT_FALSE(net.is_downloading("b.png"));
    net.remove_download("a.png");
    EXPECT_FALSE(net.is_downloading("a.png"));

    SharePrint printer;
    printer.set_printer_name("HP");
    net.lock_share_print_list();
    net.share_print_list().push_back(printer);
    net.unlock_share_print_list();
    // Starts with one blank record, so a size of 2 afterwards shows that the copy is added to what
    // the caller's list already holds.
    std::list<SharePrint> copy{SharePrint()};
    net.copy_share_print_list(copy);
    ASSERT_EQ(copy.size(), 2u) << "appended, not cleared first";
    EXPECT_EQ(copy.back().printer_name(), "HP");
}

class ShareLookups : public DataFolderTest {
protected:
    // Paths are stored in GBK, so they are converted here and converted back before a comparison.
    // This matters for the folder name with Chinese characters below.
    ShareFile share(const QString& path, const std::string& owner, std::vector<FilePermission> grants)
    {
        ShareFile record;
        record.set_owner_email(owner);
        record.file().set_path(to_gbk(path));
        record.set_permissions(grants);
        return record;
    }
};

TEST_F(ShareLookups, SharesWhosePathIsGoneDisappearAndGrantsNameTheFriend)
{
    ManageNetObj net(no_machine());
    net.set_my_user_info(user("me@example.com", kOwnId));
    const QString kept = home() + QStringLiteral("/共享");
    const QString gone = home() + QStringLiteral("/gone");
    ASSERT_TRUE(QDir().mkpath(kept));
    ASSERT_TRUE(QDir().mkpath(gone));
    net.lock_share_file_list();
    // The first and third records share one path but have different owners, which lets the grant
    // checks below tell an own share from someone else's.
    net.share_file_list().push_back(share(kept, "me@example.com", {FilePermission("bob@example.com", 2)}));
    net.share_file_list().push_back(share(gone, "me@example.com", {FilePermission("bob@example.com", 1)}));
    net.share_file_list().push_back(share(kept, "other@example.com", {FilePermission("carol@example.com", 1)}));
    net.unlock_share_file_list();
    // Removed after the records are listed, so the second one now points at a folder that no
    // longer exists.
    ASSERT_TRUE(QDir(gone).removeRecursively());

    // The search does more than filter its result: it also takes the record with the missing path
    // out of the shared list, which drops from 3 records to 2. The other owner's record stays, as
    // its folder exists.
    const std::list<ShareFile> mine = net.find_share_files("me@example.com");
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(from_gbk(mine.front().file().get_path()), kept);
    net.lock_share_file_list();
    EXPECT_EQ(net.share_file_list().size(), 2u);
    net.unlock_share_file_list();

    // A grant counts when the path is the shared one itself and the share belongs to the own
    // account. Bob's grant does not reach the subfolder.
    EXPECT_TRUE(net.share_grants_friend(to_gbk(kept), "bob@example.com"));
    EXPECT_FALSE(net.share_grants_friend(to_gbk(kept), "carol@example.com")) << "another owner's grant";
    EXPECT_FALSE(net.share_grants_friend(to_gbk(kept) + "/sub", "bob@example.com"));
}

// Run under ThreadSanitizer too: readers use copies taken under the lock while writers change the list.
TEST(Concurrent, LookupsAgainstWriters)
{
    ManageNetObj net(no_machine());
    net.set_my_user_info(user("me@example.com", kOwnId));
    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    constexpr int kRounds = 400;

    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        // w is captured by value because the loop variable changes and ends while the threads
        // still run.
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string account = "friend" + std::to_string(w) + "@example.com";
                // 15 equal letters and one digit make the key exactly those 15 letters, whatever
                // the round, so the readers' fixed keys match writer 0 (A) and writer 1 (B).
                const std::string id = "@C++3381|" + std::string(15, static_cast<char>('A' + w)) + std::to_string(i % 10);
                net.lock_friend_list();
                net.friend_list().push_back(user(account, id, 1, "10.0.0." + std::to_string(i % 200)));
                net.unlock_friend_list();
                // The lock is given up between adding and dropping, so readers can meet the list
                // while the instance is in it.
                net.lock_friend_list();
                // In round one this leaves an offline record; in later rounds the new instance
                // stands beside it and is just removed. The list therefore does not grow with the
                // rounds.
                net.drop_friend_instance(account, id);
                net.unlock_friend_list();
                // Called without a lock from both writers, so the exact total checked at the end
                // shows that no increment was lost.
                net.bump_list_version();
                net.lock_transfer_list();
                net.transfer_list().push_back(TransferRecord());
                // The ninth record pushes out the oldest, so at most 8 remain.
                if (net.transfer_list().size() > 8)
                    net.transfer_list().pop_front();
                net.unlock_transfer_list();
                // Both writers add and remove the same names, 0 to 399, so their calls can overlap
                // on one entry.
                net.add_download(QString::number(i));
                net.remove_download(QString::number(i));
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                net.is_friend_machine("AAAAAAAAAAAAAAA");
                net.friend_by_machine("BBBBBBBBBBBBBBB");
                net.friend_by_account("friend0@example.com");
                std::string instance, ip;
                net.instance_and_ip_by_machine("AAAAAAAAAAAAAAA", &instance, &ip);
                std::list<UserInformation_Model> copy;
                net.copy_friend_list(copy);
                net.friend_nickname("friend1@example.com");
                net.has_unfinished_transfer();
                net.is_downloading("3");
                net.list_version();
                ++lookups;
            }
        });
    }
    // The writers were started first, so they are threads 0 and 1. They must be joined before stop
    // is set, and stop must be set before the readers are joined, since a reader loops until it
    // sees the flag.
    for (int w = 0; w < 2; ++w)
        threads[w].join();
    stop = true;
    for (std::size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_GT(lookups.load(), 0);
    // Two writers with 400 rounds each give 800.
    EXPECT_EQ(net.list_version(), 2 * kRounds);
    std::list<UserInformation_Model> rest;
    net.copy_friend_list(rest);
    EXPECT_EQ(rest.size(), 2u) << "each writer's account keeps its offline record";
}
