/*
 * Tests the worker in ClientAction that adds accounts seen on the local network as friends. A test
 * fills the LAN and friend lists, scripts the server's replies and starts an engine whose worker
 * thread does one pass: it sends a batch of accounts, looks up the machines of those added, tells
 * each machine, and finally does the same for the own account. The fake server is filled from the
 * worker thread, so its records are compared after the engine has joined that thread.
 */
#include "peer/ClientAction.h"
#include "peer/ManageNetObj.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

ManageNetObj::Services quiet_net_services()
{
    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    return services;
}

UserInformation_Model user(const std::string& account)
{
    UserInformation_Model record;
    record.set_account(account);
    return record;
}

// The server as the worker meets it: batch replies taken in order, machine lists per account; every call kept.
struct FakeServer {
    // Guards the records below, which the worker thread writes through the calls.
    std::mutex mutex;
    std::vector<std::string> replies;
    std::map<std::string, std::string> machines;
    std::vector<std::string> batches;
    std::vector<std::string> machine_lookups;
    std::vector<std::string> sent; // account "/" machine "/" text

    FriendCalls calls()
    {
        FriendCalls c;
        c.add_batch = [this](const std::string& own, const std::string& batch) {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(own, "me@example.com");
            batches.push_back(batch);
            std::string reply = "00000002";
            // The batch was stored just before, so the first one has size 1 and takes replies[0].
            // Once the replies run out, the default above stands for a failed call.
            if (batches.size() <= replies.size())
                reply = replies[batches.size() - 1];
            return reply;
        };
        c.all_machines = [this](const std::string& account) {
            std::lock_guard<std::mutex> lock(mutex);
            machine_lookups.push_back(account);
            auto it = machines.find(account);
            // "0#" is the answer for an account without a known machine, so nothing is sent to it.
            return it == machines.end() ? std::string("0#") : it->second;
        };
        c.send_to_machine = [this](const std::string& account, const std::string& machine, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back(account + "/" + machine + "/" + text);
        };
        return c;
    }
};

class FriendAdding : public ::testing::Test {
protected:
    FriendAdding()
        : net(quiet_net_services())
    {
        UserInformation_Model own = user("me@example.com");
        own.set_state(1);
        net.set_my_user_info(own);
        net.set_signed_in(true);
    }
    // Adds to both lists without clearing them; the friend list's lock also covers the LAN list
    // here.
    void set_lan(const std::vector<std::string>& accounts, const std::vector<std::string>& friends = {})
    {
        net.lock_friend_list();
        for (const std::string& a : accounts)
            net.lan_user_list().push_back(user(a));
        for (const std::string& f : friends)
            net.friend_list().push_back(user(f));
        net.unlock_friend_list();
    }
    // One engine whose worker runs at once; gone (its worker joined) when this returns.
    void run_worker()
    {
        LanSetup lan = LanSetup::none();
        lan.start_threads = true;
        lan.presence_address = "127.0.0.1";
        lan.presence_port = 0;
        lan.message_port = 0;
        lan.friend_calls = server.calls();
        bool done = false;
        std::mutex m;
        std::condition_variable cv;
        // The real wait lasts minutes, so it is replaced by one that returns at once.
        lan.friend_wait = [] {};
        lan.trace = [](const std::string&) {};
        // The own account's notice is the pass's last step.
        auto calls = lan.friend_calls;
        // Wraps the lookup to learn when the pass reaches the own account. The original calls are
        // captured as a copy; going through lan.friend_calls would make the lambda call itself.
        lan.friend_calls.all_machines = [&, calls](const std::string& account) {
            const std::string reply = calls.all_machines(account);
            if (account == "me@example.com") {
                std::lock_guard<std::mutex> lock(m);
                done = true;
                cv.notify_all();
            }
            return reply;
        };
        ClientAction engine(&net, nullptr, lan);
        engine.set_trace([](const std::string&) {});
        // The lock is declared after the engine and therefore released first. The engine's
        // destructor then joins a worker that may still need this mutex, and the last notices are
        // sent before the function returns.
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers a worker that finished before the wait began. After five seconds
        // the wait gives up, and the callers' expectations then show what is missing.
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
    }

    ManageNetObj net;
    FakeServer server;
};

} // namespace

// One batch of eight new accounts a run: presence records are anybody's to send, so a run never asks for more.
TEST_F(FriendAdding, TenPeersGiveOneBatchOfEightAndTheAddedOnesAreTold)
{
    std::vector<std::string> peers;
    for (int i = 1; i <= 10; ++i)
        peers.push_back("p" + std::to_string(i));
    // A friend, the own account, an empty account and a repeat are never candidates.
    peers.insert(peers.begin() + 3, "friend");
    peers.push_back("me@example.com");
    peers.push_back("");
    set_lan(peers, {"friend"});
    // Digit n of a reply belongs to candidate n of the batch, and 1 means added: "01000000" adds
    // only p2. The second reply would add p9 if a second batch were sent.
    server.replies = {"01000000", "10"};
    // The machine names follow the first "#", so p2 has two machines and gets two notices.
    server.machines["p2"] = "1#m21#m22#";
    server.machines["p9"] = "1#";
    server.machines["me@example.com"] = "1#mine#";
    run_worker();

    EXPECT_EQ(server.batches, (std::vector<std::string>{"p1,p2,p3,p4,p5,p6,p7,p8"}));
    EXPECT_EQ(server.machine_lookups, (std::vector<std::string>{"p2", "me@example.com"}));
    EXPECT_EQ(server.sent, (std::vector<std::string>{"p2/m21/HaveNewFriends#", "p2/m22/HaveNewFriends#",
                                                     "me@example.com/mine/HaveNewFriends#"}));
}

TEST_F(FriendAdding, WithoutCandidatesOnlyTheOwnAccountIsTold)
{
    set_lan({"friend", "me@example.com"}, {"friend"});
    run_worker();
    EXPECT_TRUE(server.batches.empty());
    EXPECT_EQ(server.machine_lookups, std::vector<std::string>{"me@example.com"});
}

TEST_F(FriendAdding, AFailedBatchTellsNobodyButTheOwnAccount)
{
    set_lan({"a", "b"});
    server.replies = {"00000002"}; // the untouched reply buffer
    run_worker();
    EXPECT_EQ(server.batches.size(), 1u);
    EXPECT_EQ(server.machine_lookups, std::vector<std::string>{"me@example.com"});
}

TEST_F(FriendAdding, AShortReplyCountsOnlyForTheCandidatesItCovers)
{
    std::vector<std::string> peers;
    for (int i = 1; i <= 9; ++i)
        peers.push_back("p" + std::to_string(i));
    set_lan(peers);
    // One digit for a batch of eight: p1 counts as added, and p2 to p8 must not be judged by
    // characters beyond the reply's end.
    server.replies = {"1", "1"};
    run_worker();
    EXPECT_EQ(server.batches.size(), 1u);
    EXPECT_EQ(server.machine_lookups, (std::vector<std::string>{"p1", "me@example.com"}));
}

TEST_F(FriendAdding, BatchesStayWithinABufferAndLeaveOutAnAccountTooLongForOne)
{
    const std::string long_a(600, 'a');
    const std::string long_b(600, 'b');
    // The 1100-character account fits no batch and is skipped without ending the search. Then 600
    // + 1 + 1 = 602 characters are taken; another comma and long_b would make 1203, so long_b is
    // left out of this run.
    set_lan({std::string(1100, 'c'), long_a, "d", long_b});
    run_worker();
    EXPECT_EQ(server.batches, (std::vector<std::string>{long_a + ",d"}));
}

TEST_F(FriendAdding, NobodySignedInWhenTheWaitEndsMeansNoCall)
{
    set_lan({"a"});
    // Signed out before the engine starts, so the worker finds nobody signed in when its wait,
    // which returns at once here, is over.
    net.set_signed_in(false);
    {
        LanSetup lan = LanSetup::none();
        lan.start_threads = true;
        lan.presence_address = "127.0.0.1";
        lan.presence_port = 0;
        lan.message_port = 0;
        lan.friend_calls = server.calls();
        lan.friend_wait = [] {};
        lan.trace = [](const std::string&) {};
        ClientAction engine(&net, nullptr, lan);
        engine.set_trace([](const std::string&) {});
    } // the engine joins its worker
    EXPECT_TRUE(server.batches.empty());
    EXPECT_TRUE(server.machine_lookups.empty());
}

TEST(FriendAddingDelay, TheDrawnWaitLiesBetween115And419Seconds)
{
    // The start values lie outside the expected range on the wrong side, so the first seed
    // replaces both.
    int low = 1000, high = 0;
    for (unsigned seed = 0; seed < 5000; ++seed) {
        const int s = ClientAction::friend_delay_seconds(seed);
        low = std::min(low, s);
        high = std::max(high, s);
    }
    EXPECT_GE(low, 115);
    EXPECT_LE(high, 419);
    // The two bounds above would also hold for a constant; these ask that the 5000 seeds come
    // close to both ends of the range.
    EXPECT_LT(low, 130);
    EXPECT_GT(high, 400);
}
