/*
 * Carries byte blocks over a UDT stream socket and builds the sockets that such a channel takes
 * over. A socket comes either from connect_to or from listen_on followed by accept_within; both
 * routes create it through new_socket, which starts the library first. The channel then owns the
 * socket until close. Atomic flags record that this side has closed, that the peer has gone and
 * that the socket has been handed back to UDT.
 */
#include "UdtBlockChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

UdtBlockChannel::UdtBlockChannel(UDTSOCKET socket)
    : socket_(socket)
{
}

UdtBlockChannel::~UdtBlockChannel()
{
    close();
}

// The cache spares a setsockopt call per block. It starts at -2, so a first timeout of -1 (no
// limit) is still applied.
void UdtBlockChannel::set_timeout(int option, int& current, int timeout_ms)
{
    if (timeout_ms == current)
        return;
    int value = timeout_ms < 0 ? -1 : timeout_ms;
    UDT::setsockopt(socket_, 0, static_cast<UDTOpt>(option), &value, sizeof value);
    current = timeout_ms;
}

// The timeout bounds each UDT::send call, not the whole loop. After a failure part of the data may
// already be queued, so the caller cannot simply repeat the block.
bool UdtBlockChannel::send(const char* data, std::size_t length, int timeout_ms)
{
    if (closed_)
        return false;
    set_timeout(UDT_SNDTIMEO, sendTimeout_, timeout_ms);
    std::size_t sent = 0;
    while (sent < length) {
        // UDT takes an int length: 3,000,000,000 bytes go as a chunk of 2,147,483,647, then, if
        // that is taken whole, one of 852,516,353.
        const int chunk = static_cast<int>(std::min<std::size_t>(length - sent, INT_MAX));
        const int n = UDT::send(socket_, data + sent, chunk, 0);
        if (n == UDT::ERROR || n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns as soon as some bytes are there, so the count may be below capacity; callers must gather
// whole blocks themselves.
long UdtBlockChannel::recv(char* buffer, std::size_t capacity, int timeout_ms)
{
    if (closed_ || capacity == 0)
        return -1;
    set_timeout(UDT_RCVTIMEO, recvTimeout_, timeout_ms);
    const int n = UDT::recv(socket_, buffer, static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)), 0);
    if (n == UDT::ERROR || n <= 0) {
        const int code = UDT::getlasterror_code();
        peerClosed_ = !closed_ && udtchannel::peer_gone(code);
        return -1;
    }
    return n;
}

void UdtBlockChannel::close()
{
    // Set before the socket is released, so that a receive failing because of this close is not
    // put down to the peer.
    closed_ = true;
    // The exchange lets one caller through, however often close runs, the destructor's call
    // included.
    if (!released_.exchange(true))
        UDT::close(socket_);
}

namespace udtchannel {

void ensure_started()
{
    static std::once_flag once;
    std::call_once(once, [] { UDT::startup(); });
}

UDTSOCKET new_socket()
{
    ensure_started();
    const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (s == UDT::INVALID_SOCK)
        return s;
    // UDT accepts a new MSS only before the socket is bound or connected.
    int mss = kMss;
    UDT::setsockopt(s, 0, UDT_MSS, &mss, sizeof mss);
    return s;
}

namespace {
// Takes numeric IPv4 only; a host name makes inet_pton return 0 and the call fail.
bool make_address(const std::string& address, int port, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}
} // namespace

UDTSOCKET listen_on(const std::string& address, int port, int& bound_port)
{
    sockaddr_in addr {};
    if (!make_address(address, port, addr))
        return UDT::INVALID_SOCK;
    const UDTSOCKET s = new_socket();
    if (s == UDT::INVALID_SOCK)
        return s;
    if (UDT::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == UDT::ERROR
        || UDT::listen(s, 30) == UDT::ERROR) {
        UDT::close(s);
        return UDT::INVALID_SOCK;
    }
    sockaddr_in bound {};
    int length = sizeof bound;
    UDT::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    bound_port = ntohs(bound.sin_port);
    // Accepts poll, so that every wait for a connection has a limit.
    bool blocking = false;
    UDT::setsockopt(s, 0, UDT_RCVSYN, &blocking, sizeof blocking);
    return s;
}

UDTSOCKET accept_within(UDTSOCKET listener, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        sockaddr_in peer {};
        int length = sizeof peer;
        const UDTSOCKET s = UDT::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s != UDT::INVALID_SOCK) {
            bool blocking = true;
            // An accepted socket inherits the listener's non-blocking receive mode, while the
            // channel relies on blocking calls with timeouts.
            UDT::setsockopt(s, 0, UDT_RCVSYN, &blocking, sizeof blocking);
            UDT::setsockopt(s, 0, UDT_SNDSYN, &blocking, sizeof blocking);
            return s;
        }
        // EASYNCRCV means no connection is waiting yet; other errors end the wait at once. The
        // deadline is tested after an attempt, so a timeout of 0 still tries once.
        if (UDT::getlasterror().getErrorCode() != CUDTException::EASYNCRCV
            || std::chrono::steady_clock::now() >= deadline)
            return UDT::INVALID_SOCK;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

UDTSOCKET connect_to(const std::string& address, int port)
{
    sockaddr_in addr {};
    if (!make_address(address, port, addr))
        return UDT::INVALID_SOCK;
    const UDTSOCKET s = new_socket();
    if (s == UDT::INVALID_SOCK)
        return s;
    if (UDT::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == UDT::ERROR) {
        UDT::close(s);
        return UDT::INVALID_SOCK;
    }
    return s;
}

// A timeout is not among these codes: a silent peer does not count as gone.
bool peer_gone(int udt_error_code)
{
    // libudt drops a broken socket from its table at its next collection (about a second after the peer's close,
    // at once when nothing is left to read): a receive after that fails as an unknown socket, not as a lost link.
    return udt_error_code == CUDTException::ECONNLOST || udt_error_code == CUDTException::ENOCONN
           || udt_error_code == CUDTException::EINVSOCK;
}

} // namespace udtchannel
