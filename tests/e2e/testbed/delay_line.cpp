// A delay line for the test bed's shaped road, where the kernel has no netem: it joins two interfaces of its
// namespace at the link layer, as a bridge would, and holds every frame for a fixed time before it passes it on,
// in both directions. Rate and loss are shaped elsewhere (htb on the links, an nftables rule in the routers).
//
//   delay_line <interface> <interface> <milliseconds>
//
// Frames keep their offload header (PACKET_VNET_HDR), so a large segment a sender handed to its link leaves on the
// other side as the same segment and the kernel splits it there. At most kQueueFrames frames or kQueueBytes bytes
// wait per direction; past that a frame is dropped, as a full router queue drops it. Prints "delay_line ready"
// once both interfaces are open, and ends on SIGTERM or SIGINT with what it did per direction (frames passed,
// dropped on a full queue, refused by the link, passed more than 2 ms late, the largest frame, offload segments)
// and the processor time it took, so that a run can tell whether the line itself held the road back.

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kQueueFrames = 100000;
constexpr std::size_t kQueueBytes = 256u << 20;
constexpr std::size_t kFrameCapacity = 65536 + 64; // a GSO segment with its offload header
constexpr int kSocketBuffer = 16 << 20;

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int)
{
    g_stop = 1;
}

struct Frame {
    Clock::time_point due;
    std::vector<char> bytes;
};

// One direction: frames read from `from` wait in `queue` until they are due, then leave on `to`.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Frame> queue;
    std::size_t queued_bytes = 0;
    unsigned long long passed = 0;
    unsigned long long dropped = 0; // on a full queue
    unsigned long long refused = 0; // by the outgoing link
    unsigned long long late = 0;    // passed more than kLate after their time
    unsigned long long offloaded = 0; // frames that were segments still to be split (GSO)
    std::size_t largest = 0;
};

constexpr auto kLate = std::chrono::milliseconds(2);

int open_interface(const char* name)
{
    const unsigned index = ::if_nametoindex(name);
    if (index == 0) {
        std::fprintf(stderr, "delay_line: no interface %s\n", name);
        return -1;
    }
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) {
        std::perror("delay_line: packet socket");
        return -1;
    }
    const int one = 1;
    if (::setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) != 0) {
        std::perror("delay_line: PACKET_VNET_HDR");
        ::close(fd);
        return -1;
    }
    // Our own sends on this interface must not come back as frames to pass on; the address check below keeps
    // them out on kernels without this option.
    (void)::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("delay_line: bind");
        ::close(fd);
        return -1;
    }
    packet_mreq promiscuous{};
    promiscuous.mr_ifindex = static_cast<int>(index);
    promiscuous.mr_type = PACKET_MR_PROMISC;
    if (::setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof promiscuous) != 0) {
        std::perror("delay_line: promiscuous mode");
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads every frame waiting on d.from into d.queue, due `delay` from now.
void take_in(Direction& d, Clock::duration delay)
{
    std::vector<char> buffer(kFrameCapacity);
    for (;;) {
        sockaddr_ll from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(d.from, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                     &length);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::perror("delay_line: receive");
            return;
        }
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        const auto size = static_cast<std::size_t>(n);
        // The offload header's second byte is its segmentation type, 0 for a frame as it goes on the wire (the
        // kernel's header for it is not fit for C++).
        if (size >= 2 && buffer[1] != 0)
            ++d.offloaded;
        d.largest = std::max(d.largest, size);
        if (d.queue.size() >= kQueueFrames || d.queued_bytes + size > kQueueBytes) {
            ++d.dropped;
            continue;
        }
        d.queue.push_back(Frame{Clock::now() + delay, std::vector<char>(buffer.begin(), buffer.begin() + n)});
        d.queued_bytes += size;
    }
}

// Sends the frames whose time has come; a frame the link will not take now waits for the next turn.
void pass_on(Direction& d, Clock::time_point now)
{
    while (!d.queue.empty() && d.queue.front().due <= now) {
        const Frame& frame = d.queue.front();
        if (::send(d.to, frame.bytes.data(), frame.bytes.size(), 0) < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
                return;
            ++d.refused; // a frame the link refuses for good (too large, link down) is lost, as on a wire
        } else {
            ++d.passed;
            if (now - frame.due > kLate)
                ++d.late;
        }
        d.queued_bytes -= frame.bytes.size();
        d.queue.pop_front();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: delay_line <interface> <interface> <milliseconds>\n");
        return 2;
    }
    char* end = nullptr;
    const long ms = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || ms < 0 || ms > 10000) {
        std::fprintf(stderr, "delay_line: the delay must be 0 to 10000 ms\n");
        return 2;
    }
    const auto delay = std::chrono::milliseconds(ms);
    const int left = open_interface(argv[1]);
    const int right = open_interface(argv[2]);
    if (left < 0 || right < 0)
        return 1;
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    Direction directions[2];
    directions[0].from = left;
    directions[0].to = right;
    directions[1].from = right;
    directions[1].to = left;
    std::printf("delay_line ready: %s <-> %s, %ld ms each way\n", argv[1], argv[2], ms);
    std::fflush(stdout);

    while (!g_stop) {
        const auto now = Clock::now();
        for (Direction& d : directions)
            pass_on(d, now);
        // Sleep until a frame arrives or the next one is due; a frame the link refused is tried again shortly.
        auto next = now + std::chrono::seconds(1);
        for (const Direction& d : directions) {
            if (!d.queue.empty())
                next = std::min(next, std::max(d.queue.front().due, now + std::chrono::microseconds(200)));
        }
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
        const timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
        pollfd fds[2] = {{left, POLLIN, 0}, {right, POLLIN, 0}};
        if (::ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) {
            std::perror("delay_line: poll");
            return 1;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & POLLIN)
                take_in(directions[i], delay);
        }
    }
    const char* names[2] = {argv[1], argv[2]};
    for (int i = 0; i < 2; ++i) {
        const Direction& d = directions[i];
        std::printf("delay_line from %s: passed %llu frames (%llu over 2 ms late), dropped %llu on a full queue, "
                    "refused %llu, largest %zu bytes, %llu offload segments\n",
                    names[i], d.passed, d.late, d.dropped, d.refused, d.largest, d.offloaded);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("delay_line: %.2f s of processor time (%.2f user, %.2f system)\n",
                static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
                static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
                static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6);
    ::close(left);
    ::close(right);
    return 0;
}
