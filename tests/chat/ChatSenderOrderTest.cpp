// Many threads queue chat messages to several receivers at once: every receiver gets its messages over one
// connection, each producer's messages in the order it queued them. Run under ThreadSanitizer as well.

#include "FakeChatNet.h"
#include "messaging/chat/VL_Chitchat_Manage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

TEST(ChatSenderOrder, ThreadsQueueingToReceiversKeepEachReceiversOrder)
{
    // 8 threads with 60 messages each make 480. Since 60 is a multiple of 5, each thread sends 12
    // messages to each receiver, and each receiver gets 96.
    constexpr int kThreads = 8;
    constexpr int kReceivers = 5;
    constexpr int kPerThread = 60;
    FakeChatNet net;
    VL_Chitchat_Manage sender(net.calls(), net.options());

    std::atomic<bool> done{false};
    // Readers of the connection map while the sender fills it.
    std::thread reader([&] {
        // The results are ignored. The lookups only have to overlap with the sender's changes to
        // its connection map, so that a missing lock can show.
        while (!done.load())
            for (int r = 0; r < kReceivers; ++r)
                sender.find_connection("@C++3381|R" + std::to_string(r));
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&sender, t] {
            for (int i = 0; i < kPerThread; ++i) {
                dk_Chitchat_MSG m;
                m.set_kind(dk_Chitchat_MSG::ChatText);
                // Thread 2 starts at receiver 2, then goes to 3, 4, 0 and so on, so the threads
                // reach the same receiver at different steps.
                const int receiver = (t + i) % kReceivers;
                m.set_receiver_instance_id("@C++3381|R" + std::to_string(receiver));
                m.set_receiver_ip("10.0.0." + std::to_string(receiver));
                m.set_text(std::to_string(t) + " " + std::to_string(i));
                sender.push_message(m);
            }
        });
    }
    for (auto& p : producers)
        p.join();
    const auto outcomes = net.wait_outcomes(kThreads * kPerThread);
    // The reader must be joined before the ASSERT below: a failed ASSERT returns from the test,
    // and destroying a thread that is still joinable ends the program.
    done = true;
    reader.join();
    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kThreads * kPerThread));

    // Per connection: the operation block first, then messages; per producer, rising numbers.
    std::map<int, std::vector<std::string>> by_connection;
    for (const auto& s : net.sent())
        by_connection[s.handle].push_back(s.text);
    ASSERT_EQ(by_connection.size(), static_cast<std::size_t>(kReceivers));
    std::size_t messages = 0;
    for (const auto& entry : by_connection) {
        const auto& texts = entry.second;
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0], VL_Chitchat_Manage::operation_block_text());
        // Kept per connection, since order is promised per receiver only. Thread 0 reaches
        // receiver 0 with 0, 5, 10 and so on, so the numbers must rise but need not be
        // consecutive.
        std::map<int, int> last_of_producer;
        std::string receiver;
        for (std::size_t k = 1; k < texts.size(); ++k) {
            dk_Chitchat_MSG m;
            ASSERT_TRUE(m.load(texts[k]));
            if (receiver.empty())
                receiver = m.receiver_instance_id();
            EXPECT_EQ(m.receiver_instance_id(), receiver) << "one connection, one receiver";
            int t = 0, i = 0;
            // Reads back the "thread number" pair that the producer wrote as the text, for example
            // "3 17".
            ASSERT_EQ(std::sscanf(m.text().c_str(), "%d %d", &t, &i), 2);
            auto it = last_of_producer.find(t);
            if (it != last_of_producer.end()) {
                EXPECT_LT(it->second, i) << "producer " << t << " out of order at " << receiver;
            }
            last_of_producer[t] = i;
            ++messages;
        }
    }
    EXPECT_EQ(messages, static_cast<std::size_t>(kThreads * kPerThread));
    // One type block for each connection, so no receiver was connected twice.
    EXPECT_EQ(net.types().size(), static_cast<std::size_t>(kReceivers));
}
