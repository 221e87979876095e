// The peer connections' congestion control: the window's rules, and that both ends of a connection made by
// new_peer_socket run it and acknowledge every packet.

#include "PeerSocket.h"
#include "PromptAckControl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

using vlcont::AckWindow;

namespace {

constexpr std::int32_t kTop = 0x7FFFFFFF;

AckWindow started(std::int32_t first = 100)
{
    AckWindow w;
    w.start(first);
    return w;
}

} // namespace

TEST(AckWindowTest, GrowsByWhatIsAcknowledgedUntilTheFirstLossThenByAPacketPerWindow)
{
    AckWindow w = started();
    EXPECT_EQ(w.window(), AckWindow::kStart);
    w.on_ack(116);
    EXPECT_EQ(w.window(), 32);
    EXPECT_TRUE(w.slow_start());
    // A repeated or older ACK changes nothing.
    w.on_ack(116);
    w.on_ack(110);
    EXPECT_EQ(w.window(), 32);

    w.on_loss(120, 148);
    EXPECT_EQ(w.window(), 16);
    EXPECT_FALSE(w.slow_start());
    // A window's worth of ACKs adds one packet.
    w.on_ack(132);
    EXPECT_EQ(w.window(), 17);
}

TEST(AckWindowTest, HalvesOncePerLossEventAndAgainForALaterOne)
{
    AckWindow w = started();
    w.on_ack(164); // 80
    w.on_loss(170, 240);
    EXPECT_EQ(w.window(), 40);
    // Further reports about packets sent before the back-off are the same congestion.
    w.on_loss(180, 245);
    w.on_loss(240, 246);
    EXPECT_EQ(w.window(), 40);
    // Once everything sent before the back-off is acknowledged, a new loss halves again.
    w.on_ack(241);
    const double grown = w.window();
    w.on_loss(260, 300);
    EXPECT_DOUBLE_EQ(w.window(), grown / 2);
    // A loss after the back-off point counts even before that ACK.
    w.on_loss(301, 320);
    EXPECT_DOUBLE_EQ(w.window(), grown / 4);
}

TEST(AckWindowTest, StaysWithinItsBounds)
{
    struct Case {
        const char* what;
        void (*drive)(AckWindow&);
        double expected;
    };
    const Case cases[] = {
        {"losses without end", [](AckWindow& w) {
             for (std::int32_t i = 0; i < 40; ++i)
                 w.on_loss(200 + i * 10, 205 + i * 10);
         }, AckWindow::kMin},
        {"a timeout", [](AckWindow& w) { w.on_timeout(); }, AckWindow::kMin},
        {"ACKs without end", [](AckWindow& w) {
             for (std::int32_t ack = 100 + 4000; ack < 100 + 4000 * 40; ack += 4000)
                 w.on_ack(ack);
         }, AckWindow::kMax},
        {"an ACK beyond any window", [](AckWindow& w) { w.on_ack(100 + 1000000); }, AckWindow::kStart},
    };
    for (const Case& c : cases) {
        AckWindow w = started();
        c.drive(w);
        EXPECT_EQ(w.window(), c.expected) << c.what;
        EXPECT_GE(w.window(), AckWindow::kMin) << c.what;
        EXPECT_LE(w.window(), AckWindow::kMax) << c.what;
    }
}

TEST(AckWindowTest, CountsAcrossTheSequenceNumbersWrap)
{
    EXPECT_EQ(AckWindow::distance(kTop - 2, 5), 8);
    EXPECT_EQ(AckWindow::distance(5, kTop - 2), -8);
    AckWindow w = started(kTop - 3);
    w.on_ack(12); // 16 packets past the wrap
    EXPECT_EQ(w.window(), 32);
    w.on_loss(14, 40);
    EXPECT_EQ(w.window(), 16);
    w.on_loss(kTop, 41); // before the back-off point
    EXPECT_EQ(w.window(), 16);
}

TEST(AckWindowTest, ATimeoutStartsSmallAndGrowsFastAgainUpToHalfTheOldWindow)
{
    AckWindow w = started();
    w.on_ack(164); // 80
    w.on_timeout();
    EXPECT_EQ(w.window(), AckWindow::kMin);
    EXPECT_TRUE(w.slow_start());
    w.on_ack(220); // + 56 reaches the threshold of 40
    EXPECT_FALSE(w.slow_start());
}

// libudt hands the loss report straight from the packet: its numbers may sit at any address.
TEST(PromptAckControlTest, ReadsALossReportAtAnOddAddress)
{
    vlcont::PromptAckControl control;
    control.init();
    const double before = control.rules().window();
    alignas(4) unsigned char packet[16] = {};
    const std::int32_t range_start = static_cast<std::int32_t>(0x80000000u | 5u);
    std::memcpy(packet + 2, &range_start, sizeof range_start);
    control.onLoss(reinterpret_cast<const std::int32_t*>(packet + 2), 1);
    EXPECT_EQ(control.rules().window(), before / 2);
}

// Both ends of a loopback connection run the control, and the receiver acknowledges every packet: with
// libudt's own control a one-way stream draws about one ACK per 10 ms and per 64 packets.
TEST(PromptAckControlTest, BothEndsAcknowledgeEveryPacket)
{
    const UDTSOCKET listener = vlcont::new_peer_socket(0);
    ASSERT_NE(listener, UDT::INVALID_SOCK);
    ASSERT_NE(UDT::listen(listener, 1), UDT::ERROR);
    sockaddr_in bound{};
    int length = sizeof bound;
    ASSERT_NE(UDT::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length), UDT::ERROR);
    if (bound.sin_addr.s_addr == htonl(INADDR_ANY))
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    constexpr int kBytes = 4 << 20;
    UDTSOCKET accepted = UDT::INVALID_SOCK;
    bool all_arrived = false;
    std::thread receiver([&] {
        sockaddr_in peer{};
        int n = sizeof peer;
        accepted = UDT::accept(listener, reinterpret_cast<sockaddr*>(&peer), &n);
        std::vector<char> buffer(kBytes);
        all_arrived = accepted != UDT::INVALID_SOCK && vlcont::recv_all(accepted, buffer.data(), kBytes);
        char done = 1;
        if (all_arrived)
            vlcont::send_all(accepted, &done, 1);
    });
    const UDTSOCKET s = vlcont::new_peer_socket();
    ASSERT_NE(s, UDT::INVALID_SOCK);
    ASSERT_NE(UDT::connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound), UDT::ERROR)
        << UDT::getlasterror().getErrorMessage();
    const std::vector<char> data(kBytes, 'x');
    EXPECT_TRUE(vlcont::send_all(s, data.data(), kBytes));
    char done = 0;
    EXPECT_TRUE(vlcont::recv_all(s, &done, 1));
    receiver.join();
    ASSERT_TRUE(all_arrived);

    for (UDTSOCKET end : {s, accepted}) {
        CCC* control = nullptr;
        int size = sizeof control;
        ASSERT_NE(UDT::getsockopt(end, 0, UDT_CC, &control, &size), UDT::ERROR);
        EXPECT_NE(dynamic_cast<vlcont::PromptAckControl*>(control), nullptr) << (end == s ? "client" : "accepted");
    }
    UDT::TRACEINFO info{};
    ASSERT_NE(UDT::perfmon(s, &info, false), UDT::ERROR);
    ASSERT_GE(info.pktSentTotal, kBytes / 8300);
    // Every packet draws an ACK, but one that arrives while the receiver is busy may be covered by the next.
    EXPECT_GE(info.pktRecvACKTotal, info.pktSentTotal / 2) << info.pktSentTotal << " packets";
    UDT::close(s);
    UDT::close(accepted);
    UDT::close(listener);
}
