// The listening server in this process, on a loopback address of its own: silent peers lose their slot after
// the request time limit, and no more than 64 connections are handled at once.

#include "AnsweringClient.h"
#include "Listener.h"
#include "PeerSocket.h"
#include "Trace.h"
#include "VL_cont.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vlcont;

namespace {

std::mutex lines_mutex;
std::condition_variable lines_changed;
std::vector<std::string> lines;

int count_lines(const std::string& text)
{
    int n = 0;
    for (const auto& l : lines)
        n += l == text;
    return n;
}

bool wait_lines(const std::string& text, int count, int timeout_ms = 60000)
{
    std::unique_lock<std::mutex> lock(lines_mutex);
    return lines_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                  [&] { return count_lines(text) >= count; });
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

int accepted_calls = 0;
int on_accept(VL_ContHandle, const char*)
{
    ++accepted_calls;
    return 0;
}

} // namespace

TEST(Listener, SilentPeersAreDroppedAndHandlingIsCapped)
{
    const std::string address = AnsweringClient::loopback_address(40);
    setenv("VARBOLINTE_BIND", address.c_str(), 1);
    ASSERT_FALSE(udp_taken(address));
    set_trace_sink([](const std::string& line) {
        {
            std::lock_guard<std::mutex> lock(lines_mutex);
            lines.push_back(line);
        }
        lines_changed.notify_all();
    });
    set_request_limit_ms(1000);
    ASSERT_TRUE(DLL_Cont_listening(&on_accept, kPeerPort));
    bool bound = false;
    for (int i = 0; i < 500 && !bound; ++i) {
        bound = udp_taken(address);
        if (!bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(bound);
    // A second listener on the same port only reports the port in use.
    ASSERT_TRUE(DLL_Cont_listening(&on_accept, kPeerPort));
    EXPECT_TRUE(wait_lines("端口9765已经被占用", 1));

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPeerPort);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const auto connect_silent = [&a] {
        UDTSOCKET s = new_peer_socket();
        return UDT::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != UDT::ERROR ? s : UDT::INVALID_SOCK;
    };

    // Peers that connect and say nothing lose their slot when the request time is up.
    std::vector<UDTSOCKET> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(connect_silent());
        ASSERT_NE(silent.back(), UDT::INVALID_SOCK) << i;
    }
    EXPECT_TRUE(wait_lines("请求中断了", 3, 60000));
    for (UDTSOCKET s : silent)
        UDT::close(s);
    silent.clear();

    // 65 silent peers, with a time limit none reaches however slowly they connect: the 65th is turned away at
    // once. The 64 others end when their peers close.
    set_request_limit_ms(600000);
    for (int i = 0; i < 65; ++i) {
        silent.push_back(connect_silent());
        ASSERT_NE(silent.back(), UDT::INVALID_SOCK) << i;
    }
    EXPECT_TRUE(wait_lines("连接过多，拒绝连接", 1, 60000));
    for (UDTSOCKET s : silent)
        UDT::close(s);
    EXPECT_TRUE(wait_lines("请求中断了", 3 + 64, 120000));
    EXPECT_EQ(accepted_calls, 0);
    set_trace_sink(nullptr);
}
