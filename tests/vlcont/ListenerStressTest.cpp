// The listening server while its connections are closed under it: peers connect, ask and go away at once, the
// accepting threads answer on the connection they were handed, and the idle cleanup closes every listed
// connection again and again. Nothing may be touched after it was freed, and every connection ends closed and
// gone from the list.

#include "AnsweringClient.h"
#include "Clock.h"
#include "ConnectionList.h"
#include "Listener.h"
#include "PeerSocket.h"
#include "VL_cont.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace vlcont;

// A namespace of its own: the test programs compile their sources together.
namespace under_load {

std::atomic<int> accepted{0};
std::atomic<int> answered{0};
std::atomic<int> in_callback{0};

// As a resume is served: the handle is listed, its first block read and answered on the accepting thread.
int on_accept(VL_ContHandle connection, const char*)
{
    ++in_callback;
    ++accepted;
    DLL_add_socket_list(connection);
    std::array<char, kBlockSize> block{};
    int received = 0;
    if (DLL_Cont_recv(connection, block.data(), kBlockSize, &received) == 1
        && DLL_Cont_send(connection, block.data(), kBlockSize) == 1)
        ++answered;
    DLL_Cont_close(connection);
    --in_callback;
    return 0;
}

bool udp_taken(const std::string& address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPeerPort);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

template <typename Condition>
bool wait_for(Condition condition, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace under_load

TEST(ListenerUnderLoad, ConnectionsClosedByTheIdleCleanupWhileTheyAreServedEndWhole)
{
    using under_load::accepted;
    using under_load::in_callback;
    using under_load::wait_for;
    const std::string address = AnsweringClient::loopback_address(41);
    setenv("VARBOLINTE_BIND", address.c_str(), 1);
    ASSERT_FALSE(under_load::udp_taken(address));
    set_request_limit_ms(5000);
    set_peer_io_limit_ms(5000);
    ASSERT_TRUE(DLL_Cont_listening(&under_load::on_accept, kPeerPort));
    ASSERT_TRUE(wait_for([&] { return under_load::udp_taken(address); }, std::chrono::seconds(30)));

    // The cleanup sees every listed connection as idle for an hour, and closes it.
    std::atomic<bool> stop{false};
    std::thread cleaner([&] {
        while (!stop) {
            cleanup_idle_connections_once((seconds_of_day() + 3600) % 86400);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPeerPort);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    constexpr int kPeers = 6;
    constexpr int kRounds = 15;
    std::atomic<int> connected{0};
    std::vector<std::thread> peers;
    for (int p = 0; p < kPeers; ++p) {
        peers.emplace_back([&, p] {
            for (int round = 0; round < kRounds; ++round) {
                UDTSOCKET s = new_peer_socket();
                if (UDT::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == UDT::ERROR) {
                    UDT::close(s);
                    continue;
                }
                ++connected;
                std::array<char, kBlockSize> block{};
                std::snprintf(block.data(), block.size(), "peer %d round %d", p, round);
                // The request, then the resume's first block; every third peer leaves without waiting.
                if (send_all(s, block.data(), kBlockSize) && send_all(s, block.data(), kBlockSize)
                    && (round + p) % 3 != 0)
                    recv_all(s, block.data(), kBlockSize);
                UDT::close(s);
            }
        });
    }
    for (auto& t : peers)
        t.join();
    EXPECT_GT(connected.load(), kPeers * kRounds / 2);
    // Every accepted connection was served to its end and let go: none is left listed or open.
    EXPECT_TRUE(wait_for([] { return accepted.load() >= 1 && in_callback.load() == 0; }, std::chrono::seconds(120)));
    stop = true;
    cleaner.join();
    EXPECT_TRUE(wait_for([] { return ConnectionList::instance().size() == 0; }, std::chrono::seconds(30)))
        << ConnectionList::instance().size() << " connections left";
    EXPECT_GT(accepted.load(), 0);
}
