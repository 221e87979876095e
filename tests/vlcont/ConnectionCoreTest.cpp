// Connection handles, the request check, the idle cleanup with a clock of the test's own, and the relayed road
// with a svcbridge of the test's own whose relay calls run over a socket pair.

#include "Bridge.h"
#include "Clock.h"
#include "ConnectionList.h"
#include "ContChannel.h"
#include "Listener.h"
#include "VL_cont.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vlcont;

TEST(PeerRequest, CheckTable)
{
    const std::string own = "@C++K1-annexcom0";
    struct Case {
        std::string own, requested;
        bool accepted;
    } cases[] = {
        {"", "@C++K2-other0", true},       {own, own, true},          {own, "@C++K2-other0", false},
        {own, "@C++", true},               {own, "abc", true},        {own, "XC++K2-other0", true},
        {"@C++", "@C++K2-other0", true},   {"plainid", "@C++K2", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_peer_request(c.own, c.requested), c.accepted) << c.own << " / " << c.requested;
}

TEST(ConnectionHandles, ListCloseAndStaleHandles)
{
    const VL_ContHandle h = DLL_Cont_setsocket(0, 0);
    ASSERT_NE(h, nullptr);
    char block[16] = {};
    int received = 0;
    EXPECT_EQ(DLL_Cont_send(h, block, 16), 0); // not listed yet
    EXPECT_TRUE(DLL_add_socket_list(h));
    EXPECT_FALSE(DLL_add_socket_list(h));
    EXPECT_EQ(DLL_Cont_send(h, block, 16), 1);
    EXPECT_EQ(DLL_Cont_recv(h, block, 16, &received), 1);
    EXPECT_TRUE(DLL_Cont_close(h));
    EXPECT_TRUE(DLL_Cont_close(h)); // unlisted now: nothing to do
    EXPECT_EQ(DLL_Cont_send(h, block, 16), 0);
    EXPECT_FALSE(DLL_add_socket_list(h)); // a closed handle is unknown, never listed again
    EXPECT_FALSE(DLL_Cont_close(nullptr));
    EXPECT_EQ(DLL_Cont_send(nullptr, block, 16), 0);
    // A new handle never takes the id of a closed one.
    const VL_ContHandle next = DLL_Cont_setsocket(0, 0);
    EXPECT_NE(next, h);
    ConnectionList::instance().take(next);
}

TEST(IdleCleanup, ClosesOnlyConnectionsIdleOverNineHundredSeconds)
{
    struct Case {
        const char* name;
        int last_activity;
        int now;
        bool reaped;
    } cases[] = {
        {"900 s idle stays", 36000, 36900, false},
        {"901 s idle goes", 36000, 36901, true},
        {"23:55:00 at 00:10:00 stays", 86100, 600, false},
        {"23:55:00 at 00:10:01 goes", 86100, 601, true},
        {"never active, after 00:15:00", 0, 901, true},
        {"never active, at 00:15:00", 0, 900, false},
    };
    for (const Case& c : cases) {
        int clock = c.last_activity;
        set_clock([&] { return clock; });
        const VL_ContHandle h = DLL_Cont_setsocket(0, 0);
        ASSERT_TRUE(DLL_add_socket_list(h));
        if (c.last_activity != 0)
            ConnectionList::instance().find_listed(h)->touch();
        clock = c.now;
        cleanup_idle_connections_once(c.now);
        char block[4] = {};
        EXPECT_EQ(DLL_Cont_send(h, block, 4) == 0, c.reaped) << c.name;
        DLL_Cont_close(h);
    }
    set_clock(nullptr);
    EXPECT_EQ(idle_seconds(100, 86300), 200);
}

namespace {

// The relay calls of the fake svcbridge: the "socket" is one end of a socket pair.
std::atomic<int> hole_socket{-1};
std::atomic<int> recv_calls{0};
std::atomic<int> send_calls{0};

int fake_send(int s, const char* data, int n)
{
    ++send_calls;
    return ::send(s, data, n, MSG_NOSIGNAL) == n ? 0 : 1;
}

int fake_recv(int s, char* buffer, int n, int* count)
{
    ++recv_calls;
    int got = 0;
    while (got < n) {
        const ssize_t r = ::recv(s, buffer + got, n - got, 0);
        if (r <= 0)
            break;
        got += static_cast<int>(r);
    }
    *count = got;
    return got == n ? 0 : 1;
}

int fake_close(int s)
{
    return ::close(s) == 0 ? 0 : 1;
}

int fake_holes(const char*, const char*, int* socket)
{
    *socket = hole_socket.load();
    return 1;
}

void* relay_lookup(const char* name)
{
    static const std::map<std::string, void*> f = {
        {"ClientSend", reinterpret_cast<void*>(&fake_send)},
        {"ClientRecv", reinterpret_cast<void*>(&fake_recv)},
        {"ClientCloseSock", reinterpret_cast<void*>(&fake_close)},
        {"Client_UserNetHoles", reinterpret_cast<void*>(&fake_holes)},
    };
    auto it = f.find(name);
    return it == f.end() ? nullptr : it->second;
}

// svcbridge's receive of relayed blocks, on the socket pair: the first block waited for, further ones taken while
// bytes are there; the padding dropped.
int fake_recv_blocks(int s, char* buffer, int block, int padded, int most, int* count)
{
    ++recv_calls;
    *count = 0;
    std::vector<char> wire(static_cast<std::size_t>(padded));
    for (int taken = 0; taken < most; ++taken) {
        int ready = 0;
        if (taken > 0 && (::ioctl(s, FIONREAD, &ready) != 0 || ready <= 0))
            return 0;
        for (int got = 0; got < padded;) {
            const ssize_t r = ::recv(s, wire.data() + got, static_cast<std::size_t>(padded - got), 0);
            if (r <= 0)
                return 1;
            got += static_cast<int>(r);
        }
        std::memcpy(buffer + static_cast<std::size_t>(taken) * block, wire.data(), static_cast<std::size_t>(block));
        *count = taken + 1;
    }
    return 0;
}

void* relay_blocks_lookup(const char* name)
{
    if (std::strcmp(name, "ClientRecvBlocks") == 0)
        return reinterpret_cast<void*>(&fake_recv_blocks);
    return relay_lookup(name);
}

std::string read_exact(int fd, std::size_t n)
{
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, &out[got], n - got, 0);
        if (r <= 0)
            return out.substr(0, got);
        got += static_cast<std::size_t>(r);
    }
    return out;
}

class RelayedRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        hole_socket = fds[0];
        Bridge::set_lookup(&relay_lookup);
    }
    void TearDown() override
    {
        Bridge::set_lookup(nullptr);
        ::close(fds[1]);
    }
    int fds[2];
};

} // namespace

TEST_F(RelayedRoad, HandshakeAndBlockFraming)
{
    std::string answer(1025, '\0');
    answer.replace(0, 8, "duvrekok");
    ASSERT_EQ(::send(fds[1], answer.data(), answer.size(), 0), 1025);
    const VL_ContHandle h = DLL_Cont_connect("", "@C++peer0", "type-block");
    ASSERT_NE(h, nullptr);
    const std::string type = read_exact(fds[1], 1025);
    EXPECT_EQ(type.substr(0, 11), std::string("type-block\0", 11));

    // A send of n bytes goes out as whole 1025-byte blocks, the last one zero-padded.
    for (int n : {1025, 1026, 2050}) {
        std::string data(n, '\0');
        for (int i = 0; i < n; ++i)
            data[i] = static_cast<char>('a' + i % 26);
        ASSERT_EQ(DLL_Cont_send(h, data.data(), n), 1) << n;
        const std::size_t blocks = (n + 1024) / 1025;
        const std::string wire = read_exact(fds[1], blocks * 1025);
        EXPECT_EQ(wire.substr(0, n), data) << n;
        EXPECT_EQ(wire.substr(n), std::string(blocks * 1025 - n, '\0')) << n;
    }
    // A receive of n bytes reads whole blocks and keeps the first n bytes.
    std::string wire(2050, '\0');
    for (int i = 0; i < 2050; ++i)
        wire[i] = static_cast<char>('A' + i % 26);
    ASSERT_EQ(::send(fds[1], wire.data(), wire.size(), 0), 2050);
    char buffer[1026] = {};
    int received = 0;
    recv_calls = 0;
    ASSERT_EQ(DLL_Cont_recv(h, buffer, 1026, &received), 1);
    EXPECT_EQ(recv_calls.load(), 2);
    EXPECT_EQ(received, 1026);
    EXPECT_EQ(std::string(buffer, 1026), wire.substr(0, 1026));
    // (The acknowledgement a flush waits for is the punched UDT socket's; this stand-in relay has none.)
    EXPECT_TRUE(DLL_Cont_close(h));
    EXPECT_EQ(DLL_Cont_flush(h, 5000), 0);
}

TEST_F(RelayedRoad, EmptyAnswerFailsAfterTheTypeBlock)
{
    const std::string answer(1025, '\0');
    ASSERT_EQ(::send(fds[1], answer.data(), answer.size(), 0), 1025);
    EXPECT_EQ(DLL_Cont_connect("", "@C++peer0", "type-block"), nullptr);
    EXPECT_EQ(read_exact(fds[1], 1025).substr(0, 10), "type-block");
    // The relay socket of a failed handshake is closed.
    char c;
    EXPECT_EQ(::recv(fds[1], &c, 1, 0), 0);
}

namespace {

// The relayed form of transfer blocks: each 6144-byte block as six 1025-byte pieces, the last one holding the
// block's final 1019 bytes and six zero bytes.
std::string relayed_pieces(const std::string& blocks)
{
    std::string wire;
    for (std::size_t block = 0; block < blocks.size(); block += 6144) {
        for (std::size_t piece = 0; piece < 6; ++piece) {
            const std::size_t from = block + piece * 1025;
            const std::size_t n = std::min<std::size_t>(1025, block + 6144 - from);
            wire += blocks.substr(from, n) + std::string(1025 - n, '\0');
        }
    }
    return wire;
}

std::string patterned(std::size_t n)
{
    std::string data(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<char>(1 + (i * 7 + i / 6144) % 251);
    return data;
}

} // namespace

TEST_F(RelayedRoad, TransferBlocksGoOutAsSixPiecesEach)
{
    const std::string golden = relayed_pieces(patterned(6144));
    ASSERT_EQ(golden.size(), 6150u);
    EXPECT_EQ(golden.substr(5 * 1025, 1019), patterned(6144).substr(5125));
    EXPECT_EQ(golden.substr(6144), std::string(6, '\0'));

    ContChannel channel(VL_Cont_Objet::wrap(fds[0], 2));
    // More blocks than one relay call takes, then a message that is not a whole block.
    const std::string blocks = patterned(65 * 6144);
    std::string wire;
    std::thread peer([&] { wire = read_exact(fds[1], 65 * 6150 + 1025); });
    send_calls = 0;
    EXPECT_TRUE(channel.send(blocks.data(), blocks.size(), 5000));
    EXPECT_TRUE(channel.send("message", 7, 5000));
    peer.join();
    EXPECT_TRUE(wire == relayed_pieces(blocks) + "message" + std::string(1018, '\0'));
    // Gathered into few relay calls, not one per piece.
    EXPECT_EQ(send_calls.load(), 3);

    ::shutdown(fds[1], SHUT_RDWR);
    EXPECT_FALSE(channel.send(blocks.data(), 6144, 5000));
}

TEST_F(RelayedRoad, TransferReceiveReturnsOneBlockPerCall)
{
    ContChannel channel(VL_Cont_Objet::wrap(fds[0], 2));
    const std::string blocks = patterned(2 * 6144);
    const std::string wire = relayed_pieces(blocks);
    // A peer that sends piece by piece, then a message piece and half a block before it goes away.
    std::thread peer([&] {
        for (std::size_t at = 0; at < wire.size(); at += 1025)
            ::send(fds[1], wire.data() + at, 1025, MSG_NOSIGNAL);
        ::send(fds[1], std::string(1025, 'm').data(), 1025, MSG_NOSIGNAL);
        ::send(fds[1], wire.data(), 3000, MSG_NOSIGNAL);
        ::shutdown(fds[1], SHUT_WR);
    });
    std::vector<char> buffer(64 * 6144);
    for (int block = 0; block < 2; ++block) {
        ASSERT_EQ(channel.recv(buffer.data(), buffer.size(), 5000), 6144) << block;
        EXPECT_TRUE(std::string(buffer.data(), 6144) == blocks.substr(block * 6144, 6144)) << block;
    }
    // A receive smaller than a block takes the pieces it needs and keeps what was asked.
    ASSERT_EQ(channel.recv(buffer.data(), 10, 5000), 10);
    EXPECT_EQ(std::string(buffer.data(), 10), std::string(10, 'm'));
    EXPECT_EQ(channel.recv(buffer.data(), buffer.size(), 5000), -1);
    peer.join();
}

TEST_F(RelayedRoad, TransferReceiveTakesTheArrivedBlocksThatFitInOneRelayCall)
{
    Bridge::set_lookup(&relay_blocks_lookup);
    ContChannel channel(VL_Cont_Objet::wrap(fds[0], 2));
    const std::string blocks = patterned(6 * 6144);
    const std::string wire = relayed_pieces(blocks);
    const auto arrived = [&](std::size_t n) {
        int ready = 0;
        for (int i = 0; i < 1000 && (::ioctl(fds[0], FIONREAD, &ready) != 0 || ready < static_cast<int>(n)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ready >= static_cast<int>(n);
    };
    std::vector<char> buffer(64 * 6144);
    // Three blocks there: one receive of a large buffer takes all three in one relay call.
    ASSERT_EQ(::send(fds[1], wire.data(), 3 * 6150, MSG_NOSIGNAL), 3 * 6150);
    ASSERT_TRUE(arrived(3 * 6150));
    recv_calls = 0;
    ASSERT_EQ(channel.recv(buffer.data(), buffer.size(), 5000), 3 * 6144);
    EXPECT_EQ(recv_calls.load(), 1);
    EXPECT_TRUE(std::string(buffer.data(), 3 * 6144) == blocks.substr(0, 3 * 6144));
    // Three more and a buffer of two and a half blocks: two, then one.
    ASSERT_EQ(::send(fds[1], wire.data() + 3 * 6150, 3 * 6150, MSG_NOSIGNAL), 3 * 6150);
    ASSERT_TRUE(arrived(3 * 6150));
    ASSERT_EQ(channel.recv(buffer.data(), 2 * 6144 + 3000, 5000), 2 * 6144);
    EXPECT_TRUE(std::string(buffer.data(), 2 * 6144) == blocks.substr(3 * 6144, 2 * 6144));
    ASSERT_EQ(channel.recv(buffer.data(), buffer.size(), 5000), 6144);
    EXPECT_TRUE(std::string(buffer.data(), 6144) == blocks.substr(5 * 6144, 6144));
    // Half a block, then the peer goes away: the receive fails.
    ASSERT_EQ(::send(fds[1], wire.data(), 3000, MSG_NOSIGNAL), 3000);
    ::shutdown(fds[1], SHUT_WR);
    EXPECT_EQ(channel.recv(buffer.data(), buffer.size(), 5000), -1);
}

TEST_F(RelayedRoad, FailedReceiveClosesTheRelaySocket)
{
    std::string answer(1025, '\0');
    answer.replace(0, 8, "duvrekok");
    ASSERT_EQ(::send(fds[1], answer.data(), answer.size(), 0), 1025);
    const VL_ContHandle h = DLL_Cont_connect("", "@C++peer0", "type-block");
    ASSERT_NE(h, nullptr);
    read_exact(fds[1], 1025);

    // Half a block, then nothing more: the receive fails.
    ASSERT_EQ(::send(fds[1], answer.data(), 500, 0), 500);
    ::shutdown(fds[1], SHUT_WR);
    char buffer[1025] = {};
    int received = 0;
    EXPECT_EQ(DLL_Cont_recv(h, buffer, 1025, &received), 0);
    // The peer sees the end at once instead of waiting on a socket nobody reads any more.
    char c;
    EXPECT_EQ(::recv(fds[1], &c, 1, MSG_DONTWAIT), 0);
    // A send after the failure tries no socket.
    EXPECT_EQ(DLL_Cont_send(h, buffer, 1), 0);
    EXPECT_TRUE(DLL_Cont_close(h));
}

TEST(ConnectExport, EmptyPeerIdTriesNothing)
{
    EXPECT_EQ(DLL_Cont_connect("127.0.0.1", "", "t"), nullptr);
    EXPECT_EQ(ConnectionList::instance().size(), 0u);
}

namespace {

// svcbridge's linked sockets, as its punch answers would have kept them.
std::mutex linked_mutex;
std::map<int, std::pair<std::string, std::string>> linked;

int fake_take_linked(int socket, char* account, char* machine_id)
{
    std::lock_guard<std::mutex> lock(linked_mutex);
    auto it = linked.find(socket);
    if (it == linked.end())
        return 0;
    if (account != nullptr)
        std::strcpy(account, it->second.first.c_str());
    if (machine_id != nullptr)
        std::strcpy(machine_id, it->second.second.c_str());
    linked.erase(it);
    return 1;
}

int fake_close_quietly(int)
{
    return 0;
}

void* pairing_lookup(const char* name)
{
    if (std::strcmp(name, "Client_TakeLinkedSocket") == 0)
        return reinterpret_cast<void*>(&fake_take_linked);
    if (std::strcmp(name, "ClientCloseSock") == 0)
        return reinterpret_cast<void*>(&fake_close_quietly);
    return nullptr;
}

} // namespace

// A "sock#<n>" text is anybody's to write: a relayed connection is made only of a socket that a punch answer
// linked, once, and it carries the caller the pairing named.
TEST(PairedSockets, OnlyALinkedSocketOnceAndItKnowsItsCaller)
{
    Bridge::set_lookup(&pairing_lookup);
    {
        std::lock_guard<std::mutex> lock(linked_mutex);
        linked[41] = {"f@example.com", "@C++3381|FFFF"};
    }
    EXPECT_EQ(DLL_Cont_setsocket(42, 2), nullptr) << "never linked";
    const VL_ContHandle h = DLL_Cont_setsocket(41, 2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DLL_Cont_setsocket(41, 2), nullptr) << "handed over already";

    char address[1025] = "x";
    char account[1025] = "x";
    char machine[1025] = "x";
    EXPECT_EQ(DLL_Cont_peer(h, address, account, machine), 2);
    EXPECT_STREQ(account, "f@example.com");
    EXPECT_STREQ(machine, "@C++3381|FFFF");
    EXPECT_STREQ(address, "") << "no UDT socket behind the fake number";
    EXPECT_EQ(DLL_Cont_peer(h, nullptr, nullptr, nullptr), 2);

    // A direct connection names nobody; an unknown handle nothing at all.
    const VL_ContHandle direct = DLL_Cont_setsocket(0, 1);
    EXPECT_EQ(DLL_Cont_peer(direct, address, account, machine), 1);
    EXPECT_STREQ(account, "");
    ConnectionList::instance().take(direct);
    ConnectionList::instance().take(h);
    EXPECT_EQ(DLL_Cont_peer(h, address, account, machine), 0);
    EXPECT_EQ(DLL_Cont_peer(nullptr, address, account, machine), 0);

    // Without svcbridge's call nothing is taken.
    Bridge::set_lookup(&relay_lookup);
    {
        std::lock_guard<std::mutex> lock(linked_mutex);
        linked[43] = {"f@example.com", "@C++3381|FFFF"};
    }
    EXPECT_EQ(DLL_Cont_setsocket(43, 2), nullptr);
    Bridge::set_lookup(nullptr);
}
