// The chat sender against an in-memory connection layer: what goes out on which connection, and what
// happens when connecting or sending fails.

#include "FakeChatNet.h"
#include "core/records/UserInformation_Model.h"
#include "messaging/chat/VL_Chitchat_Manage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The instance id is the key under which the sender keeps its connection, and the address is where
// it connects. Tests that need a second receiver change both.
dk_Chitchat_MSG message_to(const std::string& instance, const std::string& text, const std::string& ip = "10.0.0.2")
{
    dk_Chitchat_MSG m;
    m.set_kind(dk_Chitchat_MSG::ChatText);
    m.set_text(text);
    m.set_receiver_instance_id(instance);
    m.set_receiver_ip(ip);
    m.set_sender_instance_id("@C++3381|MEx");
    return m;
}

// The texts of the message blocks sent, in order, read back as messages.
std::vector<std::string> message_texts(const std::vector<FakeChatNet::Sent>& sent)
{
    // Operation blocks are skipped, but a block that cannot be read still adds an entry, so a
    // damaged message shows up in the comparison instead of vanishing.
    std::vector<std::string> texts;
    for (const auto& s : sent) {
        if (s.text == VL_Chitchat_Manage::operation_block_text())
            continue;
        dk_Chitchat_MSG m;
        texts.push_back(m.load(s.text) ? m.text() : "unreadable");
    }
    return texts;
}

} // namespace

TEST(ChatSender, TypeAndOperationBlocksAreTheChatProtocol)
{
    // The words are written with their length in front: "serialization::archive" has 22 characters
    // and "duvrek" has 6. The two blocks differ only in the last number, 1000 against 10001.
    EXPECT_EQ(VL_Chitchat_Manage::type_block_text(), "22 serialization::archive 10 6 duvrek 1000");
    EXPECT_EQ(VL_Chitchat_Manage::operation_block_text(), "22 serialization::archive 10 6 duvrek 10001");
}

TEST(ChatSender, OneConnectionAndOneOperationBlockPerReceiver)
{
    FakeChatNet net;
    VL_Chitchat_Manage sender(net.calls(), net.options());
    ASSERT_EQ(sender.push_message(message_to("@C++3381|Bx", "one")), VL_Chitchat_Manage::QueueResult::Queued);
    ASSERT_EQ(sender.push_message(message_to("@C++3381|Bx", "two")), VL_Chitchat_Manage::QueueResult::Queued);
    ASSERT_EQ(sender.push_message(message_to("@C++3381|Cx", "three", "10.0.0.3")),
              VL_Chitchat_Manage::QueueResult::Queued);
    EXPECT_EQ(net.wait_outcomes(3), (std::vector<std::string>{"one delivered", "two delivered", "three delivered"}));
    // The first message to a receiver costs a connect, two sends (operation block, then message)
    // and one flush. The second, "two", needs only a send and a flush. The flush comes after the
    // message, not after the operation block.
    EXPECT_EQ(net.log(),
              (std::vector<std::string>{"connect 10.0.0.2 @C++3381|Bx -> 1", "send 1", "send 1", "flush 1", "send 1",
                                        "flush 1", "connect 10.0.0.3 @C++3381|Cx -> 2", "send 2", "send 2",
                                        "flush 2"}));
    // Type blocks are recorded with the connects, one for each, and do not appear among the sends.
    EXPECT_EQ(net.types(), std::vector<std::string>(2, VL_Chitchat_Manage::type_block_text()));
    const auto sent = net.sent();
    // Two operation blocks and three messages. Index 3 is the operation block that opens the
    // second receiver's connection.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].text, VL_Chitchat_Manage::operation_block_text());
    EXPECT_EQ(sent[3].text, VL_Chitchat_Manage::operation_block_text());
    // Every block has the same fixed length, however short its text: up to 1024 bytes of archive
    // and a closing NUL.
    for (const auto& s : sent)
        EXPECT_EQ(s.length, 1025);
    EXPECT_EQ(message_texts(sent), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(FakeChatNet::of_handle(sender.find_connection("@C++3381|Bx")), 1);
    EXPECT_EQ(FakeChatNet::of_handle(sender.find_connection("@C++3381|Cx")), 2);
}

TEST(ChatSender, FailuresOfConnectSendAndAcknowledgement)
{
    // One scripted run to a single receiver. The three scripts answer the connect, send and flush
    // calls in order, and once a script is used up the calls succeed, so an empty list means that
    // nothing fails.
    struct Case {
        const char* name;
        // A failed connect uses up no handle number: with {false}, the next connect that succeeds
        // still gets 1.
        std::vector<bool> connects;
        // Operation blocks count as sends too. In {true, true, false, true} the first two answers
        // go to the operation block and "a" on connection 1, the third fails "b", and the fourth
        // is the operation block on connection 2.
        std::vector<bool> sends;
        // One answer for each message that was sent, since operation blocks are not flushed. False
        // means that no acknowledgement came, which the sender treats like a failed send.
        std::vector<bool> flushes;
        std::vector<std::string> outcomes;
        std::vector<std::string> log;
        int recorded; // handle recorded for the receiver afterwards, 0 none
    };
    // A message that cannot be connected at first is dropped at once, while one whose send or
    // flush fails gets a second attempt. In the fourth case "b" fails on connections 1 and 2 and
    // is dropped, but connection 3 has already been opened, and "c" goes out on it without another
    // connect.
    const Case cases[] = {
        {"stale connection: close, reconnect, second attempt delivers",
         {},
         {true, true, false, true},
         {},
         {"a delivered", "b delivered"},
         {"connect 10.0.0.2 @C++3381|Bx -> 1", "send 1", "send 1", "flush 1", "send 1 failed", "close 1",
          "connect 10.0.0.2 @C++3381|Bx -> 2", "send 2", "send 2", "flush 2"},
         2},
        {"unreachable: dropped after one attempt, the next message connects again",
         {false},
         {},
         {},
         {"a dropped", "b delivered"},
         {"connect 10.0.0.2 @C++3381|Bx failed", "connect 10.0.0.2 @C++3381|Bx -> 1", "send 1", "send 1",
          "flush 1"},
         1},
        {"operation block refused: closed and recorded as none, the next message connects again",
         {},
         {false},
         {},
         {"a dropped", "b delivered"},
         {"connect 10.0.0.2 @C++3381|Bx -> 1", "send 1 failed", "close 1", "connect 10.0.0.2 @C++3381|Bx -> 2",
          "send 2", "send 2", "flush 2"},
         2},
        {"two failed attempts drop the message; the last reconnect stays for the next",
         {},
         {true, true, false, true, false},
         {},
         {"a delivered", "b dropped", "c delivered"},
         {"connect 10.0.0.2 @C++3381|Bx -> 1", "send 1", "send 1", "flush 1", "send 1 failed", "close 1",
          "connect 10.0.0.2 @C++3381|Bx -> 2", "send 2", "send 2 failed", "close 2",
          "connect 10.0.0.2 @C++3381|Bx -> 3", "send 3", "send 3", "flush 3"},
         3},
        {"failed send and failed reconnect: one more connect, then dropped",
         {true, false, true},
         {true, true, false},
         {},
         {"a delivered", "b dropped", "c delivered"},
         {"connect 10.0.0.2 @C++3381|Bx -> 1", "send 1", "send 1", "flush 1", "send 1 failed", "close 1",
          "connect 10.0.0.2 @C++3381|Bx failed", "connect 10.0.0.2 @C++3381|Bx -> 2", "send 2", "send 2",
          "flush 2"},
         2},
        // The receiver dropped its end while the link was down: the send only filled the buffer.
        {"sent but never acknowledged: closed, sent again on a new connection, delivered",
         {},
         {},
         {false},
         {"a delivered"},
         {"connect 10.0.0.2 @C++3381|Bx -> 1", "send 1", "send 1", "flush 1 unacknowledged", "close 1",
          "connect 10.0.0.2 @C++3381|Bx -> 2", "send 2", "send 2", "flush 2"},
         2},
        {"acknowledged on no connection: dropped; the last reconnect stays for the next",
         {},
         {},
         {false, false},
         {"a dropped", "b delivered"},
         {"connect 10.0.0.2 @C++3381|Bx -> 1", "send 1", "send 1", "flush 1 unacknowledged", "close 1",
          "connect 10.0.0.2 @C++3381|Bx -> 2", "send 2", "send 2", "flush 2 unacknowledged", "close 2",
          "connect 10.0.0.2 @C++3381|Bx -> 3", "send 3", "send 3", "flush 3"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new net and sender for each case, so handle numbers start at 1 again and no connection
        // is left over from the case before.
        FakeChatNet net;
        net.script_connects(c.connects);
        net.script_sends(c.sends);
        net.script_flushes(c.flushes);
        VL_Chitchat_Manage sender(net.calls(), net.options());
        // Messages go one at a time so that the script meets them in a known order.
        const char* texts[] = {"a", "b", "c"};
        // Each wait asks for the total so far. The texts above allow at most three outcomes in a
        // case.
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            sender.push_message(message_to("@C++3381|Bx", texts[i]));
            net.wait_outcomes(i + 1);
        }
        EXPECT_EQ(net.wait_outcomes(c.outcomes.size()), c.outcomes);
        EXPECT_EQ(net.log(), c.log);
        // The map must name the connection opened last. A stale number here would mean that the
        // next message goes out on a closed handle.
        EXPECT_EQ(FakeChatNet::of_handle(sender.find_connection("@C++3381|Bx")), c.recorded);
        for (int wait : net.flush_waits())
            EXPECT_EQ(wait, 250) << "the acknowledgement wait of the options";
    }
}

TEST(ChatSender, OverLongMessageIsRefusedAndNothingIsCut)
{
    FakeChatNet net;
    VL_Chitchat_Manage sender(net.calls(), net.options());
    // Texts of 100 to 999 bytes declare their length in three digits.
    dk_Chitchat_MSG probe = message_to("@C++3381|Bx", std::string(900, 'x'));
    // All that the archive holds besides the text. It includes the digits of the text's length, so
    // it holds only for texts whose length also has three digits.
    const std::size_t overhead = probe.save().size() - 900;
    // The archive may take 1024 bytes, the block's last byte is its NUL.
    const std::string fits(1024 - overhead, 'x');
    // One byte more than fits. With an overhead of 150, for example, "fits" would be 874 bytes
    // long and this 875.
    const std::string too_long(1025 - overhead, 'x');
    EXPECT_EQ(sender.push_message(message_to("@C++3381|Bx", too_long)), VL_Chitchat_Manage::QueueResult::TooLong);
    // Two-byte characters: one byte over is refused, not cut inside a character.
    std::string chinese;
    // The division rounds up, so the two-byte text is never shorter than too_long: 875 bytes
    // become 438 characters, or 876 bytes.
    for (std::size_t i = 0; i < (too_long.size() + 1) / 2; ++i)
        chinese += "\xD6\xD0";
    EXPECT_EQ(sender.push_message(message_to("@C++3381|Bx", chinese)), VL_Chitchat_Manage::QueueResult::TooLong);
    // Queued last on purpose: the two refused messages must leave nothing behind, so the only
    // blocks sent are the operation block and this message.
    ASSERT_EQ(sender.push_message(message_to("@C++3381|Bx", fits)), VL_Chitchat_Manage::QueueResult::Queued);
    net.wait_outcomes(1);
    const auto sent = net.sent();
    ASSERT_EQ(sent.size(), 2u);
    // Exactly at the limit: 1024 bytes of archive, and the NUL takes the last of the block's 1025.
    EXPECT_EQ(sent[1].text.size(), 1024u);
    EXPECT_EQ(message_texts(sent), std::vector<std::string>{fits});
}

TEST(ChatSender, QueueMessageFillsBothEndsAndSendsTheFlagCleared)
{
    FakeChatNet net;
    VL_Chitchat_Manage sender(net.calls(), net.options());
    UserInformation_Model me, friend_user;
    me.set_account("me@ex.com");
    me.set_instance_id("@C++3381|MEx");
    me.set_nickname("\xCE\xD2");
    me.set_ip("10.0.0.1");
    friend_user.set_account("fr@ex.com");
    friend_user.set_instance_id("@C++3381|FRx");
    friend_user.set_nickname("fr");
    friend_user.set_ip("10.0.0.2");
    // queue_message() builds the message from the two users: names, ids, addresses, keys, time and
    // version are filled in, and the caller gives only text and kind.
    ASSERT_EQ(sender.queue_message(me, friend_user, "notice", dk_Chitchat_MSG::ShareNotice),
              VL_Chitchat_Manage::QueueResult::Queued);
    dk_Chitchat_MSG flagged = message_to("@C++3381|FRx", "flagged");
    // Flag and room id are set here and come back cleared below, so a caller cannot use
    // push_message() to get either across to the receiver.
    flagged.set_flag(true);
    flagged.set_room_id("room-1");
    sender.push_message(flagged);
    net.wait_outcomes(2);
    const auto sent = net.sent();
    // Both messages go to the same instance id, so one operation block comes first, then the
    // notice at index 1 and the flagged message at index 2.
    ASSERT_EQ(sent.size(), 3u);
    dk_Chitchat_MSG m;
    ASSERT_TRUE(m.load(sent[1].text));
    EXPECT_EQ(m.kind(), 8);
    // The nickname's two GBK bytes pass through the archive unchanged.
    EXPECT_EQ(m.sender_nickname(), "\xCE\xD2");
    EXPECT_EQ(m.receiver_nickname(), "fr");
    // A key is the account followed directly by the instance id, with no separator of its own: the
    // second "@" belongs to the id.
    EXPECT_EQ(m.sender_key(), "me@ex.com@C++3381|MEx");
    EXPECT_EQ(m.receiver_key(), "fr@ex.com@C++3381|FRx");
    EXPECT_EQ(m.sender_ip(), "10.0.0.1");
    EXPECT_EQ(m.sender_instance_id(), "@C++3381|MEx");
    EXPECT_EQ(m.receiver_ip(), "10.0.0.2");
    EXPECT_EQ(m.receiver_instance_id(), "@C++3381|FRx");
    EXPECT_EQ(m.version(), 338100);
    // A time of day such as "10:11:12". Only its length and first colon are checked, as the value
    // comes from the clock.
    ASSERT_EQ(m.time_text().size(), 8u);
    EXPECT_EQ(m.time_text()[2], ':');
    ASSERT_TRUE(m.load(sent[2].text));
    EXPECT_FALSE(m.flag());
    EXPECT_EQ(m.room_id(), "");
    // Looks at the raw archive as well as the loaded message, so the cleared fields are checked in
    // the bytes that go out. The 7 is the length of "flagged".
    EXPECT_NE(sent[2].text.find(" 7 flagged 0  0  0 1"), std::string::npos) << sent[2].text;
}

TEST(ChatSender, ConnectionMapOperations)
{
    FakeChatNet net;
    VL_Chitchat_Manage sender(net.calls(), net.options());
    // Made-up handles that the net never gave out, enough to test the map without a connection.
    const VL_ContHandle one = FakeChatNet::to_handle(41), two = FakeChatNet::to_handle(42);
    EXPECT_EQ(sender.find_connection("x"), nullptr);
    EXPECT_TRUE(sender.store_connection("x", one));
    // Storing under a key that exists replaces the handle and still returns true.
    EXPECT_TRUE(sender.store_connection("x", two));
    EXPECT_EQ(sender.find_connection("x"), two);
    // The result tells whether the given handle was the stored one. The entry goes either way, so
    // false does not mean that the map is unchanged.
    EXPECT_FALSE(sender.drop_connection("x", one)); // erased all the same
    EXPECT_EQ(sender.find_connection("x"), nullptr);
    // With no entry under the key the answer is false, even for a null handle.
    EXPECT_FALSE(sender.drop_connection("x", nullptr));
    // A null handle is stored as a real entry. find_connection() gives null for it just as for a
    // missing key, and only drop_connection() tells them apart, by returning true for the matching
    // null.
    sender.store_connection("y", nullptr);
    EXPECT_EQ(sender.find_connection("y"), nullptr);
    EXPECT_TRUE(sender.drop_connection("y", nullptr));
    dk_Chitchat_MSG out;
    // Nothing was queued, so take_next() reports an empty queue by returning false.
    EXPECT_FALSE(sender.take_next(out));
    sender.store_connection("z", one);
    // Whatever is still open when the sender ends is closed.
}

TEST(ChatSender, QueueBoundRefusesWhileTheSenderIsBusy)
{
    // The sender thread sits in a connect until the test opens the gate.
    std::mutex mutex;
    std::condition_variable changed;
    // "connecting" tells the test that the sender thread has arrived, and "open" lets that thread
    // go on. Both are guarded by the mutex, and all of them are declared before the sender because
    // its thread uses them until it ends.
    bool connecting = false, open = false;
    ChatConnectionCalls calls;
    calls.connect = [&](const std::string&, const std::string&, const std::string&) -> VL_ContHandle {
        std::unique_lock<std::mutex> lock(mutex);
        connecting = true;
        changed.notify_all();
        // Waiting releases the mutex, so the test can take it meanwhile. The 60 seconds keep a
        // failed test from hanging for good.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
        return nullptr;
    };
    calls.send = [](VL_ContHandle, const char*, int) { return 0; };
    calls.close = [](VL_ContHandle& h) { h = nullptr; };
    VL_Chitchat_Manage::Options options;
    // Room for one waiting message. The one the sender is working on no longer counts: "a" is
    // being connected, "b" fills the queue and "c" is refused.
    options.max_queued = 1;
    VL_Chitchat_Manage sender(calls, options);
    ASSERT_EQ(sender.push_message(message_to("@C++3381|Bx", "a")), VL_Chitchat_Manage::QueueResult::Queued);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Without this wait "a" might still be in the queue when "b" arrives, and "b" would be
        // refused instead of "c".
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return connecting; }));
    }
    EXPECT_EQ(sender.push_message(message_to("@C++3381|Bx", "b")), VL_Chitchat_Manage::QueueResult::Queued);
    EXPECT_EQ(sender.push_message(message_to("@C++3381|Bx", "c")), VL_Chitchat_Manage::QueueResult::QueueFull);
    // Called while the connect is still blocked. If stop() waited for the thread to finish, it
    // would sit here until the connect's time limit, since the gate opens only afterwards.
    sender.stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so that the waiting thread cannot miss it between testing the flag
        // and going to sleep. The connect then returns, and the sender's thread can end when the
        // test does.
        open = true;
    }
    changed.notify_all();
}
