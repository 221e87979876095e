// Two real sides in two processes: this test process connects through libVL_cont.so, tests/answering_client
// (the same library) accepts on port 9765 of another loopback address.

#include "AnsweringClient.h"
#include "CallServerPeer.h"
#include "VlContLibrary.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <udt/udt.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

VlContLibrary& lib()
{
    static VlContLibrary l;
    return l;
}

std::string block_of(const std::string& text)
{
    std::string b(1025, '\0');
    b.replace(0, std::min<std::size_t>(text.size(), 1024), text.substr(0, 1024));
    return b;
}

std::string pattern_block(int seed)
{
    std::string b(1025, '\0');
    for (int i = 0; i < 1025; ++i)
        b[i] = static_cast<char>((i * 7 + seed) % 251);
    return b;
}

// One block out, the same block back through the echoing peer.
bool echo_round(VL_ContHandle h, int seed)
{
    const std::string out = pattern_block(seed);
    char back[1025] = {};
    int received = 0;
    return VL_EXPORT(lib(), DLL_Cont_send)(h, out.data(), 1025) == 1
           && VL_EXPORT(lib(), DLL_Cont_recv)(h, back, 1025, &received) == 1 && received == 1025
           && std::string(back, 1025) == out;
}

std::size_t count_entries(const char* folder)
{
    std::size_t n = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

} // namespace

TEST(TwoProcesses, HandshakeAndBlocksBothWays)
{
    AnsweringClient peer;
    ASSERT_TRUE(peer.ready());
    const VL_ContHandle h = VL_EXPORT(lib(), DLL_Cont_connect)(peer.address().c_str(), "@C++anyone0", "echo");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(peer.wait_line("@@ accepted"), "@@ accepted @C++anyone0");
    EXPECT_EQ(peer.wait_line("@@ type"), "@@ type echo");
    for (int seed = 0; seed < 4; ++seed)
        EXPECT_TRUE(echo_round(h, seed)) << seed;
    EXPECT_TRUE(VL_EXPORT(lib(), DLL_Cont_close)(h));
    EXPECT_EQ(peer.wait_line("@@ echoed"), "@@ echoed 4");
}

// A send returns once UDT buffered the block; only the flush tells whether the peer took it.
TEST(TwoProcesses, FlushFailsWithinItsBoundWhenThePeerEndIsGone)
{
    AnsweringClient peer;
    ASSERT_TRUE(peer.ready());
    auto connect = VL_EXPORT(lib(), DLL_Cont_connect);
    auto send = VL_EXPORT(lib(), DLL_Cont_send);
    auto flush = VL_EXPORT(lib(), DLL_Cont_flush);
    auto close = VL_EXPORT(lib(), DLL_Cont_close);
    const std::string block = pattern_block(5);

    // The peer closes its end at once: the block is refused, or sent and never acknowledged.
    VL_ContHandle h = connect(peer.address().c_str(), "@C++anyone0", "close");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(peer.wait_line("@@ closed"), "@@ closed");
    EXPECT_FALSE(send(h, block.data(), 1025) == 1 && flush(h, 5000) == 1);
    close(h);

    h = connect(peer.address().c_str(), "@C++anyone0", "echo");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(send(h, block.data(), 1025), 1);
    EXPECT_EQ(flush(h, 10000), 1) << "a live peer acknowledges";
    char back[1025] = {};
    int received = 0;
    EXPECT_EQ(VL_EXPORT(lib(), DLL_Cont_recv)(h, back, 1025, &received), 1);

    // The peer's process ends without a word on the link, as a receiver behind a cut link whose close never
    // arrives: the sender's socket still looks connected and takes the block.
    peer.command("quit");
    ASSERT_TRUE(peer.wait_exit(10000));
    EXPECT_EQ(send(h, block.data(), 1025), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(flush(h, 1000), 0);
    // UDT itself would call the link broken only after many seconds more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(close(h));
    EXPECT_EQ(flush(h, 1000), 0) << "a closed handle is unknown";
    EXPECT_EQ(flush(nullptr, 1000), 0);
}

TEST(TwoProcesses, RequestForAnotherIdentityIsRefused)
{
    testpeers::CallServerPeer server(AnsweringClient::loopback_address(20));
    ASSERT_TRUE(server.start());
    server.state().add_account({"ann@ex.com", "pw", "Ann", "", "", "default.png", "1", "0", 0});
    AnsweringClient peer({"--login", "ann@ex.com", "pw", "@C++K1-"}, {"VARBOLINTE_SERVER=" + server.address()});
    ASSERT_TRUE(peer.ready());
    // The login line came before "ready" and was consumed; the own id is the base text plus '0'.
    const std::string own = "@C++K1-annexcom0";
    auto connect = VL_EXPORT(lib(), DLL_Cont_connect);

    EXPECT_EQ(connect(peer.address().c_str(), "@C++K2-annexcom0", "echo"), nullptr);
    EXPECT_EQ(peer.wait_line("非法的请求"), "非法的请求");

    VL_ContHandle h = connect(peer.address().c_str(), own.c_str(), "echo");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(echo_round(h, 1));
    VL_EXPORT(lib(), DLL_Cont_close)(h);

    // Signed out, the client serves any request again.
    peer.command("logout");
    ASSERT_EQ(peer.wait_line("@@ logged out"), "@@ logged out");
    h = connect(peer.address().c_str(), "@C++K2-annexcom0", "echo");
    ASSERT_NE(h, nullptr);
    VL_EXPORT(lib(), DLL_Cont_close)(h);
}

TEST(TwoProcesses, DeadFirstAddressThenSecondConnects)
{
    AnsweringClient peer;
    ASSERT_TRUE(peer.ready());
    std::string dead = peer.address();
    dead.back() = dead.back() == '2' ? '3' : '4'; // nothing listens there
    const std::string list = dead + "|" + peer.address();
    const VL_ContHandle h = VL_EXPORT(lib(), DLL_Cont_connect)(list.c_str(), "@C++anyone0", "echo");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(echo_round(h, 3));
    EXPECT_TRUE(VL_EXPORT(lib(), DLL_Cont_close)(h));
}

TEST(TwoProcesses, RawPeerSendingBlocksInPieces)
{
    AnsweringClient peer;
    ASSERT_TRUE(peer.ready());
    UDT::startup();
    const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    int limit = 10000;
    UDT::setsockopt(s, 0, UDT_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9765);
    inet_pton(AF_INET, peer.address().c_str(), &a.sin_addr);
    ASSERT_NE(UDT::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), UDT::ERROR);
    // Each block goes out in three pieces, the next one only after the previous was acknowledged.
    auto send_in_pieces = [&](const std::string& block) {
        const int cuts[] = {0, 7, 600, 1025};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(UDT::send(s, block.data() + cuts[i], cuts[i + 1] - cuts[i], 0), cuts[i + 1] - cuts[i]);
            for (int w = 0; w < 200; ++w) {
                int pending = 0;
                int len = sizeof pending;
                if (UDT::getsockopt(s, 0, UDT_SNDDATA, &pending, &len) == UDT::ERROR || pending == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    };
    auto recv_block = [&] {
        std::string b(1025, '\0');
        int got = 0;
        while (got < 1025) {
            const int n = UDT::recv(s, &b[got], 1025 - got, 0);
            if (n <= 0)
                return std::string();
            got += n;
        }
        return b;
    };
    send_in_pieces(block_of("@C++pieces0"));
    EXPECT_EQ(recv_block(), block_of("duvrekok"));
    send_in_pieces(block_of("echo"));
    EXPECT_EQ(peer.wait_line("@@ type"), "@@ type echo");
    const std::string data = pattern_block(9);
    send_in_pieces(data);
    EXPECT_EQ(recv_block(), data);
    UDT::close(s);
    EXPECT_EQ(peer.wait_line("@@ echoed"), "@@ echoed 1");
}

TEST(TwoProcesses, CloseTwiceAndCloseWhileAnotherThreadReceives)
{
    AnsweringClient peer;
    ASSERT_TRUE(peer.ready());
    const VL_ContHandle h = VL_EXPORT(lib(), DLL_Cont_connect)(peer.address().c_str(), "@C++anyone0", "echo");
    ASSERT_NE(h, nullptr);
    std::atomic<int> result{-1};
    std::thread receiver([&] {
        char block[1025];
        int received = 0;
        // The peer sends nothing until it gets a block: this waits until the close ends it.
        result = VL_EXPORT(lib(), DLL_Cont_recv)(h, block, 1025, &received);
    });
    EXPECT_EQ(peer.wait_line("@@ type"), "@@ type echo");
    EXPECT_TRUE(VL_EXPORT(lib(), DLL_Cont_close)(h));
    receiver.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(VL_EXPORT(lib(), DLL_Cont_close)(h));
    char block[1025] = {};
    EXPECT_EQ(VL_EXPORT(lib(), DLL_Cont_send)(h, block, 1025), 0);
}

TEST(TwoProcesses, ManyThreadsOpenUseAndClose)
{
    AnsweringClient peer;
    ASSERT_TRUE(peer.ready());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const VL_ContHandle h =
                    VL_EXPORT(lib(), DLL_Cont_connect)(peer.address().c_str(), "@C++anyone0", "echo");
                if (h == nullptr || !echo_round(h, t * 10 + i))
                    ++failures;
                // Every other connection is closed by a second thread while the first still holds it.
                if (i % 2 == 0) {
                    std::thread closer([h] { VL_EXPORT(lib(), DLL_Cont_close)(h); });
                    VL_EXPORT(lib(), DLL_Cont_close)(h);
                    closer.join();
                } else {
                    VL_EXPORT(lib(), DLL_Cont_close)(h);
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(TwoProcesses, TwoHundredConnectionsLeaveNothingBehind)
{
    AnsweringClient peer;
    ASSERT_TRUE(peer.ready());
    auto connect = VL_EXPORT(lib(), DLL_Cont_connect);
    auto close = VL_EXPORT(lib(), DLL_Cont_close);
    // One connection first, so UDT's own lasting threads exist before counting.
    VL_ContHandle h = connect(peer.address().c_str(), "@C++anyone0", "close");
    ASSERT_NE(h, nullptr);
    const std::size_t open_threads = count_entries("/proc/self/task");
    const std::size_t open_fds = count_entries("/proc/self/fd");
    close(h);
    auto settled = [](std::size_t threads, std::size_t fds) {
        for (int i = 0; i < 300; ++i) {
            if (count_entries("/proc/self/task") <= threads && count_entries("/proc/self/fd") <= fds)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    // The baseline is taken once the first connection's own socket and threads are gone, not while they linger.
    ASSERT_TRUE(settled(open_threads - 1, open_fds - 1))
        << count_entries("/proc/self/task") << " threads (open " << open_threads << "), "
        << count_entries("/proc/self/fd") << " descriptors (open " << open_fds << ")";
    const std::size_t threads = count_entries("/proc/self/task");
    const std::size_t fds = count_entries("/proc/self/fd");
    for (int i = 0; i < 200; ++i) {
        // What is counted is what the connections leave behind, failed ones included: a connect whose handshake a
        // loaded machine let time out is tried again.
        h = nullptr;
        for (int attempt = 0; attempt < 3 && h == nullptr; ++attempt)
            h = connect(peer.address().c_str(), "@C++anyone0", "close");
        ASSERT_NE(h, nullptr) << i;
        ASSERT_TRUE(close(h));
    }
    // UDT frees a closed socket's port and threads lazily, about a second after the close.
    EXPECT_TRUE(settled(threads, fds)) << count_entries("/proc/self/task") << " threads (before " << threads
                                       << "), " << count_entries("/proc/self/fd") << " descriptors (before " << fds
                                       << ")";
}
