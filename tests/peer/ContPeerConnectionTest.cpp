/*
 * Checks ContPeerConnection against an in-memory library, first alone and then driven by
 * ClientAction. FakeLibrary hands out queued bytes in short pieces through its ContCalls lambdas
 * and records what is listed, sent and closed, so a test queues blocks with peer_sends, wraps a
 * handle in a connection and compares the records afterwards. Blocks are 1025 bytes, padded with
 * zeros. The lambdas keep a pointer to the library, so it has to outlive the connections made from
 * it.
 */
#include "StringArchive.h"
#include "core/network/ManageNetObj.h"
#include "peer/ClientAction.h"
#include "peer/ContPeerConnection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// The connection library as the facade shows it, in memory: per handle the bytes the peer sends, handed out in
// pieces of at most `piece` bytes, and what was sent back.
struct FakeLibrary {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::string> inbound;
    std::map<int, std::vector<std::string>> sent;
    std::vector<int> listed, closed;
    int piece = 1025;
    int lie_by = 0; // a receive that claims more bytes than asked for

    ContCalls calls()
    {
        ContCalls c;
        c.add_socket_list = [this](int handle) {
            std::lock_guard<std::mutex> lock(mutex);
            listed.push_back(handle);
            return 1;
        };
        c.send = [this](int handle, const char* buffer, int length) {
            std::lock_guard<std::mutex> lock(mutex);
            sent[handle].emplace_back(buffer, length);
            return 0;
        };
        c.recv = [this](int handle, char* buffer, int length, int* received) {
            std::lock_guard<std::mutex> lock(mutex);
            std::string& bytes = inbound[handle];
            // An empty queue fails at once instead of waiting, so the connection sees a peer that
            // has gone.
            if (bytes.empty())
                return 1;
            // With piece at 500 a block of 1025 bytes arrives as 500, 500 and 25, provided the
            // caller asks each time for what is still missing.
            const int n = std::min<int>({length, piece, static_cast<int>(bytes.size())});
            std::copy(bytes.begin(), bytes.begin() + n, buffer);
            bytes.erase(0, n);
            *received = n + lie_by;
            return 0;
        };
        c.close = [this](int& handle) {
            // A handle that is already 0 is not recorded, so a second close leaves no second entry
            // in closed.
            if (handle == 0)
                return 1;
            std::lock_guard<std::mutex> lock(mutex);
            closed.push_back(handle);
            handle = 0;
            changed.notify_all();
            return 1;
        };
        return c;
    }
    // Takes no lock, so blocks must be queued before an engine thread can receive on the handle.
    // The text has to fit in 1025 bytes, because the copy does not check its length.
    void peer_sends(int handle, const std::string& text)
    {
        std::string block(1025, '\0');
        std::copy(text.begin(), text.end(), block.begin());
        inbound[handle] += block;
    }
};

std::string request_text(const std::string& tag, int number, const std::string& arg = "")
{
    StringArchive writer("");
    writer.write_string(tag);
    writer.write_int(number);
    if (!arg.empty())
        writer.write_string(arg);
    return writer.text();
}

} // namespace

TEST(ContPeerConnection, WholeBlocksFromPiecesAndOneClose)
{
    FakeLibrary library;
    library.piece = 500;
    library.peer_sends(7, "hello");
    ContPeerConnection connection(7, library.calls());
    EXPECT_EQ(library.listed, std::vector<int>{7});
    PeerBlock block;
    // The x bytes would show up in the comparison if the receive left any part of the block
    // unwritten.
    block.fill('x');
    ASSERT_TRUE(connection.receive_block(block));
    EXPECT_EQ(block, make_block("hello"));
    EXPECT_FALSE(connection.receive_block(block)) << "the peer has nothing more";
    EXPECT_EQ(block, PeerBlock{});

    ASSERT_TRUE(connection.send_block(make_block("duvrekok")));
    EXPECT_EQ(library.sent[7][0].size(), 1025u);
    connection.close();
    connection.close();
    EXPECT_EQ(library.closed, std::vector<int>{7});
    EXPECT_FALSE(connection.send_block(make_block("late")));

    // The first receive writes 500 bytes but reports 2500, more than a whole block holds.
    library.lie_by = 2000;
    library.peer_sends(8, "x");
    ContPeerConnection lying(8, library.calls());
    EXPECT_FALSE(lying.receive_block(block)) << "a count past the buffer is refused, never used";
    EXPECT_EQ(block, PeerBlock{});

    ContPeerConnection handed(9, library.calls());
    EXPECT_EQ(handed.release(), 9);
    handed.close();
    EXPECT_EQ(library.closed, std::vector<int>{7}) << "a released handle belongs to its new owner";
}

TEST(ContPeerConnection, EngineServesALibraryConnectionOnItsOwnThread)
{
    FakeLibrary library;
    library.piece = 300;
    // A greeting, three requests and an empty block. The request tagged "other" gets no answer yet
    // does not end the connection, so three blocks come back: the reply to the greeting and the
    // answers for /tmp/a and /tmp/c.
    library.peer_sends(42, request_text("duvrek", 1000));
    library.peer_sends(42, request_text("duvrek", 50005, "/tmp/a"));
    library.peer_sends(42, request_text("other", 50005, "/tmp/b"));
    library.peer_sends(42, request_text("duvrek", 50005, "/tmp/c"));
    library.peer_sends(42, "");

    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    ManageNetObj net(services);
    net.set_signed_in(true);
    {
        ClientAction engine(&net, [&library](int handle) {
            return std::make_unique<ContPeerConnection>(handle, library.calls());
        });
        engine.set_trace([](const std::string&) {});
        engine.set_operation(50005, [](StringArchive& in, PeerConnection& connection) {
            connection.send_block(make_block("time of " + in.read_string()));
            return ClientAction::OpResult::next;
        });
        engine.start_connection_thread(42, "@C++3381|KEY");
        // Declared after the engine, so the lock is released before the engine is destroyed. The
        // predicate also covers a close that happened before this wait began.
        std::unique_lock<std::mutex> lock(library.mutex);
        ASSERT_TRUE(library.changed.wait_for(lock, std::chrono::seconds(60), [&] { return !library.closed.empty(); }));
    }
    EXPECT_EQ(library.listed, std::vector<int>{42});
    EXPECT_EQ(library.closed, std::vector<int>{42});
    const std::vector<std::string>& sent = library.sent[42];
    ASSERT_EQ(sent.size(), 3u);
    // Each sent string holds the whole 1025 bytes; c_str() cuts it at the first zero for the
    // comparison.
    EXPECT_EQ(std::string(sent[0].c_str()), "duvrekok");
    EXPECT_EQ(std::string(sent[1].c_str()), "time of /tmp/a");
    EXPECT_EQ(std::string(sent[2].c_str()), "time of /tmp/c");
}
