/*
 * Creates the UDT sockets of peer connections and moves whole buffers through them.
 * new_peer_socket sets the options before it binds, and it binds connecting sockets too, where
 * port 0 lets the system pick a port. send_all and recv_all repeat UDT's partial transfers until
 * the length is reached. The default time limit is one atomic value, and changing it affects only
 * sockets that have it applied afterwards.
 */
#include "PeerSocket.h"

#include "PromptAckControl.h"
#include "ServiceConfig.h"
#include "UdtIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>

namespace vlcont {
namespace {
std::atomic<int> io_limit_ms{60000};
}

int peer_io_limit_ms()
{
    return io_limit_ms.load();
}

void set_peer_io_limit_ms(int milliseconds)
{
    io_limit_ms.store(milliseconds);
}

void apply_limits(UDTSOCKET socket, int milliseconds)
{
    UDT::setsockopt(socket, 0, UDT_RCVTIMEO, &milliseconds, sizeof milliseconds);
    UDT::setsockopt(socket, 0, UDT_SNDTIMEO, &milliseconds, sizeof milliseconds);
    // Unsent data gets a few seconds after a close, not UDT's three minutes.
    linger lg{1, 3};
    UDT::setsockopt(socket, 0, UDT_LINGER, &lg, sizeof lg);
}

UDTSOCKET new_peer_socket(int port)
{
    return new_peer_socket(port, nullptr);
}

UDTSOCKET new_peer_socket(int port, std::string* why)
{
    dknet::ensure_started();
    // Writes the cause only on failure and only if the caller asked for it, so why keeps its old
    // text on success.
    auto failed = [why](const std::string& text) {
        if (why != nullptr)
            *why = text;
    };
    UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (s == UDT::INVALID_SOCK) {
        failed(std::string("UDT socket: ") + UDT::getlasterror().getErrorMessage());
        return s;
    }
    // UDT takes the segment size only before the socket is bound.
    int mss = 8242;
    UDT::setsockopt(s, 0, UDT_MSS, &mss, sizeof mss);
    // A request's answer is readable as soon as it arrives (see PromptAckControl.h).
    UDT::setsockopt(s, 0, UDT_CC, &prompt_ack_control(), sizeof(CCCVirtualFactory));
    apply_limits(s, peer_io_limit_ms());
    const std::string& bind_address = ServiceConfig::current().bind_address;
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<std::uint16_t>(port));
        // An empty bind address leaves sin_addr zero, which means every local interface. Any other
        // text must be dotted IPv4, as inet_pton resolves no host names.
        if (!bind_address.empty() && inet_pton(AF_INET, bind_address.c_str(), &local.sin_addr) != 1) {
            failed("bind address " + bind_address + " is not an IPv4 address");
            UDT::close(s);
            return UDT::INVALID_SOCK;
        }
        if (dknet::bind_udt(s, local) == UDT::ERROR) {
            // UDT keeps no system reason; a plain datagram socket bound the same way finds it (and is closed at
            // once: nothing is sent).
            std::string reason = UDT::getlasterror().getErrorMessage();
            const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (probe >= 0) {
                // If the probe binds, the system has no objection to the address and UDT's own
                // message stays. errno is read before close() can change it.
                if (::bind(probe, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
                    reason = std::strerror(errno);
                ::close(probe);
            }
            failed("bind " + (bind_address.empty() ? std::string("0.0.0.0") : bind_address) + ":"
                   + std::to_string(port) + ": " + reason);
            UDT::close(s);
            return UDT::INVALID_SOCK;
        }
    }
    return s;
}

bool send_all(UDTSOCKET socket, const char* data, int length)
{
    // UDT may take fewer bytes than offered: if 1000 of 1025 go out, the next call sends 25 from
    // offset 1000. A length of 0 succeeds without a call.
    for (int sent = 0; sent < length;) {
        const int n = UDT::send(socket, data + sent, length - sent, 0);
        if (n == UDT::ERROR || n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// After a false, data may hold a part of the block, but its size is not reported, so the caller
// cannot resume the stream at a known position.
bool recv_all(UDTSOCKET socket, char* data, int length)
{
    for (int got = 0; got < length;) {
        const int n = UDT::recv(socket, data + got, length - got, 0);
        if (n == UDT::ERROR || n <= 0)
            return false;
        got += n;
    }
    return true;
}

bool parse_ipv4(const std::string& text, unsigned int& address)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    // The address stays in network byte order, as inet_pton stores it, and is written only on
    // success.
    address = a.s_addr;
    return true;
}

} // namespace vlcont
