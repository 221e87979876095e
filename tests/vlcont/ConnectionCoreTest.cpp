// Connection handles, the request check, the idle cleanup with a clock of the test's own, and the relayed road
// with a svcbridge of the test's own whose relay calls run over a socket pair.

#include "Bridge.h"
#include "Clock.h"
#include "ConnectionList.h"
#include "Listener.h"
#include "VL_cont.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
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

int fake_send(int s, const char* data, int n)
{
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
    EXPECT_TRUE(DLL_Cont_close(h));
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
