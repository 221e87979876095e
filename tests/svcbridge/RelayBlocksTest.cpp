// svcbridge's receive of relayed transfer blocks on a punched pair of UDT sockets: each 6144-byte block comes as
// six 1025-byte pieces (the last zero-padded); one call takes the blocks that have arrived, up to what the caller
// asks for, never waiting for more than the first, and drops the padding.

#include "UdtIo.h"
#include "svcbridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int kBlock = 6144;
constexpr int kPadded = 6150;

// The relayed form of whole blocks, piece by piece.
std::string relayed_pieces(const std::string& blocks)
{
    std::string wire;
    for (std::size_t block = 0; block < blocks.size(); block += kBlock)
        for (std::size_t piece = 0; piece < 6; ++piece) {
            const std::size_t from = block + piece * 1025;
            const std::size_t n = std::min<std::size_t>(1025, block + kBlock - from);
            wire += blocks.substr(from, n) + std::string(1025 - n, '\0');
        }
    return wire;
}

std::string patterned(std::size_t n, int seed)
{
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<char>(1 + (i * 7 + i / kBlock + static_cast<std::size_t>(seed)) % 251);
    return data;
}

// Waits (bounded) until s holds at least n packets to read (each piece sent on its own is one).
bool wait_ready(UDTSOCKET s, int n)
{
    const auto ready = [s] {
        int packets = 0;
        int size = sizeof packets;
        return UDT::getsockopt(s, 0, UDT_RCVDATA, &packets, &size) == UDT::ERROR ? -1 : packets;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ready() < n)
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

class RelayBlocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VARBOLINTE_BIND", "127.0.0.1", 1);
        dknet::ensure_started();
        int port_a = 0;
        int port_b = 0;
        a = dknet::new_rendezvous_socket(port_a);
        b = dknet::new_rendezvous_socket(port_b);
        const std::uint32_t loopback = inet_addr("127.0.0.1");
        bool b_up = false;
        std::thread other([&] { b_up = dknet::connect_within(b, loopback, port_a, 10000); });
        const bool a_up = dknet::connect_within(a, loopback, port_b, 10000);
        other.join();
        ASSERT_TRUE(a_up && b_up);
    }
    void TearDown() override
    {
        UDT::close(a);
        UDT::close(b);
    }
    // Sends the pieces one relay call each, as a peer that sends piece by piece does.
    void send_pieces(const std::string& wire)
    {
        for (std::size_t at = 0; at < wire.size(); at += 1025)
            ASSERT_EQ(ClientSend(a, wire.data() + at, static_cast<int>(std::min<std::size_t>(1025, wire.size() - at))),
                      0);
    }
    UDTSOCKET a = UDT::INVALID_SOCK;
    UDTSOCKET b = UDT::INVALID_SOCK;
};

} // namespace

TEST_F(RelayBlocks, TakesTheWholeBlocksThatArrivedUpToWhatIsAsked)
{
    const std::string blocks = patterned(6 * kBlock, 3);
    const std::string wire = relayed_pieces(blocks);
    ASSERT_EQ(wire.size(), 6u * kPadded);
    std::string buffer(64 * kBlock, '\0');
    int count = -1;

    // Three blocks have arrived: a call that could take 64 takes the three.
    send_pieces(wire.substr(0, 3 * kPadded));
    ASSERT_TRUE(wait_ready(b, 3 * 6));
    ASSERT_EQ(ClientRecvBlocks(b, &buffer[0], kBlock, kPadded, 64, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(buffer.substr(0, 3 * kBlock) == blocks.substr(0, 3 * kBlock));

    // Three more: a call asking for one takes one, the next the other two.
    send_pieces(wire.substr(3 * kPadded));
    ASSERT_TRUE(wait_ready(b, 3 * 6));
    ASSERT_EQ(ClientRecvBlocks(b, &buffer[0], kBlock, kPadded, 1, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(buffer.substr(0, kBlock) == blocks.substr(3 * kBlock, kBlock));
    ASSERT_EQ(ClientRecvBlocks(b, &buffer[0], kBlock, kPadded, 64, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(buffer.substr(0, 2 * kBlock) == blocks.substr(4 * kBlock, 2 * kBlock));

    // With nothing there, the call waits for the first block, which comes later and in pieces.
    const std::string late = patterned(kBlock, 5);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send_pieces(relayed_pieces(late));
    });
    ASSERT_EQ(ClientRecvBlocks(b, &buffer[0], kBlock, kPadded, 64, &count), 0);
    sender.join();
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(buffer.substr(0, kBlock) == late);
}

TEST_F(RelayBlocks, ABrokenLinkOrBadSizesFail)
{
    std::string buffer(4 * kBlock, '\0');
    int count = -1;
    // Sizes that cannot describe a relayed block are refused before any socket is read.
    for (const auto& sizes : {std::make_pair(0, kPadded), std::make_pair(kBlock, kBlock - 1),
                              std::make_pair(kBlock, kBlock + 4096), std::make_pair(-1, 10)}) {
        EXPECT_EQ(ClientRecvBlocks(b, &buffer[0], sizes.first, sizes.second, 4, &count), 1);
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(ClientRecvBlocks(b, &buffer[0], kBlock, kPadded, 0, &count), 1);
    EXPECT_EQ(ClientRecvBlocks(b, nullptr, kBlock, kPadded, 4, &count), 1);

    // Half a block, then the peer goes away: the call fails with no block taken.
    send_pieces(relayed_pieces(patterned(kBlock, 1)).substr(0, 3075));
    ASSERT_TRUE(wait_ready(b, 3));
    UDT::close(a);
    a = UDT::INVALID_SOCK;
    EXPECT_EQ(ClientRecvBlocks(b, &buffer[0], kBlock, kPadded, 4, &count), 1);
    EXPECT_EQ(count, 0);
}
