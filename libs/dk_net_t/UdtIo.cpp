/*
 * Makes, binds and connects UDT sockets and moves whole buffers, blocks and texts over them within
 * a time limit. A socket comes from new_client_socket or new_rendezvous_socket, is connected by
 * connect_to or connect_within, and then serves the send and receive loops. Before each wait those
 * loops call arm, which takes from remaining_ms the smaller of the process-wide io time-out and
 * what is left of the thread's CallDeadline. A failed transfer may stop in the middle of a block,
 * so the connection cannot be used for another one. Closing a socket is left to the caller once it
 * has been returned.
 */
#include "UdtIo.h"

#include "ByteOrder.h"

#include "ServiceConfig.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace dknet {

namespace {
// Shared by all threads, hence atomic; t_deadline below belongs to one thread and needs no lock.
std::atomic<int> g_timeout_ms{20000};
constexpr int kDropChunk = 8192;
constexpr int kMss = 8242;
// This thread's deadline in steady-clock milliseconds; 0: none.
thread_local long long t_deadline = 0;

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives the next wait on socket what is left of the deadline; false when nothing is left.
bool arm(UDTSOCKET socket, int option)
{
    const int ms = remaining_ms();
    if (ms <= 0)
        return false;
    // UDT applies the limit to one call at a time, so it is set anew before each; otherwise a peer
    // that trickles bytes would restart the full wait with every byte.
    UDT::setsockopt(socket, 0, static_cast<UDT::SOCKOPT>(option), &ms, sizeof ms);
    return true;
}

sockaddr_in bind_endpoint()
{
    // The port stays 0, so the system chooses one and bind_udt takes its own-descriptor path. An
    // address that does not parse is treated like an unset one: any interface.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    const std::string& bind_address = ServiceConfig::current().bind_address;
    if (bind_address.empty() || inet_pton(AF_INET, bind_address.c_str(), &local.sin_addr) != 1)
        local.sin_addr.s_addr = htonl(INADDR_ANY);
    return local;
}
} // namespace

CallDeadline::CallDeadline(int milliseconds) : previous_(t_deadline)
{
    // At least 1 ms, so a zero or negative budget still makes a deadline that soon passes. With
    // 5000 ms left outside, an inner scope of 8000 keeps the 5000, and one of 2000 shortens it to
    // 2000.
    const long long mine = now_ms() + std::max(milliseconds, 1);
    t_deadline = previous_ == 0 ? mine : std::min(previous_, mine);
}

CallDeadline::~CallDeadline()
{
    // Puts back the enclosing deadline, so scopes must end in reverse order and on the thread that
    // opened them.
    t_deadline = previous_;
}

int remaining_ms()
{
    const int io = g_timeout_ms;
    if (t_deadline == 0)
        return io;
    // With an io time-out of 20000, 25000 ms left gives 20000 and 700 left gives 700. Past the
    // deadline the result is 0, which arm turns into a failure without waiting.
    const long long left = t_deadline - now_ms();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, io));
}

void ensure_started()
{
    static std::once_flag once;
    // Threads racing for their first socket wait here until the start-up has finished.
    std::call_once(once, [] { UDT::startup(); });
}

void put_le32(char* out, std::int32_t value)
{
    ::put_le32(out, static_cast<std::uint32_t>(value));
}

std::int32_t get_le32(const char* in)
{
    return static_cast<std::int32_t>(::get_le32(in));
}

void encode_header(const BlockHeader& header, char out[kHeaderSize])
{
    put_le32(out, header.command);
    put_le32(out + 4, header.count);
    put_le32(out + 8, header.length);
}

BlockHeader decode_header(const char in[kHeaderSize])
{
    BlockHeader header;
    header.command = get_le32(in);
    header.count = get_le32(in + 4);
    header.length = get_le32(in + 8);
    return header;
}

std::size_t fitting_length(const char* text, std::size_t length, std::size_t width)
{
    if (length <= width)
        return length;
    // The text is longer than width here, so index width is still inside it. With width 50 and a
    // three-byte character at bytes 49 to 51, byte 50 is a continuation, the search steps back to
    // 49, and 49 bytes are kept.
    auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    if (!continuation(width))
        return width;
    // The character at the cut is split: end before its lead byte (at most three bytes back).
    std::size_t lead = width;
    while (lead > 0 && width - lead < 3 && continuation(lead))
        --lead;
    // Without a lead byte in reach the text is not valid UTF-8, and it is cut at width.
    return (static_cast<unsigned char>(text[lead]) & 0xC0) == 0xC0 ? lead : width;
}

bool send_all(UDTSOCKET socket, const char* data, int length)
{
    int sent = 0;
    while (sent < length) {
        if (!arm(socket, UDT_SNDTIMEO))
            return false;
        // UDT::send may accept only part of the buffer, so the loop goes on from what it took.
        // After a failure some bytes may already be on their way, and sending the whole again
        // would break the framing.
        const int n = UDT::send(socket, data + sent, length - sent, 0);
        if (n == UDT::ERROR || n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool recv_exact(UDTSOCKET socket, char* data, int length)
{
    int got = 0;
    while (got < length) {
        if (!arm(socket, UDT_RCVTIMEO))
            return false;
        const int n = UDT::recv(socket, data + got, length - got, 0);
        if (n == UDT::ERROR || n <= 0)
            return false;
        got += n;
    }
    return true;
}

int recv_until_close(UDTSOCKET socket, char* out, int capacity)
{
    if (capacity <= 0)
        return -1;
    // With capacity 8 and a reply of 10 bytes, 7 are kept and 3 dropped; the next receive meets
    // the close and the result is 7. Reading on past a full buffer is what tells a finished reply
    // from a broken one.
    const int keep = capacity - 1;
    int got = 0;
    int dropped = 0;
    bool closed = false;
    char drop[kDropChunk];
    while (dropped <= kMaxDropped) {
        if (!arm(socket, UDT_RCVTIMEO))
            break;
        int n;
        if (got < keep)
            n = UDT::recv(socket, out + got, keep - got, 0);
        else
            n = UDT::recv(socket, drop, kDropChunk, 0);
        if (n == UDT::ERROR || n <= 0) {
            // Only the peer's close ends a reply; a time-out or another error leaves it incomplete.
            closed = UDT::getlasterror().getErrorCode() == CUDTException::ECONNLOST;
            break;
        }
        if (got < keep)
            got += n;
        else
            dropped += n;
    }
    if (!closed) {
        out[0] = '\0';
        return -1;
    }
    out[got] = '\0';
    return got;
}

int recv_block(UDTSOCKET socket, BlockHeader& header, char* out, int capacity)
{
    if (capacity <= 0)
        return -1;
    char raw[kHeaderSize];
    if (!recv_exact(socket, raw, kHeaderSize))
        return -1;
    header = decode_header(raw);
    // The sign is tested first: with both sides non-negative the subtraction cannot overflow. An
    // excessive claim is refused before any of its text is read.
    if (header.length < 0 || header.length - (capacity - 1) > kMaxDropped)
        return -1;
    const int keep = std::min(header.length, capacity - 1);
    if (!recv_exact(socket, out, keep)) {
        out[0] = '\0';
        return -1;
    }
    out[keep] = '\0';
    char drop[kDropChunk];
    // A block of 20000 bytes with capacity 4096 keeps 4095 and leaves 15905, read away as 8192 and
    // 7713, so the next receive starts at a header.
    int rest = header.length - keep;
    while (rest > 0) {
        const int chunk = std::min(rest, kDropChunk);
        if (!recv_exact(socket, drop, chunk))
            return -1;
        rest -= chunk;
    }
    // The text ends at its first NUL, whatever the block claimed.
    return static_cast<int>(std::strlen(out));
}

int recv_text(UDTSOCKET socket, char* out, int capacity)
{
    if (capacity <= 0)
        return -1;
    // Byte by byte, so that nothing after the text is taken from the stream.
    int got = 0;
    // A text of exactly capacity - 1 bytes fills the buffer before its NUL is read, and that NUL
    // stays in the stream for the next receive.
    while (got < capacity - 1) {
        if (!recv_exact(socket, out + got, 1)) {
            out[0] = '\0';
            return -1;
        }
        if (out[got] == '\0')
            return got;
        ++got;
    }
    out[got] = '\0';
    return got;
}

void set_io_timeout_ms(int milliseconds)
{
    // Must stay positive: at 0, remaining_ms would return 0 and arm would refuse every transfer.
    g_timeout_ms = milliseconds > 0 ? milliseconds : 1;
}

int io_timeout_ms()
{
    return g_timeout_ms;
}

void apply_timeouts(UDTSOCKET socket, int milliseconds)
{
    UDT::setsockopt(socket, 0, UDT_RCVTIMEO, &milliseconds, sizeof milliseconds);
    UDT::setsockopt(socket, 0, UDT_SNDTIMEO, &milliseconds, sizeof milliseconds);
    // Linger counts whole seconds: 20000 ms becomes 20, while 500 ms would become 0 and is raised
    // to 1.
    linger lg{1, std::max(1, milliseconds / 1000)};
    UDT::setsockopt(socket, 0, UDT_LINGER, &lg, sizeof lg);
}

namespace {
// The next of 256 descriptor numbers from 640 on, in turn, so that a number freed by libudt is not taken again
// while the thread that read it may still be running (and all stay below FD_SETSIZE).
int far_descriptor(int fd)
{
    static std::atomic<unsigned> next{0};
    // The call gives the lowest free number at or above the one asked for, so a number in use only
    // shifts the result upward. The duplicate refers to the same bound socket, which stays open
    // when fd is closed.
    const int far = ::fcntl(fd, F_DUPFD_CLOEXEC, 640 + static_cast<int>(next.fetch_add(1) % 256));
    if (far < 0)
        return fd; // a descriptor limit below that: the number we have
    ::close(fd);
    return far;
}
} // namespace

int bind_udt(UDTSOCKET socket, const sockaddr_in& local)
{
    if (local.sin_port != 0)
        return UDT::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return UDT::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    // The bind comes before the hand-over because UDT::bind2 expects a datagram socket that is
    // already bound.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return UDT::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    // On a failure UDT may already hold the descriptor: it is left to UDT rather than closed twice.
    return UDT::bind2(socket, far_descriptor(fd));
}

UDTSOCKET new_client_socket()
{
    ensure_started();
    UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (s == UDT::INVALID_SOCK)
        return s;
    apply_timeouts(s, io_timeout_ms());
    // Bound here also without an address of our own, where connect would bind it on UDT's own socket.
    sockaddr_in local = bind_endpoint();
    bind_udt(s, local);
    return s;
}

UDTSOCKET new_rendezvous_socket(int& port)
{
    ensure_started();
    UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (s == UDT::INVALID_SOCK)
        return s;
    // UDT refuses a new packet size once a socket is bound, so the options are set ahead of
    // bind_udt.
    bool yes = true;
    int mss = kMss;
    UDT::setsockopt(s, 0, UDT_RENDEZVOUS, &yes, sizeof yes);
    UDT::setsockopt(s, 0, UDT_MSS, &mss, sizeof mss);
    apply_timeouts(s, io_timeout_ms());
    sockaddr_in local = bind_endpoint();
    sockaddr_in bound{};
    int bound_len = sizeof bound;
    if (bind_udt(s, local) == UDT::ERROR ||
        UDT::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_len) == UDT::ERROR) {
        UDT::close(s);
        return UDT::INVALID_SOCK;
    }
    // The system chose this port, so it is known only after the bind; it is written on success
    // alone.
    port = ntohs(bound.sin_port);
    return s;
}

bool connect_within(UDTSOCKET socket, std::uint32_t address, int port, int milliseconds)
{
    if (address == 0 || port <= 0 || port > 65535)
        return false;
    bool no = false, yes = true;
    // Non-blocking mode lets connect return at once, so the loop below, not UDT's own handshake
    // limit, decides how long to wait.
    UDT::setsockopt(socket, 0, UDT_RCVSYN, &no, sizeof no);
    const bool started = connect_to(socket, address, port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    bool connected = false;
    while (started && std::chrono::steady_clock::now() < deadline) {
        const UDTSTATUS state = UDT::getsockstate(socket);
        if (state == CONNECTED) {
            connected = true;
            break;
        }
        // These three states mean that the attempt is still under way; any other, such as a broken
        // socket, ends the wait early.
        if (state != CONNECTING && state != OPENED && state != INIT)
            break;
        // UDT tells no waiter when a connection comes up; look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    UDT::setsockopt(socket, 0, UDT_RCVSYN, &yes, sizeof yes);
    return connected;
}

bool connect_to(UDTSOCKET socket, std::uint32_t address, int port)
{
    // Address 0 is "no server known": trying it would reach whatever listens on this machine.
    if (address == 0 || port <= 0 || port > 65535)
        return false;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = address;
    // On a socket that connect_within made non-blocking, true only means that the attempt has
    // begun.
    return UDT::connect(socket, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != UDT::ERROR;
}

std::uint32_t resolve_ipv4(const std::string& host)
{
    // A numeric address needs no lookup. For a name, the lookup below does not heed CallDeadline
    // and may block as long as the system's resolver does.
    in_addr direct{};
    if (inet_pton(AF_INET, host.c_str(), &direct) == 1)
        return direct.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return 0;
    const std::uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return address;
}

std::string last_error_text()
{
    // Read this before the next UDT call on the thread, whose failure would replace the error.
    const char* text = UDT::getlasterror().getErrorMessage();
    return text ? text : "";
}

} // namespace dknet
