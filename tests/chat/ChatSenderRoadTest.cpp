// The chat sender through the real libVL_cont.so, to tests/answering_client in another process on its own
// loopback address, recording every block that arrives after the type block.

#include "AnsweringClient.h"
#include "DynamicLibrary.h"
#include "core/facade/SYSTEM_DK.h"
#include "messaging/chat/VL_Chitchat_Manage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Loaded on first use and shared by the tests. The library is declared before the facade built on
// it, and statics are destroyed in reverse order, so it outlives the facade.
const SYSTEM_DK& facade()
{
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    static const SYSTEM_DK f(library);
    return f;
}

// Collects what the sender reports for each message and lets the test wait for it. The callback
// holds a pointer to this object, so it has to be declared before the sender and outlive it.
class Outcomes {
public:
    VL_Chitchat_Manage::Options options()
    {
        VL_Chitchat_Manage::Options o;
        o.on_done = [this](const dk_Chitchat_MSG& m, bool delivered) {
            std::lock_guard<std::mutex> lock(mutex_);
            list_.push_back(m.text() + (delivered ? " delivered" : " dropped"));
            changed_.notify_all();
        };
        return o;
    }
    // The count is a total since the start, not a number of new outcomes: after wait(1), wait(2)
    // returns the first one again with the second. After 60 seconds it returns what is there, and
    // the caller's comparison fails.
    std::vector<std::string> wait(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return list_.size() >= count; });
        return list_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> list_;
};

// Every message carries the same receiver id whatever its address, so they all share one entry in
// the sender's connection map.
dk_Chitchat_MSG message_to(const std::string& ip, const std::string& text)
{
    dk_Chitchat_MSG m;
    m.set_kind(dk_Chitchat_MSG::ChatText);
    m.set_text(text);
    m.set_receiver_ip(ip);
    m.set_receiver_instance_id("@C++3381|PEERKEYx");
    m.set_sender_instance_id("@C++3381|SELFKEYx");
    return m;
}

// The next recorded block's text ("" when none came): the operation block as it is, a message by its text.
std::string next_block(AnsweringClient& peer)
{
    const std::string line = peer.wait_line("@@ block ", 60000);
    if (line.empty())
        return "";
    // "@@ block " is 9 characters long, and what follows is the block in hex, two digits to a
    // byte: "4142" becomes "AB".
    const std::string hex = line.substr(9);
    std::string text;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    // Checked before load(), so the operation block is told apart by its exact text and is not
    // tried as a message.
    if (text == VL_Chitchat_Manage::operation_block_text())
        return "operation";
    dk_Chitchat_MSG m;
    return m.load(text) ? "message " + m.text() : "unreadable " + text;
}

// Checks the start of a connection: the peer accepts under the receiver's id, gets the type block,
// and then the given blocks in order.
void expect_connection(AnsweringClient& peer, const std::vector<std::string>& blocks)
{
    EXPECT_EQ(peer.wait_line("@@ accepted", 60000), "@@ accepted @C++3381|PEERKEYx");
    EXPECT_EQ(peer.wait_line("@@ type", 60000), "@@ type " + VL_Chitchat_Manage::type_block_text());
    for (const std::string& b : blocks)
        EXPECT_EQ(next_block(peer), b);
}

} // namespace

TEST(ChatSenderRoad, TwoMessagesOneConnectionOneOperationBlock)
{
    AnsweringClient peer({"--record"});
    ASSERT_TRUE(peer.ready());
    Outcomes outcomes;
    {
        // The inner scope ends the sender before the last check, because the peer reports its
        // count of recorded blocks once the connection has closed.
        VL_Chitchat_Manage sender(ChatConnectionCalls::of(facade()), outcomes.options());
        sender.push_message(message_to(peer.address(), "first"));
        // The first four bytes are GBK and must reach the peer unchanged, so the expected texts
        // repeat them byte for byte.
        sender.push_message(message_to(peer.address(), "\xB5\xDA\xB6\xFE second"));
        EXPECT_EQ(outcomes.wait(2), (std::vector<std::string>{"first delivered", "\xB5\xDA\xB6\xFE second delivered"}));
        expect_connection(peer, {"operation", "message first", "message \xB5\xDA\xB6\xFE second"});
    }
    // The sender closed its connection when it ended: three blocks came over it, nothing else.
    EXPECT_EQ(peer.wait_line("@@ recorded", 60000), "@@ recorded 3");
}

TEST(ChatSenderRoad, FailedSendClosesReconnectsAndDelivers)
{
    AnsweringClient peer({"--record"});
    ASSERT_TRUE(peer.ready());
    Outcomes outcomes;
    {
        VL_Chitchat_Manage sender(ChatConnectionCalls::of(facade()), outcomes.options());
        sender.push_message(message_to(peer.address(), "before"));
        // The first message must be through before the connection is broken; otherwise there might
        // be no handle to find yet.
        ASSERT_EQ(outcomes.wait(1).size(), 1u);
        expect_connection(peer, {"operation", "message before"});
        // The library drops the connection under the sender, as its idle cleanup does.
        VL_ContHandle stale = sender.find_connection("@C++3381|PEERKEYx");
        ASSERT_NE(stale, nullptr);
        // The sender's map still holds this handle after the close, so the next message starts on
        // a dead connection and has to recover from it.
        facade().cont_close(stale);
        // Operation block plus "before" make two. Waiting here also makes sure the peer has seen
        // the close before the next message is queued.
        EXPECT_EQ(peer.wait_line("@@ recorded", 60000), "@@ recorded 2");

        sender.push_message(message_to(peer.address(), "after"));
        EXPECT_EQ(outcomes.wait(2), (std::vector<std::string>{"before delivered", "after delivered"}));
        expect_connection(peer, {"operation", "message after"});
        EXPECT_NE(sender.find_connection("@C++3381|PEERKEYx"), nullptr);
    }
    // The peer counts per connection: the second one carried its own operation block and "after",
    // so the count is 2 again and not 4.
    EXPECT_EQ(peer.wait_line("@@ recorded", 60000), "@@ recorded 2");
}

TEST(ChatSenderRoad, UnreachableReceiverLosesThatMessageAndTheNextConnects)
{
    AnsweringClient peer({"--record"});
    ASSERT_TRUE(peer.ready());
    std::string dead = peer.address();
    dead.back() = dead.back() == '2' ? '3' : '4'; // nothing listens there
    Outcomes outcomes;
    {
        VL_Chitchat_Manage sender(ChatConnectionCalls::of(facade()), outcomes.options());
        sender.push_message(message_to(dead, "lost"));
        sender.push_message(message_to(peer.address(), "found"));
        // The lost message is reported as dropped and does not hold up the queue. Both messages
        // have the same receiver id, so the failed connect must not leave an entry that stops the
        // second from connecting.
        EXPECT_EQ(outcomes.wait(2), (std::vector<std::string>{"lost dropped", "found delivered"}));
        expect_connection(peer, {"operation", "message found"});
    }
    EXPECT_EQ(peer.wait_line("@@ recorded", 60000), "@@ recorded 2");
}

TEST(ChatSenderRoad, MessageTheGoneReceiverNeverAcknowledgedGoesAgainOnANewConnection)
{
    // Held by pointer so that the first client can be destroyed in the middle of the test, before
    // the second one starts.
    auto first = std::make_unique<AnsweringClient>(std::vector<std::string>{"--record"});
    ASSERT_TRUE(first->ready());
    const std::string address = first->address();
    Outcomes outcomes;
    VL_Chitchat_Manage::Options options = outcomes.options();
    // How long the sender waits for an acknowledgement before it gives up on the connection. The
    // copied options still report to outcomes, which is declared earlier and so outlives the
    // sender.
    options.ack_wait = std::chrono::milliseconds(2000);
    VL_Chitchat_Manage sender(ChatConnectionCalls::of(facade()), options);
    sender.push_message(message_to(address, "before"));
    ASSERT_EQ(outcomes.wait(1), std::vector<std::string>{"before delivered"});
    expect_connection(*first, {"operation", "message before"});

    // The receiver's end goes without a word to the sender, as behind a cut link, and a new client takes its
    // place: the old connection still takes the next block into its buffer, and nobody acknowledges it.
    first->command("quit");
    // The old process has to be gone before the new one starts, or its address would still be in
    // use.
    ASSERT_TRUE(first->wait_exit(10000));
    first.reset();
    AnsweringClient second({"--record"});
    ASSERT_TRUE(second.ready());
    // The message below goes to the old address, so the test means something only if the second
    // client got that same one.
    if (second.address() != address)
        GTEST_SKIP() << "the receiver's address was taken meanwhile";
    sender.push_message(message_to(address, "after"));
    // "after" goes out twice, on the old connection and on the new, but is reported once, when the
    // second attempt is acknowledged.
    EXPECT_EQ(outcomes.wait(2), (std::vector<std::string>{"before delivered", "after delivered"}));
    expect_connection(second, {"operation", "message after"});
}
