// The LAN side of the peer engine: presence datagrams on 11434 (each signed-in client announces its user record
// once at sign-in and answers every new peer it hears), text datagrams on 10434 for the main window's dispatcher,
// and the one-shot automatic friend adding of the peers met this way.
//
// Listeners wait in poll() beside a pipe the destructor writes to, so an engine can end; every datagram is read
// into a buffer one byte longer than the largest datagram taken, so its text never runs past the buffer.

#include "peer/ClientAction.h"

#include "TextSplit.h"
#include "archive/ArchiveFiles.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <random>
#include <sstream>
#include <sys/time.h>

namespace {

// recvfrom is given this as its limit, so a longer datagram arrives cut to its first 1025 bytes
// and the rest is lost.
constexpr std::size_t kDatagramMax = 1025;
// The reply buffers of the facade calls start zero-filled at this size, so an answer shorter than
// this reads back as terminated text.
constexpr std::size_t kReplySize = 65535;

// An unset variable and an empty one look the same to the callers. The null test is needed because
// a std::string must not be built from a null pointer.
std::string env_text(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The archive text, with header and without the closing line break, of one record.
std::string record_text(const UserInformation_Model& record)
{
    std::ostringstream stream;
    {
        ArchiveOut archive(stream);
        archive << record;
        // Taken before the archive closes: a closed archive ends with a line break.
        std::string text = stream.str();
        return text;
    }
}

// Counts bytes, not characters, so a multi-byte character at the limit can be split. Shorter text
// comes back unchanged.
std::string cut_1024(const std::string& text) { return text.substr(0, 1024); }

// Flushed line by line, so the trace shows up at once even when stdout is a pipe or a file and
// would otherwise be buffered in blocks.
void print_line(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

// Reads two variables: VARBOLINTE_BIND picks the local address and VARBOLINTE_BROADCAST the
// announcement targets. With a loopback bind address all three local addresses are set; with
// another one only the sending address is, and the listeners keep their default.
LanSetup LanSetup::from_environment()
{
    LanSetup setup;
    const std::string bind = env_text("VARBOLINTE_BIND");
    if (!bind.empty()) {
        setup.send_address = bind;
        // A socket bound to one unicast address hears no broadcasts: only copies sharing a machine on
        // loopback addresses (whose broadcasts go to VARBOLINTE_BROADCAST's addresses) listen on their own.
        if (ClientAction::is_loopback_source(bind)) {
            setup.presence_address = bind;
            setup.message_address = bind;
        }
    }
    // A text "a,b" gives two targets. Empty pieces are skipped, so an unset variable leaves the
    // list empty and lan_broadcast() falls back to the network's broadcast address.
    for (const std::string& target : split_list(env_text("VARBOLINTE_BROADCAST"), ','))
        if (!target.empty())
            setup.broadcast_targets.push_back(target);
    setup.friend_calls = FriendCalls::from_facade();
    return setup;
}

// Clears the one switch that both start_lan_threads() and lan_broadcast() look at: no listener
// starts, and announcements go out only to targets the caller adds.
LanSetup LanSetup::none()
{
    LanSetup setup;
    setup.start_threads = false;
    return setup;
}

// Wraps three facade calls as function objects, so the friend adding can run against replacements.
// A facade passed in is kept as a pointer and copied at each call, so it must outlive the returned
// object.
FriendCalls FriendCalls::from_facade(const SYSTEM_DK* facade)
{
    // The facade is stateless: without one given, each call makes its own.
    auto dk = [facade]() { return facade != nullptr ? *facade : SYSTEM_DK(); };
    FriendCalls calls;
    calls.add_batch = [dk](const std::string& own, const std::string& batch) {
        // Both blocks start zeroed and at most kBlockSize - 1 bytes are copied in, so each keeps a
        // closing NUL; longer input is cut.
        std::array<char, kBlockSize> account{};
        std::array<char, kBlockSize> list{};
        std::memcpy(account.data(), own.data(), std::min(own.size(), kBlockSize - 1));
        std::memcpy(list.data(), batch.data(), std::min(batch.size(), kBlockSize - 1));
        std::vector<char> reply(kReplySize, 0);
        // Preset for a call that leaves the buffer alone: presence_worker() looks for '1' at each
        // position, finds none in this text, and so tells nobody about a new friend.
        std::memcpy(reply.data(), "00000002", 8);
        int length = 0;
        dk().user_add_batch_friends(account.data(), list.data(), nullptr, reply.data(), &length);
        // strnlen stops at the buffer's end even if the reply fills it without a NUL.
        return std::string(reply.data(), ::strnlen(reply.data(), reply.size()));
    };
    calls.all_machines = [dk](const std::string& account) {
        std::array<char, kBlockSize> name{};
        std::memcpy(name.data(), account.data(), std::min(account.size(), kBlockSize - 1));
        // Starts zeroed, so a call that writes nothing yields an empty text, which
        // notify_new_friend() drops for having too few fields.
        std::vector<char> reply(kReplySize, 0);
        dk().get_user_all_mac(name.data(), reply.data());
        return std::string(reply.data(), ::strnlen(reply.data(), reply.size()));
    };
    calls.send_to_machine = [dk](const std::string& account, const std::string& machine, const std::string& text) {
        dk().send_message_to_mac(account, cut_1024(machine), cut_1024(text));
    };
    return calls;
}

// True for the whole 127 block, not just one address. inet_pton takes dotted decimal only, so a
// host name such as localhost, or an empty text, gives false.
bool ClientAction::is_loopback_source(const std::string& ip)
{
    in_addr address{};
    if (inet_pton(AF_INET, ip.c_str(), &address) != 1)
        return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

namespace {

// Gives the address in host byte order, the form in which the masks are applied below. On text
// that is no IPv4 address it returns false and leaves out untouched.
bool ipv4_number(const std::string& text, std::uint32_t& out)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return false;
    out = ntohl(address.s_addr);
    return true;
}

} // namespace

// Two conditions must hold: the record itself lists the address the datagram came from, and that
// address lies in the subnet of one of our own interfaces.
bool ClientAction::presence_source_ok(const std::string& from_ip, const std::string& record_ip,
                                      const std::vector<NetworkInterfaceInfo>& interfaces)
{
    if (!RequesterBinding::address_listed(record_ip, from_ip))
        return false;
    std::uint32_t from = 0;
    if (!ipv4_number(from_ip, from))
        return false;
    for (const NetworkInterfaceInfo& interface : interfaces) {
        for (const InterfaceIpv4& own : interface.ipv4) {
            std::uint32_t address = 0;
            std::uint32_t mask = 0;
            // A zero mask has to be skipped: every address masked with it is 0, so the comparison
            // below would match whatever the source is.
            if (!ipv4_number(own.address, address) || !ipv4_number(own.netmask, mask) || mask == 0)
                continue;
            // With a 24-bit mask, hosts 10 and 77 of one network agree in their first three bytes
            // and match; a host that differs in the third byte does not.
            if ((address & mask) == (from & mask))
                return true;
        }
    }
    return false;
}

// Text too short to be a dotted address, the empty one included, and the unspecified address
// become the limited broadcast, which reaches the local network and is not forwarded by routers.
std::string ClientAction::broadcast_or_default(const std::string& address)
{
    if (address.size() < 4 || address == "0.0.0.0")
        return "255.255.255.255";
    return address;
}

// n is 2 to 6 minutes and x is -5 to 59 seconds, so the delay runs from 115 to 419 seconds. Draws
// of 7 and 70 give n = 4 and x = 0, hence 240. The seed fixes the result, and n must be drawn
// before x to keep it so.
int ClientAction::friend_delay_seconds(unsigned seed)
{
    std::srand(seed);
    const int n = std::rand() % 5 + 2;
    const int x = std::rand() % 65 - 5;
    return n * 60 + x;
}

// The pipe has to exist before the threads do, since both listeners poll its read end. If it
// cannot be made, no thread starts.
void ClientAction::start_lan_threads()
{
    if (!lan_.start_threads)
        return;
    if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // -1 tells stop_lan_threads() that there is nothing to write to or close.
        stop_pipe_[0] = stop_pipe_[1] = -1;
        return;
    }
    lan_threads_.emplace_back([this] { message_listener(); });
    lan_threads_.emplace_back([this] { presence_listener(); });
    lan_threads_.emplace_back([this] { presence_worker(); });
}

// The order matters: set the flag, wake the sleepers, join, and only then close the pipe. Closing
// earlier would leave a listener polling a descriptor number that may already belong to something
// else.
void ClientAction::stop_lan_threads()
{
    {
        // The flag is set under the mutex wait_stop() uses. Otherwise a waiter could test it, miss
        // the notification that follows, and sleep out its full time.
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stopping_.store(true);
    }
    stop_changed_.notify_all();
    // One byte is enough for both listeners: neither reads it, so the read end stays readable for
    // each of them.
    if (stop_pipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_pipe_[1], &byte, 1);
    }
    for (std::thread& thread : lan_threads_)
        if (thread.joinable())
            thread.join();
    lan_threads_.clear();
    // Resetting to -1, with the thread list emptied, leaves a second call nothing to do.
    for (int& fd : stop_pipe_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

// Sleeps for the given time and returns false, or returns true as soon as the engine stops. If the
// stop came first it returns at once, because the condition is tested before sleeping.
bool ClientAction::wait_stop(int seconds)
{
    std::unique_lock<std::mutex> lock(stop_mutex_);
    return stop_changed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_.load(); });
}

// Returns a bound socket that the caller must close, or -1. bound_port receives the port actually
// in use, which differs from the requested one when port is 0 and the system picks.
int ClientAction::bind_udp(const std::string& address, int port, bool share, std::atomic<int>& bound_port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Must come before bind. With this option several clients on one machine can hold the presence
    // port together; the message port is opened without it, so a second bind to the same address
    // and port fails.
    if (share) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // An empty address keeps the any-address set above. A malformed one is an error and does not
    // fall back to listening everywhere.
    if ((!address.empty() && inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
        bound_port.store(ntohs(local.sin_port));
    return fd;
}

namespace {

// One datagram of at most 1025 bytes, or false when the engine stops. The buffer has a NUL after the last
// byte that can be received.
bool receive_datagram(int fd, int stop_fd, std::array<char, kDatagramMax + 1>& buffer, sockaddr_in& from,
                      const std::atomic<bool>& stopping)
{
    for (;;) {
        // The flag, not the pipe, ends the loop. stop_lan_threads() sets it before writing the
        // byte, so a wake-up through the pipe finds it set here.
        if (stopping.load())
            return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        // The one-second limit makes the loop look at the flag again even without a wake-up.
        const int ready = ::poll(fds, 2, 1000);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0 || fds[1].revents != 0)
            continue;
        // Cleared before every receive, so the tail of a longer earlier datagram cannot follow a
        // shorter one. The callers find the end of the text by its first NUL.
        buffer.fill(0);
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer.data(), kDatagramMax, 0, reinterpret_cast<sockaddr*>(&from),
                                       &length);
        // A failed receive (an ICMP error, a signal) is not a reason to stop listening.
        if (got >= 0)
            return true;
    }
}

// Gives an empty text on failure, which is_loopback_source() rejects and presence_listener() tests
// for.
std::string ip_text(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr)
        return {};
    return text;
}

} // namespace

// Both listener threads call this, so a trace hook must cope with calls arriving at the same time.
void ClientAction::lan_trace(const std::string& line) const
{
    if (lan_.trace)
        lan_.trace(line);
    else
        print_line(line);
}

// Runs on its own thread until the engine stops. If the port is taken it traces that and ends,
// while the presence threads carry on without it.
void ClientAction::message_listener()
{
    const int fd = bind_udp(lan_.message_address, lan_.message_port, false, bound_message_port_);
    if (fd < 0) {
        lan_trace("端口" + std::to_string(lan_.message_port) + "已经被暂用");
        return;
    }
    std::array<char, kDatagramMax + 1> buffer{};
    sockaddr_in from{};
    for (;;) {
        lan_trace("10434端口监听开启");
        if (!receive_datagram(fd, stop_pipe_[0], buffer, from, stopping_))
            break;
        // Only this machine's network library sends here.
        if (!is_loopback_source(ip_text(from)))
            continue;
        const std::string text(buffer.data(), ::strnlen(buffer.data(), kDatagramMax));
        lan_trace("10434端口收到消息;" + text);
        // The hook judges the sender by source address and port; without a hook the flag is false.
        // The text is dispatched either way, on this thread, so a slow dispatcher delays the next
        // receive.
        const bool library = lan_.from_library && lan_.from_library(ip_text(from), ntohs(from.sin_port));
        if (lan_.dispatch)
            lan_.dispatch(text, library);
    }
    ::close(fd);
}

// Takes one datagram at a time through a chain of tests: readable record, signed in, a foreign
// account, a matching source, a free place in the list. The first failing test drops it and the
// loop waits for the next.
void ClientAction::presence_listener()
{
    const int fd = bind_udp(lan_.presence_address, lan_.presence_port, true, bound_presence_port_);
    if (fd < 0) {
        lan_trace("端口" + std::to_string(lan_.presence_port) + "已经被暂用");
        return;
    }
    std::array<char, kDatagramMax + 1> buffer{};
    sockaddr_in from{};
    for (;;) {
        lan_trace("11434端口监听开启");
        if (!receive_datagram(fd, stop_pipe_[0], buffer, from, stopping_))
            break;
        const std::string text(buffer.data(), ::strnlen(buffer.data(), kDatagramMax));
        lan_trace("11434端口收到消息;" + text);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        const std::string from_ip = ip_text(from);
        // This is the address the socket is bound to, so a socket listening on all interfaces
        // reports the unspecified address. It serves the test and the trace lines below and plays
        // no part in accepting the record.
        const bool local_known = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
        const std::string my_ip = local_known ? ip_text(local) : std::string();
        if (from_ip.empty() || my_ip.empty()) {
            lan_trace("获取fromIP异常:" + my_ip);
            continue;
        }
        lan_trace("fromIP:" + from_ip);
        lan_trace("myIP:" + my_ip);

        UserInformation_Model peer;
        if (!read_archive_text(text, [&](ArchiveIn& ar) { ar >> peer; }))
            continue;
        if (net_ == nullptr || !net_->is_signed_in())
            continue;
        const UserInformation_Model own = net_->my_user_info_copy();
        // Our own announcement can come back to us as a broadcast; comparing accounts keeps us out
        // of our own list.
        if (own.account().empty() || peer.account() == own.account() || peer.account().empty())
            continue;
        // Anyone can send a datagram naming anyone: a record counts only from its own address on our network.
        const std::vector<NetworkInterfaceInfo> interfaces =
            lan_.interfaces ? lan_.interfaces() : network_interfaces();
        if (!presence_source_ok(from_ip, peer.ip(), interfaces)) {
            lan_trace("11434端口拒绝了来源不符的记录:" + from_ip);
            continue;
        }

        bool added = false;
        bool full = false;
        // Held across the search and the insertion, so the list cannot change between them. The
        // lock is released by hand: a return or continue added inside the block would leave it
        // locked.
        net_->lock_friend_list();
        {
            std::list<UserInformation_Model>& peers = net_->lan_user_list();
            bool known = false;
            for (const UserInformation_Model& r : peers)
                known = known || r.account() == peer.account();
            // The limit applies to new accounts only; a known one is neither added again nor
            // reported as a full list.
            if (!known && peers.size() >= kMaxLanUsers) {
                full = true;
            } else if (!known) {
                peers.push_back(peer);
                added = true;
            }
        }
        net_->unlock_friend_list();
        if (full) {
            lan_trace("局域网用户列表已满");
            continue;
        }
        if (!added)
            continue;
        if (DK_Stting* setting = net_->get_setting())
            setting->add_lan_member();
        // Answered when the account first comes into the list, and an address at most once a minute (a peer
        // could name many accounts); sent without holding the list's lock.
        const std::int64_t now = lan_.now_seconds ? lan_.now_seconds() : RequesterBinding::steady_seconds();
        auto last = answered_.find(from_ip);
        if (last != answered_.end() && now - last->second < kAnswerSeconds)
            continue;
        // Only a new address makes the map grow. At the limit, entries whose waiting time has
        // passed are erased, which changes nothing for them since they would be answered anyway.
        // If none has expired, the peer stays listed but gets no answer.
        if (last == answered_.end() && answered_.size() >= kMaxLanUsers) {
            for (auto it = answered_.begin(); it != answered_.end();)
                it = now - it->second >= kAnswerSeconds ? answered_.erase(it) : std::next(it);
            if (answered_.size() >= kMaxLanUsers)
                continue;
        }
        // Noted before sending, so a failed send also counts as the answer for this interval.
        answered_[from_ip] = now;
        udp_send(from_ip, record_text(own));
    }
    ::close(fd);
}

// The counter goes up before the thread starts, so whoever waits for it to reach zero cannot miss
// a thread that has not begun yet.
void ClientAction::start_lan_broadcast()
{
    {
        std::lock_guard<std::mutex> lock(running_mutex_);
        ++running_;
    }
    std::thread([this] {
        lan_broadcast();
        // The notification is sent with the lock still held. A waiter can see zero only after the
        // lock is released, so the engine cannot be gone while its members are still in use here.
        std::lock_guard<std::mutex> lock(running_mutex_);
        --running_;
        all_done_.notify_all();
    }).detach();
}

void ClientAction::lan_broadcast()
{
    if (net_ == nullptr)
        return;
    const std::string text = record_text(net_->my_user_info_copy());
    std::vector<std::string> targets = lan_.broadcast_targets;
    // An engine without a LAN side (LanSetup::none()) announces only where it was told to, never to the network.
    if (targets.empty() && !lan_.start_threads)
        return;
    if (targets.empty())
        targets.push_back(broadcast_or_default(net_->broadcast_address()));
    for (const std::string& target : targets)
        udp_send(target, text);
}

// Opens a socket for this one datagram and sends to the configured answer port, not to the port a
// peer sent from. True means the system took the whole text, not that it arrived.
bool ClientAction::udp_send(const std::string& host, const std::string& text) const
{
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what lets the result be copied into a sockaddr_in below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(lan_.answer_port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        return false;
    sockaddr_in target{};
    std::memcpy(&target, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof target));
    ::freeaddrinfo(found);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Without this option the system refuses to send to a broadcast address.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // The port stays 0, so the system picks a free one; only the source address is fixed.
    if (!lan_.send_address.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, lan_.send_address.c_str(), &local.sin_addr) == 1)
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    const ssize_t sent =
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    ::close(fd);
    return sent == static_cast<ssize_t>(text.size());
}

// One pass and then the thread ends: wait, collect accounts met on the LAN that are not friends
// yet, ask the server to add them, and notify the machines concerned.
void ClientAction::presence_worker()
{
    // The hook replaces the timed wait. It must return by itself, because stop_lan_threads() joins
    // this thread and cannot interrupt the hook.
    if (lan_.friend_wait) {
        lan_.friend_wait();
        if (stopped())
            return;
    } else {
        timeval now{};
        ::gettimeofday(&now, nullptr);
        std::tm local{};
        const std::time_t seconds = now.tv_sec;
        ::localtime_r(&seconds, &local);
        // Milliseconds within the current minute: second 12 with 345 ms gives 12345.
        const unsigned seed = static_cast<unsigned>(now.tv_usec / 1000 + 1000 * local.tm_sec);
        if (wait_stop(friend_delay_seconds(seed)))
            return;
    }
    if (net_ == nullptr || !net_->is_signed_in() || !lan_.friend_calls.add_batch)
        return;
    const std::string own = net_->my_user_info_copy().account();
    if (own.empty())
        return;

    std::vector<std::string> candidates;
    // One lock covers the LAN list and the friend list. The accounts are copied out so that the
    // server calls below run without it.
    net_->lock_friend_list();
    for (const UserInformation_Model& peer : net_->lan_user_list()) {
        const std::string account = peer.account();
        if (account.empty() || account == own)
            continue;
        bool known = false;
        for (const UserInformation_Model& f : net_->friend_list())
            known = known || f.account() == account;
        for (const std::string& c : candidates)
            known = known || c == account;
        if (!known)
            candidates.push_back(account);
    }
    net_->unlock_friend_list();

    // Batches of at most eight accounts whose joined text fits a 1024-byte buffer whole; an account too long
    // for one is left out. Each batch's status characters are kept at the batch's length, so positions stay
    // with their candidates whatever the server answers.
    std::string status;
    std::vector<std::string> asked;
    std::size_t i = 0;
    // One batch of eight new accounts a run: whatever comes later waits for the next run.
    if (candidates.size() > kFriendBatch)
        candidates.resize(kFriendBatch);
    while (i < candidates.size()) {
        std::vector<std::string> batch;
        std::string text;
        while (i < candidates.size() && batch.size() < 8) {
            const std::string& next = candidates[i];
            if (next.size() > 1024) {
                ++i;
                continue;
            }
            // The separating comma counts too: 1000 bytes of text take another account of 23
            // bytes, 1000 + 1 + 23 = 1024, but not one of 24.
            if (text.size() + (batch.empty() ? 0 : 1) + next.size() > 1024)
                break;
            text += (batch.empty() ? "" : ",") + next;
            batch.push_back(next);
            ++i;
        }
        // The batch is empty only when the remaining accounts were all too long; i is then at the
        // end and the loop finishes.
        if (batch.empty())
            continue;
        // Cut or padded to one character per account: for three accounts the answer "1" becomes
        // "100", so a missing character counts as not added.
        std::string reply = lan_.friend_calls.add_batch(own, text).substr(0, batch.size());
        reply.resize(batch.size(), '0');
        status += reply;
        asked.insert(asked.end(), batch.begin(), batch.end());
        break;
    }
    for (std::size_t k = 0; k < asked.size() && k < status.size() && k < 1024; ++k)
        if (status[k] == '1')
            notify_new_friend(asked[k]);
    // Our own account is notified too, even when there was nobody to add.
    notify_new_friend(own);
}

void ClientAction::notify_new_friend(const std::string& account)
{
    if (!lan_.friend_calls.all_machines || !lan_.friend_calls.send_to_machine)
        return;
    const std::string reply = lan_.friend_calls.all_machines(cut_1024(account));
    // The first and the last field are not machines: of the fields a, m1, m2 and z, the notice
    // goes to m1 and m2. Fewer than three fields leave nothing in between.
    const std::vector<std::string> fields = split_list(reply, '#');
    if (fields.size() < 3)
        return;
    for (std::size_t k = 1; k + 1 < fields.size(); ++k)
        lan_.friend_calls.send_to_machine(account, fields[k], "HaveNewFriends#");
}
