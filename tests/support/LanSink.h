#pragma once
// Where a test's program announces its sign-in: a datagram socket of the test's own on a free loopback port.
// Given through lan_heard_only_by(), a program's announcement reaches this socket and no other test's listener,
// so that tests running beside it that expect an empty LAN list stay green. A test also sends from it, as
// another local process would.

#include "peer/LanSetup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

class LanSink {
public:
    LanSink()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            socklen_t length = sizeof a;
            if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
                port_ = ntohs(a.sin_port);
        }
    }
    ~LanSink()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LanSink(const LanSink&) = delete;
    LanSink& operator=(const LanSink&) = delete;

    int port() const { return port_; }

    // Sends text from this socket to a port of 127.0.0.1; false when it did not go whole.
    bool send_to(int port, const std::string& text) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return port_ > 0
            && ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
                   == static_cast<ssize_t>(text.size());
    }

    // The next datagram within the limit; empty when none came.
    std::string receive(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || ::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return std::string();
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

    // How many datagrams wait unread, taking them.
    int drain()
    {
        int count = 0;
        char buffer[4096];
        while (fd_ >= 0 && ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
            ++count;
        return count;
    }

private:
    int fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int port_ = 0;
};

// The program's LAN side as the environment sets it, except that its presence listener takes a free loopback
// port and its announcement goes to the sink alone.
inline LanSetup lan_heard_only_by(const LanSink& sink, LanSetup lan = LanSetup::from_environment())
{
    lan.presence_address = "127.0.0.1";
    lan.presence_port = 0;
    lan.broadcast_targets = {"127.0.0.1"};
    lan.answer_port = sink.port();
    return lan;
}
