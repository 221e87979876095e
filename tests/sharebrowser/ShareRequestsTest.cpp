// The browser's requests to a partner over kept connections, against an in-memory partner: the request
// blocks, the failure rules of a listing, search and folder changes, and the pool under several threads.

#include "FakePeer.h"

#include "sharing/browser/ShareRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The key itself contains a '|', so the expected connect_log line below holds three separators,
// not two. Compare that text as a whole instead of splitting it.
const std::string kKey = "@C++3381|FRIENDKEY";
const std::string kIps = "127.0.0.2";

// Builds a complete reply: the head announces the count and one entry block follows for each,
// named s0, s1 and so on. A count of 0 gives the head alone.
std::vector<std::string> share_list_reply(int count)
{
    std::vector<std::string> blocks{head_block(count)};
    for (int i = 0; i < count; ++i)
        blocks.push_back(entry_block(make_entry("s" + std::to_string(i), "/srv/s" + std::to_string(i), "x", 1)));
    return blocks;
}

class ShareRequestsTest : public ::testing::Test {
protected:
    ShareRequestsTest()
        : pool(peer.calls())
        , session(std::make_shared<BrowseSession>(pool))
        , requests(session, kKey, kIps)
    {
    }

    std::vector<std::string> names(const std::vector<DK_Files>& list)
    {
        std::vector<std::string> out;
        for (const DK_Files& entry : list)
            out.push_back(entry.get_name());
        return out;
    }

    // Order matters here: the pool is built from the peer's calls, the session from the pool and
    // the requests from the session. Destruction runs the other way, so the peer outlives the pool
    // that calls it.
    FakePeer peer;
    VL_Warehouse_Model pool;
    std::shared_ptr<BrowseSession> session;
    ShareRequests requests;
};

} // namespace

TEST_F(ShareRequestsTest, EveryRequestIsOneZeroFilledBlockOfTheArchiveText)
{
    EXPECT_EQ(ShareRequests::request_text(1, {"127.0.0.1", "me@example.com"}),
              "22 serialization::archive 10 6 duvrek 1 9 127.0.0.1 14 me@example.com");
    EXPECT_EQ(ShareRequests::request_text(12, {"new", "/srv/a", "old"}),
              "22 serialization::archive 10 6 duvrek 12 3 new 6 /srv/a 3 old");
    EXPECT_EQ(VL_Warehouse_Model::first_message(), "22 serialization::archive 10 6 duvrek 1000");

    // A head with count 0 is the shortest reply that still completes a share listing, so the test
    // can look at the request alone.
    peer.script = [](const std::string&) { return share_list_reply(0); };
    std::vector<DK_Files> list;
    ASSERT_TRUE(requests.request_share_list(list, "127.0.0.1", "me@example.com", false));
    ASSERT_EQ(peer.requests.size(), 1u);
    // 1025 is 1024 bytes of text and the closing NUL. The block has this size however short the
    // text is, and the rest is filled with zeros.
    EXPECT_EQ(peer.requests[0].length, 1025);
    EXPECT_TRUE(peer.requests[0].zero_padded);
    // The first message travels with the connect and is logged there, which is why only one
    // request was counted above.
    EXPECT_EQ(peer.connect_log, (std::vector<std::string>{kIps + "|" + kKey + "|" + VL_Warehouse_Model::first_message()}));
    // A text longer than a block is cut to 1024 bytes and still ends with a NUL.
    std::vector<DK_Files> ignored;
    // The script still answers with a share-list head here, so the result of the folder request is
    // not looked at, only the block that was sent.
    requests.request_folder(ignored, std::string(2000, 'p'), "me@example.com", false);
    EXPECT_EQ(peer.requests.back().text.size(), 1024u);
}

TEST_F(ShareRequestsTest, AFailedExchangeDropsClosesAndReconnectsOnce)
{
    peer.script = [](const std::string&) { return share_list_reply(2); };
    // Only connection 1 fails. The same text is therefore sent twice, first on connection 1 and
    // then on connection 2, where the two entries arrive.
    peer.failing_connections = {1};
    std::vector<DK_Files> list;
    ASSERT_TRUE(requests.request_share_list(list, "127.0.0.1", "me@example.com", false));
    EXPECT_EQ(names(list), (std::vector<std::string>{"s0", "s1"}));
    EXPECT_EQ(peer.connects(), 2);
    EXPECT_EQ(peer.closed, std::vector<int>{1}); // the failed one is closed, not left open in the library
    EXPECT_EQ(peer.requests.size(), 2u);
    EXPECT_EQ(peer.requests[1].connection, 2);
    EXPECT_EQ(peer.requests[0].text, peer.requests[1].text);
    // After the retry the pool keeps the second connection under the key, ready for the next
    // request.
    EXPECT_NE(pool.store_connection(kKey), nullptr);
    EXPECT_EQ(peer.faults, 0);
}

TEST_F(ShareRequestsTest, AFriendGoneOfflineFailsAfterAtMostTwoTries)
{
    struct Case {
        const char* name;
        std::vector<int> failing;
        bool refuse_reconnect;
        int connects;
        std::size_t exchanges;
    };
    const Case cases[] = {
        {"both connections fail", {1, 2}, false, 2, 2},
        {"the reconnect is refused", {1}, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own peer and pool, so connection numbers start again at 1 and the
        // failing numbers in the table fit.
        FakePeer offline;
        offline.script = [](const std::string&) { return share_list_reply(1); };
        offline.failing_connections = c.failing;
        VL_Warehouse_Model own_pool(offline.calls());
        ShareRequests r(std::make_shared<BrowseSession>(own_pool), kKey, kIps);
        // The first connection has to be open before refuse_connect is set, otherwise the second
        // case would fail on its first connect and never reach the exchange. With it open, that
        // case counts one connect and one exchange.
        ASSERT_TRUE(r.ensure_connection());
        offline.refuse_connect = c.refuse_reconnect;
        std::vector<DK_Files> list;
        EXPECT_FALSE(r.request_share_list(list, "127.0.0.1", "me", false));
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(offline.connects(), c.connects);
        EXPECT_EQ(offline.requests.size(), c.exchanges);
        // After the last failure no connection stays under the key, so a later request has to open
        // a new one.
        EXPECT_EQ(own_pool.store_connection(kKey), nullptr);
        EXPECT_EQ(offline.faults, 0);
    }
}

TEST_F(ShareRequestsTest, AMissingEntryBlockFailsClosesAndTheNextListingOpensANewConnection)
{
    int calls = 0;
    // The head announces three entries but the first reply carries only two. Later replies are
    // complete, so a retry inside the failed call would have succeeded; the false result below
    // shows that a listing broken off after its head is not tried again.
    peer.script = [&](const std::string&) {
        std::vector<std::string> blocks = share_list_reply(3);
        if (++calls == 1)
            blocks.pop_back(); // the third entry never comes
        return blocks;
    };
    std::vector<DK_Files> list;
    EXPECT_FALSE(requests.request_share_list(list, "127.0.0.1", "me", false));
    EXPECT_EQ(peer.closed, std::vector<int>{1});
    EXPECT_EQ(session->current(), nullptr);
    EXPECT_EQ(pool.store_connection(kKey), nullptr); // never handed out again

    // Cleared so that the three entries counted below can only come from the second reply,
    // whatever the broken listing left behind.
    list.clear();
    EXPECT_TRUE(requests.request_share_list(list, "127.0.0.1", "me", false));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(peer.connects(), 2);
    EXPECT_EQ(peer.requests.back().connection, 2);
    EXPECT_EQ(peer.faults, 0);

    // The same for a folder listing: result 1.
    calls = 0;
    // The folder head promises two entries and one follows, so the wait for the second fails.
    peer.script = [&](const std::string&) {
        return std::vector<std::string>{folder_head_block(2, true),
                                        entry_block(make_entry("a", "/srv/a", "x", 1))};
    };
    EXPECT_EQ(requests.request_folder(list, "/srv", "me", false), 1);
    EXPECT_EQ(pool.store_connection(kKey), nullptr);
}

TEST_F(ShareRequestsTest, ReplyShapesOfAListing)
{
    const std::string good1 = entry_block(make_entry("a", "/srv/a", "x", 1));
    const std::string good2 = entry_block(make_entry("b", "/srv/b", "x", 1));
    const std::string good3 = entry_block(make_entry("c", "/srv/c", "x", 1));
    // One reply and what it must lead to. The result is 0 for success, 1 for a failed exchange and
    // 2 for a partner's refusal; closes tells whether the connection must be gone afterwards.
    struct Case {
        const char* name;
        std::vector<std::string> reply;
        int result;
        std::vector<std::string> names;
        bool closes = false;
    };
    // A skipped block still counts against the number in the head: with a head of 4 and the blocks
    // a, b, garbage, c, all four are consumed and three names remain. Skipping keeps the
    // connection in step, so it stays open, while a foreign marker or an absurd count leaves the
    // position in the stream unknown and closes it.
    const Case cases[] = {
        {"all entries", {folder_head_block(3, true), good1, good2, good3}, 0, {"a", "b", "c"}},
        {"an unreadable third block is skipped",
         {folder_head_block(4, true), good1, good2, "garbage", good3}, 0, {"a", "b", "c"}},
        {"a length beyond the block is skipped",
         {folder_head_block(2, true), "22 serialization::archive 10 4000000000 x", good1}, 0, {"a"}},
        {"refused even with a count leaves the list", {folder_head_block(2, false), good1, good2}, 2, {"old"}},
        {"another marker is an empty success, and the connection is not used again",
         {"22 serialization::archive 10 5 other 3", good1}, 0, {"old"}, true},
        {"an empty folder", {folder_head_block(0, true)}, 0, {}},
        {"a negative count lists nothing", {folder_head_block(-5, true)}, 0, {}},
        {"a count beyond any folder fails at once", {folder_head_block(2000000, true), good1}, 1, {"old"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer one;
        one.script = [&](const std::string&) { return c.reply; };
        VL_Warehouse_Model own_pool(one.calls());
        ShareRequests r(std::make_shared<BrowseSession>(own_pool), kKey, kIps);
        // The old entry shows what happened to the caller's list. It disappears when a listing is
        // accepted, even an empty one, and stays when the reply is refused, has another marker or
        // fails on its count.
        std::vector<DK_Files> list{make_entry("old", "/old", "x", 1)};
        EXPECT_EQ(r.request_folder(list, "/srv", "me", false), c.result);
        EXPECT_EQ(names(list), c.names);
        // No case reconnects: once a reply has arrived, a bad one is not asked for again.
        EXPECT_EQ(one.connects(), 1);
        EXPECT_EQ(one.closed.size(), c.closes ? 1u : 0u);
        EXPECT_EQ(own_pool.store_connection(kKey) == nullptr, c.closes);
    }
}

TEST_F(ShareRequestsTest, AShareListRequestWithoutFriendSendsNothing)
{
    // With an empty key there is nobody to ask, and the call reports success with an empty list
    // before it opens a connection.
    ShareRequests nobody(session, "", kIps);
    std::vector<DK_Files> list;
    EXPECT_TRUE(nobody.request_share_list(list, "127.0.0.1", "me", false));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(peer.connects(), 0);
    EXPECT_TRUE(peer.requests.empty());
}

TEST_F(ShareRequestsTest, SearchAndFolderChanges)
{
    std::vector<DK_Files> list;
    // The script answers by command number. A command without a branch gets one empty block, which
    // is how file_work with 3 meets a failed reply further down.
    peer.script = [](const std::string& text) {
        const ParsedRequest r = parse_request(text, 0);
        if (r.command == 1)
            return share_list_reply(1);
        if (r.command == 101)
            return std::vector<std::string>{head_block(2), entry_block(make_entry("x1", "/srv/x1", "x", 1)),
                                            entry_block(make_entry("x2", "/srv/x2", "x", 1))};
        if (r.command == 11)
            return std::vector<std::string>{head_block(2)}; // the folder existed
        if (r.command == 12)
            return std::vector<std::string>{head_block(3)};
        return std::vector<std::string>{""};
    };
    // The listing comes first because it opens the connection. A search does not open one itself,
    // as the end of this test shows.
    ASSERT_TRUE(requests.request_share_list(list, "127.0.0.1", "me", false));
    std::vector<DK_Files> results{make_entry("stale", "/s", "x", 1)};
    EXPECT_TRUE(requests.request_search(results, "x", "/srv"));
    EXPECT_EQ(names(results), (std::vector<std::string>{"x1", "x2"}));
    EXPECT_EQ(parse_request(peer.requests.back().text, 2).texts, (std::vector<std::string>{"x", "/srv"}));
    // The return value is the number in the partner's head: work 1 goes out as command 11 and
    // brings back 2, work 2 goes out as command 12 and brings back 3.
    EXPECT_EQ(requests.file_work(1, "new", "/srv", ""), 2);
    EXPECT_EQ(parse_request(peer.requests.back().text, 3).texts, (std::vector<std::string>{"new", "/srv", ""}));
    EXPECT_EQ(requests.file_work(2, "b", "/srv", "a"), 3);

    // An empty reply closes the connection; a search right after fails at once and sends nothing.
    EXPECT_EQ(requests.file_work(3, "gone", "/srv", ""), 0);
    EXPECT_EQ(peer.closed, std::vector<int>{1});
    // Remembered so that the failing search can be shown to have sent nothing. Its results are
    // emptied all the same, so stale entries are not taken for hits.
    const std::size_t sent = peer.requests.size();
    results = {make_entry("stale", "/s", "x", 1)};
    EXPECT_FALSE(requests.request_search(results, "x", "/srv"));
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(peer.requests.size(), sent);
    EXPECT_EQ(pool.store_connection(kKey), nullptr);
    EXPECT_EQ(peer.faults, 0);
}

TEST_F(ShareRequestsTest, AnUnreadableSearchBlockFailsButLeavesTheConnectionInStep)
{
    peer.script = [](const std::string& text) {
        const ParsedRequest r = parse_request(text, 0);
        if (r.command == 101)
            return std::vector<std::string>{head_block(3), entry_block(make_entry("x1", "/x1", "x", 1)), "garbage",
                                            entry_block(make_entry("x3", "/x3", "x", 1))};
        return share_list_reply(1);
    };
    std::vector<DK_Files> list;
    ASSERT_TRUE(requests.request_share_list(list, "127.0.0.1", "me", false));
    std::vector<DK_Files> results;
    // Unlike a listing, which skips an unreadable block, a search reports failure and keeps only
    // the entries before it. It still has to read the x3 block, or that block would be taken for
    // the head of the next reply.
    EXPECT_FALSE(requests.request_search(results, "x", "/srv"));
    EXPECT_EQ(names(results), std::vector<std::string>{"x1"});
    // The next request reads its own reply, not the search's leftovers.
    list.clear();
    ASSERT_TRUE(requests.request_share_list(list, "127.0.0.1", "me", false));
    EXPECT_EQ(names(list), std::vector<std::string>{"s0"});
}

// Replies come one block per receive, so two requests on one connection would mix their blocks unless each
// exchange holds the connection from its request to its last block.
TEST(ShareRequestsConcurrent, OverlappingExchangesOnOneConnectionNeverMixTheirBlocks)
{
    FakePeer peer;
    peer.script = [](const std::string& text) {
        const ParsedRequest r = parse_request(text, 2);
        // A search carries its folder as the second text, a folder request as the first. The
        // script puts that folder into the path of each entry, so an entry that lands in another
        // thread's list gives itself away.
        const std::string folder = r.command == 101 ? r.texts[1] : r.texts[0];
        std::vector<std::string> blocks{r.command == 101 ? head_block(20) : folder_head_block(20, true)};
        for (int i = 0; i < 20; ++i)
            blocks.push_back(entry_block(make_entry(folder + "-" + std::to_string(i), folder, "x", 1)));
        return blocks;
    };
    VL_Warehouse_Model pool(peer.calls());
    auto session = std::make_shared<BrowseSession>(pool);
    // Opened before the threads start, so that all three use this one connection and the count of
    // 1 at the end holds.
    ASSERT_TRUE(ShareRequests(session, kKey, kIps).ensure_connection());
    std::atomic<int> mixed{0};
    std::atomic<int> failed{0};
    // Each round makes a new ShareRequests over the shared session. Exchanges can therefore not be
    // kept apart by a lock inside one ShareRequests object; the lock has to belong to what they
    // share.
    auto worker = [&](const std::string& folder) {
        for (int round = 0; round < 40; ++round) {
            std::vector<DK_Files> list;
            if (ShareRequests(session, kKey, kIps).request_folder(list, folder, "me", false) != 0 || list.size() != 20)
                ++failed;
            for (const DK_Files& entry : list)
                if (entry.get_path() != folder)
                    ++mixed;
        }
    };
    std::thread a(worker, "/srv/a");
    std::thread b(worker, "/srv/b");
    // The third thread sends a different command over the same connection. Only mixed entries
    // count here, not the result of the search.
    std::thread c([&] {
        for (int round = 0; round < 40; ++round) {
            std::vector<DK_Files> results;
            ShareRequests(session, kKey, kIps).request_search(results, "k", "/srv/c");
            for (const DK_Files& entry : results)
                if (entry.get_path() != "/srv/c")
                    ++mixed;
        }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(peer.connects(), 1);
}

TEST(ShareRequestsConcurrent, ThreadsOpeningOneKeyShareOneConnectionAndTheSpareOnesClose)
{
    FakePeer peer;
    VL_Warehouse_Model pool(peer.calls());
    // Sized before the threads start: each thread writes its own element and the vector never
    // moves. The index is captured by value because the loop goes on changing it.
    std::vector<std::shared_ptr<KeptConnection>> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { got[static_cast<std::size_t>(i)] = pool.open_store_connection(kKey, kIps); });
    for (std::thread& t : threads)
        t.join();
    for (const auto& connection : got)
        EXPECT_EQ(connection, got[0]);
    EXPECT_EQ(pool.store_connection(kKey), got[0]);
    // All connections but the kept one must be closed. If three threads connected before one was
    // stored, two are closed; if the first was stored in time, none is.
    EXPECT_EQ(peer.closed_copy().size(), static_cast<std::size_t>(peer.connects() - 1));
    EXPECT_EQ(peer.faults_seen(), 0);
}

TEST(ShareRequestsConcurrent, ClosingWhileAnExchangeRunsWaitsForItsEnd)
{
    FakePeer peer;
    peer.script = [](const std::string&) { return share_list_reply(2); };
    VL_Warehouse_Model pool(peer.calls());
    auto session = std::make_shared<BrowseSession>(pool);
    // Set before the worker starts, so that its receive stops in the peer and the exchange is
    // certainly still running when close_soon is called.
    peer.hold();
    bool listed = false;
    std::vector<DK_Files> list;
    std::thread worker([&] { listed = ShareRequests(session, kKey, kIps).request_share_list(list, "ip", "me", false); });
    ASSERT_TRUE(peer.wait_for_held_receive());
    std::shared_ptr<KeptConnection> connection = session->current();
    ASSERT_NE(connection, nullptr);
    // This call has to return without waiting for the exchange, because the receive is released
    // only afterwards by this same thread. A waiting close would hang the test.
    connection->close_soon(); // must not close under the running exchange
    EXPECT_TRUE(peer.closed_copy().empty());
    peer.release();
    worker.join();
    EXPECT_TRUE(listed);
    EXPECT_EQ(list.size(), 2u);
    // The close asked for earlier happens once the exchange has ended, and both entries still
    // arrived.
    EXPECT_EQ(peer.closed_copy(), std::vector<int>{1});
    EXPECT_EQ(peer.faults_seen(), 0);
}
