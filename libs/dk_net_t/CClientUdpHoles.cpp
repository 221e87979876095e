/*
 * Talks to a rendezvous server over one UDP socket using '#'-separated text, and sets up UDT links
 * to peers and to a file server. Requests go through exchange(), which parks a waiter under a
 * numeric id; the receiver thread matches an ANS text to that id and wakes the caller. DELIVER
 * texts are passed on to a listener on this machine, and PUNCHREQ texts start short-lived threads
 * that link to a peer. One mutex guards the state these threads share, and exchange(), deliver()
 * and identity() take it themselves, so none of them may be called with it held. Init() must have
 * succeeded and a server must be set, by Login() or SelectServerIpForUDP(), before a request can
 * leave.
 */
#include "CClientUdpHoles.h"

#include "ServiceConfig.h"
#include "TextSplit.h"
#include "UdtIo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace UDPHOLES {

namespace {
constexpr int kGreetingSize = 20;
constexpr int kMaxPunchThreads = 8;
// Time a punched link may take to connect once both ends know each other.
constexpr int kPunchConnectMs = 5000;

// An empty answer, which exchange() returns on timeout or failure, counts as a refusal. "1" and
// "1#5000" pass, while "10" does not, because the second character must be the separator.
bool accepted(const std::string& answer)
{
    return answer == "1" || answer.compare(0, 2, "1#") == 0;
}

// A null pointer becomes an empty string, and strnlen keeps the read within kMaxDatagram bytes
// even if no terminator comes earlier.
std::string arg(const char* text)
{
    return text ? std::string(text, strnlen(text, CClientUdpHoles::kMaxDatagram)) : std::string();
}

std::string bind_address()
{
    return ServiceConfig::current().bind_address;
}

// A dotted IPv4 address the server named (network byte order), 0 for anything else: no name is looked up.
std::uint32_t address_number(const std::string& text)
{
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1 ? a.s_addr : 0;
}

// A port text of 1..65535, else 0.
int port_number(const std::string& text)
{
    // The length limit keeps atoi far from overflow but still lets "65536" through, so the range
    // is tested again below. "0" converts to 0 and so reads as a refusal too.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::atoi(text.c_str());
    return port <= 65535 ? port : 0;
}
} // namespace

CClientUdpHoles& CClientUdpHoles::instance()
{
    // Never destroyed: the receiver and the punch threads may outlive static destruction at exit.
    static CClientUdpHoles* client = new CClientUdpHoles();
    return *client;
}

bool CClientUdpHoles::Init(int, bool)
{
    dknet::ensure_started();
    std::lock_guard<std::mutex> lock(mutex_);
    // Later calls find the socket open and return at once, so one socket and one receiver thread
    // serve the whole process.
    if (udp_ >= 0)
        return true;
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0)
        return false;
    const std::string address = bind_address();
    if (!address.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
            ::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(udp);
            return false;
        }
    }
    // Stored only once any bind has succeeded, so a failed Init() leaves udp_ negative and can be
    // tried again.
    udp_ = udp;
    // Ids start at a random point, so that answers meant for an earlier run of the program match nothing.
    next_id_ = std::random_device{}();
    // The thread starts while the mutex is still held. Its first step is to take that mutex, so it
    // cannot read udp_ before Init() is done.
    receiver_ = std::thread(&CClientUdpHoles::receive_loop, this);
    receiver_.detach();
    return true;
}

std::string CClientUdpHoles::identity()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return email_ + "#" + machine_id_;
}

// The address is in network byte order and the port in host order; exchange() converts only the
// port. Changing them also changes whose datagrams receive_loop() accepts.
void CClientUdpHoles::SelectServerIpForUDP(std::uint32_t& address, int port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    server_ = address;
    port_ = port;
}

void CClientUdpHoles::set_answer_timeout_ms(int milliseconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answer_timeout_ms_ = milliseconds > 0 ? milliseconds : 1;
}

// The target must be a sockaddr_in, as its size is passed on unconditionally. Text over
// kMaxDatagram is refused rather than cut, and the mutex is released before the system call.
bool CClientUdpHoles::send_datagram(const std::string& text, const void* to)
{
    int udp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        udp = udp_;
    }
    if (udp < 0 || text.size() > static_cast<std::size_t>(kMaxDatagram))
        return false;
    return ::sendto(udp, text.data(), text.size(), 0, static_cast<const sockaddr*>(to), sizeof(sockaddr_in)) >= 0;
}

// Sends "verb#id#fields" and returns the text that follows the id in the matching answer. The
// result is empty on timeout, on a failed send, with no socket or server, and whenever wait is
// false.
std::string CClientUdpHoles::exchange(const std::string& verb, const std::string& fields, bool wait)
{
    sockaddr_in remote{};
    std::uint32_t id;
    int timeout_ms;
    Waiter waiter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (udp_ < 0 || server_ == 0)
            return std::string();
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port_));
        remote.sin_addr.s_addr = server_;
        timeout_ms = answer_timeout_ms_;
        id = ++next_id_;
        // Registered before the first send, so even an immediate answer finds its waiter. The map
        // points into this stack frame, which is why the entry must be erased before returning.
        if (wait)
            waiters_[id] = &waiter;
    }
    const std::string text = verb + "#" + std::to_string(id) + (fields.empty() ? "" : "#" + fields);
    if (!wait) {
        send_datagram(text, &remote);
        return std::string();
    }
    // One deadline for the exchange; the request goes again a few times while no answer has come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A third of the timeout, held between 1 and 500 ms. With 900 ms the request goes out at about
    // 0, 300 and 600 ms; with 6000 ms it is repeated every 500 ms. Repeats carry the same id, so
    // an answer to any of them will do.
    const auto resend = std::chrono::milliseconds(std::max(1, std::min(500, timeout_ms / 3)));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!waiter.done) {
        lock.unlock();
        const bool sent = send_datagram(text, &remote);
        lock.lock();
        if (!sent)
            break;
        const auto next = std::min(deadline, std::chrono::steady_clock::now() + resend);
        // All exchanges share this condition variable, so each checks its own waiter; a wake-up
        // meant for another one just continues the wait.
        answered_.wait_until(lock, next, [&] { return waiter.done; });
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    // Still under the mutex, so handle() cannot be writing through the pointer while it is
    // removed. An answer that arrived right at the deadline is still returned.
    waiters_.erase(id);
    return waiter.done ? waiter.answer : std::string();
}

void CClientUdpHoles::receive_loop()
{
    int udp;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        udp = udp_;
    }
    std::vector<char> buffer(kMaxDatagram + 1);
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        // MSG_TRUNC makes the return value the datagram's real length, even beyond the buffer. The
        // size check must therefore come before any use of n as a count of bytes in the buffer.
        const ssize_t n = ::recvfrom(udp, buffer.data(), buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Longer than any datagram of the protocol: not ours.
        if (n > kMaxDatagram)
            continue;
        {
            // Only the rendezvous server speaks to this socket.
            std::lock_guard<std::mutex> lock(mutex_);
            if (from.sin_addr.s_addr != server_ || ntohs(from.sin_port) != port_)
                continue;
        }
        // Called after the lock's scope has ended, because handle() takes the same mutex.
        handle(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
}

void CClientUdpHoles::handle(const std::string& text)
{
    if (text.compare(0, 4, "ANS#") == 0) {
        const std::vector<std::string> parts = split_text(text.substr(4), '#', 2);
        // The id must be 1 to 10 decimal digits; anything else is dropped before conversion.
        if (parts.size() != 2 || parts[0].empty() || parts[0].size() > 10 ||
            parts[0].find_first_not_of("0123456789") != std::string::npos)
            return;
        const std::uint32_t id = static_cast<std::uint32_t>(std::strtoul(parts[0].c_str(), nullptr, 10));
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = waiters_.find(id);
        // No request waits for this id (any more): a late or repeated answer.
        if (it == waiters_.end() || it->second->done)
            return;
        it->second->answer = parts[1];
        it->second->done = true;
        answered_.notify_all();
    } else if (text.compare(0, 8, "DELIVER#") == 0) {
        // A link is announced only by a punch answered here, never by a text that claims one.
        if (text.compare(8, 5, "sock#") == 0)
            return;
        deliver(text.substr(8));
    } else if (text.compare(0, 9, "PUNCHREQ#") == 0) {
        const std::vector<std::string> parts = split_text(text.substr(9), '#', 5);
        // The fields are token, address and port, optionally followed by account and machine id.
        // Three or five are accepted, four are not, and a port outside 1..65535 drops the request.
        if ((parts.size() != 3 && parts.size() != 5) || port_number(parts[2]) == 0)
            return;
        LinkedCaller caller;
        if (parts.size() == 5) {
            caller.account = parts[3].substr(0, kMaxDelivered);
            caller.machine_id = parts[4].substr(0, kMaxDelivered);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked and counted under one lock, so a burst of requests cannot pass the limit
            // together. answer_punch() gives the slot back as its last step.
            if (punch_threads_ >= kMaxPunchThreads)
                return;
            ++punch_threads_;
        }
        // Needs a thread of its own: answer_punch() waits in exchange() for an answer that only
        // the receiver thread can hand over, so running it here would block until the timeout.
        std::thread(&CClientUdpHoles::answer_punch, this, parts[0], parts[1], port_number(parts[2]),
                    std::move(caller))
            .detach();
    }
}

// Empty or overlong text is dropped, not cut. The configured bind address is used only if it is a
// loopback one: an address starting with 127 is kept, while one starting with 10 is replaced by
// 127.0.0.1.
void CClientUdpHoles::deliver(const std::string& text)
{
    if (text.empty() || text.size() > kMaxDelivered)
        return;
    const std::string address = bind_address();
    sockaddr_in listener{};
    listener.sin_family = AF_INET;
    listener.sin_port = htons(kListenerPort);
    if (address.empty() || inet_pton(AF_INET, address.c_str(), &listener.sin_addr) != 1)
        inet_pton(AF_INET, "127.0.0.1", &listener.sin_addr);
    // Only ever to this machine's own listener.
    if ((ntohl(listener.sin_addr.s_addr) >> 24) != 127)
        inet_pton(AF_INET, "127.0.0.1", &listener.sin_addr);
    // The listener takes datagrams from loopback sources only; the server's socket may be bound to a
    // network address, so the text goes from a socket of its own on 127.0.0.1.
    int local;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        local = delivering_socket_locked();
    }
    if (local >= 0)
        ::sendto(local, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&listener), sizeof listener);
}

// The caller must hold mutex_. The socket is created on first use and then kept; after a failure
// deliver_ is -1, so the next call tries again.
int CClientUdpHoles::delivering_socket_locked()
{
    if (deliver_ < 0) {
        // No address reuse: while it is open, no other socket may take its address and port.
        deliver_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &loopback.sin_addr);
        if (deliver_ >= 0 && ::bind(deliver_, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0) {
            ::close(deliver_);
            deliver_ = -1;
        }
    }
    return deliver_;
}

// Creates the sending socket if needed, so the port reported is the one later deliveries come
// from. The system picks it, as the bind names port 0; a return of 0 means failure.
int CClientUdpHoles::delivering_port()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = delivering_socket_locked();
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// Takes over the socket until take_linked() hands it out or a newer link pushes it out, in which
// case it is closed here, after the mutex is released.
void CClientUdpHoles::keep_linked(UDTSOCKET socket, LinkedCaller caller)
{
    UDTSOCKET dropped = UDT::INVALID_SOCK;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Links nobody takes would pile up: the oldest goes.
        if (linked_.size() >= kMaxLinked) {
            dropped = linked_.front().first;
            linked_.erase(linked_.begin());
        }
        linked_.emplace_back(socket, std::move(caller));
    }
    if (dropped != UDT::INVALID_SOCK)
        UDT::close(dropped);
}

// Removing the entry passes the socket to the taker, who must close it. A second call for the same
// socket returns false and leaves caller untouched.
bool CClientUdpHoles::take_linked(int socket, LinkedCaller& caller)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = linked_.begin(); it != linked_.end(); ++it) {
        if (it->first != socket)
            continue;
        caller = std::move(it->second);
        linked_.erase(it);
        return true;
    }
    return false;
}

std::size_t CClientUdpHoles::linked_count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return linked_.size();
}

void CClientUdpHoles::answer_punch(std::string token, std::string address, int port, LinkedCaller caller)
{
    int own_port = 0;
    const UDTSOCKET s = dknet::new_rendezvous_socket(own_port);
    bool linked = false;
    // The order matters: the server first learns the port this socket was opened on, and only if
    // it accepts is the peer's address tried.
    if (s != UDT::INVALID_SOCK && accepted(exchange("PUNCHPORT", token + "#" + std::to_string(own_port))) &&
        dknet::connect_within(s, address_number(address), port, kPunchConnectMs)) {
        // The extra zero byte keeps the text terminated when all 20 bytes are used. A shorter
        // greeting ends at its first zero byte, so "abc" on socket 7 is announced as "sock#7,abc".
        char greeting[kGreetingSize + 1] = {};
        {
            dknet::CallDeadline deadline(kPunchConnectMs);
            linked = dknet::recv_exact(s, greeting, kGreetingSize);
        }
        if (linked) {
            // Stored before it is announced, so a listener reacting at once already finds the
            // entry through take_linked().
            keep_linked(s, std::move(caller));
            deliver("sock#" + std::to_string(s) + "," + std::string(greeting, strnlen(greeting, kGreetingSize)));
        }
    }
    // Covers every failed step above. A linked socket belongs to linked_ by now and must not be
    // closed here.
    if (!linked && s != UDT::INVALID_SOCK)
        UDT::close(s);
    std::lock_guard<std::mutex> lock(mutex_);
    --punch_threads_;
}

bool CClientUdpHoles::Login(const char* email, const char* machine_id, std::uint32_t address, int port, bool)
{
    {
        // Set before the request, because exchange() sends to this server and the receiver drops
        // answers from any other.
        std::lock_guard<std::mutex> lock(mutex_);
        email_ = arg(email);
        machine_id_ = arg(machine_id);
        server_ = address;
        port_ = port;
    }
    const bool signed_in = accepted(exchange("LOGIN", identity()));
    if (signed_in) {
        std::lock_guard<std::mutex> lock(mutex_);
        keep_alive_ = true;
        // The keeper thread never ends, so it is started once and later logins only switch
        // keep_alive_ back on.
        if (!keeper_started_) {
            keeper_started_ = true;
            std::thread(&CClientUdpHoles::keep_alive_loop, this).detach();
        }
    }
    return signed_in;
}

void CClientUdpHoles::keep_alive_loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A changed period starts a new wait.
        const int period = keep_alive_ms_;
        // The wait returns true when the period was changed and false when it ran out. A datagram
        // goes out only after a full period has passed with keep_alive_ set.
        if (keeper_wake_.wait_for(lock, std::chrono::milliseconds(period),
                                  [&] { return keep_alive_ms_ != period; }) || !keep_alive_)
            continue;
        // Copied here rather than through identity(), which would lock the mutex this thread
        // already holds. It is released next because exchange() needs it.
        const std::string fields = email_ + "#" + machine_id_;
        lock.unlock();
        // Its answer is not awaited: the datagram's passage alone keeps the routers' mapping.
        exchange("LOGINSERVER", fields, false);
        lock.lock();
    }
}

void CClientUdpHoles::set_keep_alive_ms(int milliseconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Values below 1 become 1, so the keeper never spins on a zero wait. Setting the period
    // already in use does not restart the current wait.
    keep_alive_ms_ = milliseconds > 0 ? milliseconds : 1;
    keeper_wake_.notify_all();
}

bool CClientUdpHoles::LoginForServer()
{
    return accepted(exchange("LOGINSERVER", identity()));
}

bool CClientUdpHoles::GetUserList()
{
    std::string email;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        email = email_;
    }
    return accepted(exchange("USERLIST", email));
}

// Returns 1 on success and 0 on failure, the reverse of ConnectToFileServer(). The caller owns the
// socket on success; otherwise it is left as INVALID_SOCK.
int CClientUdpHoles::UserNetHoles(const char* peer_id, UDTSOCKET& socket)
{
    socket = UDT::INVALID_SOCK;
    int own_port = 0;
    // Opened before the request, since PUNCH has to carry its port. The same socket must then make
    // the connection, because that is the port the server was told.
    const UDTSOCKET s = dknet::new_rendezvous_socket(own_port);
    if (s == UDT::INVALID_SOCK)
        return 0;
    const std::string answer = exchange("PUNCH", arg(peer_id) + "#" + std::to_string(own_port));
    const std::vector<std::string> parts = split_text(answer, '#', 3);
    if (parts.size() != 3 || parts[0] != "1" || port_number(parts[2]) == 0 ||
        !dknet::connect_within(s, address_number(parts[1]), port_number(parts[2]), kPunchConnectMs)) {
        UDT::close(s);
        return 0;
    }
    socket = s;
    return 1;
}

// Blocks until an answer or the timeout, then discards the result. Waiting is what gets the
// message repeated if a datagram is lost.
void CClientUdpHoles::SendPeerMessage(const char* peer_id, const char* text)
{
    exchange("PEERMSG", arg(peer_id) + "#" + arg(text));
}

void CClientUdpHoles::TellGroupMemberMessage(const char* group_id, const char* email, const char* kind)
{
    exchange("GROUPMSG", arg(group_id) + "#" + arg(email) + "#" + arg(kind));
}

// Returns 0 on success and 1 on failure. The answer carries only a port, such as "1#5000"; the
// connection goes to the rendezvous server's own address.
int CClientUdpHoles::ConnectToFileServer(UDTSOCKET& socket)
{
    socket = UDT::INVALID_SOCK;
    const std::string answer = exchange("FILESERVER", std::string());
    const std::vector<std::string> parts = split_text(answer, '#', 2);
    if (parts.size() != 2 || parts[0] != "1" || port_number(parts[1]) == 0)
        return 1;
    std::uint32_t address;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        address = server_;
    }
    const UDTSOCKET s = dknet::new_client_socket();
    if (s == UDT::INVALID_SOCK)
        return 1;
    if (!dknet::connect_to(s, address, port_number(parts[1]))) {
        UDT::close(s);
        return 1;
    }
    socket = s;
    return 0;
}

void CClientUdpHoles::Logout(const char* own_id, int flag)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the request, so a period that ends while LOGOUT awaits its answer sends
        // no new LOGINSERVER. The keeper thread itself stays alive for the next login.
        keep_alive_ = false;
    }
    exchange("LOGOUT", arg(own_id) + "#" + std::to_string(flag));
}

} // namespace UDPHOLES
