// A transfer stream over a relayed peer connection against raw UDT, in one process on loopback. Each round makes a
// fresh pair of rendezvous sockets the way a punched link is made (dknet::new_rendezvous_socket, both ends
// connecting at once); raw UDT streams the bytes with large sends and receives, the relayed road wraps each end
// in mode 2 (as DLL_Cont_setsocket does) and moves them through ContChannel, svcbridge's relay calls and their
// 1025-byte pieces, sending 64 blocks per call and receiving as a transfer job does. The receiver checks every
// byte. Prints each round of each (alternating order) with how many UDT data packets the sender sent per MiB (a
// relayed piece sent on its own is a packet of its own), how many of them were retransmissions, and the CPU time
// the receiving and the sending thread spent per GiB (which the load of the machine leaves alone, unlike the
// speed), then the median of the per-round ratios.
// relay_bench [MiB] [relayed]   (relayed: only the relayed road, e.g. under perf record -g)
//
// Across two machines (the test bed's shaped road between two homes), one end in each, both punching fixed ports
// at each other's outer address as a punched link does:
//   relay_bench road send|recv <own port> <peer address> <peer port> <MiB> raw|relayed
// The receiver checks every byte, confirms the last one and prints "road <raw|relayed> <bytes> <seconds>" (from
// the link's connection to the last byte); either end prints "road failed <why>" and ends with 1. Binds
// VARBOLINTE_BIND.

#include "ContChannel.h"
#include "UdtIo.h"
#include "VL_Cont_Objet.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;
constexpr std::size_t kBlock = 6144;
constexpr std::size_t kChunk = 64 * kBlock; // what a transfer job gathers into one send and asks of one receive
constexpr int kTimeoutMs = 30000;
constexpr int kConfirmationWaits = 20; // a stream between two homes within 10 minutes

// What the sending socket did in the last round of each road: data packets sent (retransmissions too) per MiB
// moved, and the retransmissions and losses the receiver reported.
struct Packets {
    double per_mib = 0;
    long long retransmitted = 0;
    long long lost = 0;
    double receiver_cpu = 0; // seconds per GiB
    double sender_cpu = 0;
};

double thread_cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
Packets g_packets[2];

void count_packets(UDTSOCKET sender, long long total, Packets& out)
{
    UDT::TRACEINFO info{};
    if (UDT::perfmon(sender, &info, false) != UDT::ERROR) {
        out.per_mib = static_cast<double>(info.pktSentTotal) / (static_cast<double>(total) / 1048576.0);
        out.retransmitted = info.pktRetransTotal;
        out.lost = info.pktSndLossTotal;
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Pair {
    UDTSOCKET a = UDT::INVALID_SOCK;
    UDTSOCKET b = UDT::INVALID_SOCK;
};

// Two rendezvous sockets on loopback, connected to each other; both invalid on a failure.
Pair punched_pair()
{
    Pair p;
    int port_a = 0;
    int port_b = 0;
    p.a = dknet::new_rendezvous_socket(port_a);
    p.b = dknet::new_rendezvous_socket(port_b);
    const std::uint32_t loopback = inet_addr("127.0.0.1");
    bool b_up = false;
    std::thread other([&] { b_up = dknet::connect_within(p.b, loopback, port_a, 10000); });
    const bool a_up = dknet::connect_within(p.a, loopback, port_b, 10000);
    other.join();
    if (!a_up || !b_up) {
        UDT::close(p.a);
        UDT::close(p.b);
        return Pair{};
    }
    return p;
}

// Receives total bytes with receive(buffer, capacity) and checks them against the repeated source chunk.
template <class Receive>
bool receive_and_check(const std::vector<char>& source, long long total, Receive receive)
{
    std::vector<char> buffer(kChunk);
    long long got = 0;
    while (got < total) {
        const std::size_t at = static_cast<std::size_t>(got % static_cast<long long>(kChunk));
        const long n = receive(buffer.data() + at, kChunk - at);
        if (n <= 0)
            return false;
        if (std::memcmp(buffer.data() + at, source.data() + at, static_cast<std::size_t>(n)) != 0)
            return false;
        got += n;
    }
    return got == total;
}

// Bytes per second, -1 on a failure.
double raw_round(const std::vector<char>& source, long long total)
{
    const Pair p = punched_pair();
    if (p.a == UDT::INVALID_SOCK)
        return -1;
    const auto start = Clock::now();
    bool sent = true;
    double sender_cpu = 0;
    std::thread sender([&] {
        const double cpu = thread_cpu_seconds();
        for (long long done = 0; done < total && sent; done += static_cast<long long>(kChunk))
            sent = dknet::send_all(p.a, source.data(), static_cast<int>(kChunk));
        sender_cpu = thread_cpu_seconds() - cpu;
    });
    const double cpu = thread_cpu_seconds();
    const bool ok = receive_and_check(source, total, [&](char* buffer, std::size_t capacity) -> long {
        const int n = UDT::recv(p.b, buffer, static_cast<int>(capacity), 0);
        return n == UDT::ERROR ? -1 : n;
    });
    const double receiver_cpu = thread_cpu_seconds() - cpu;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    count_packets(p.a, total, g_packets[0]);
    g_packets[0].receiver_cpu = receiver_cpu * 1073741824.0 / static_cast<double>(total);
    g_packets[0].sender_cpu = sender_cpu * 1073741824.0 / static_cast<double>(total);
    UDT::close(p.a);
    UDT::close(p.b);
    return ok && sent ? static_cast<double>(total) / seconds : -1;
}

double relayed_round(const std::vector<char>& source, long long total)
{
    const Pair p = punched_pair();
    if (p.a == UDT::INVALID_SOCK)
        return -1;
    // Each end as an incoming punched connection is taken over; closing them closes the sockets.
    vlcont::ContChannel out(vlcont::VL_Cont_Objet::wrap(p.a, 2));
    vlcont::ContChannel in(vlcont::VL_Cont_Objet::wrap(p.b, 2));
    const auto start = Clock::now();
    bool sent = true;
    double sender_cpu = 0;
    std::thread sender([&] {
        const double cpu = thread_cpu_seconds();
        for (long long done = 0; done < total && sent; done += static_cast<long long>(kChunk))
            sent = out.send(source.data(), kChunk, kTimeoutMs);
        sender_cpu = thread_cpu_seconds() - cpu;
    });
    const double cpu = thread_cpu_seconds();
    const bool ok = receive_and_check(source, total, [&](char* buffer, std::size_t capacity) {
        return in.recv(buffer, capacity, kTimeoutMs);
    });
    const double receiver_cpu = thread_cpu_seconds() - cpu;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    count_packets(p.a, total, g_packets[1]);
    g_packets[1].receiver_cpu = receiver_cpu * 1073741824.0 / static_cast<double>(total);
    g_packets[1].sender_cpu = sender_cpu * 1073741824.0 / static_cast<double>(total);
    return ok && sent ? static_cast<double>(total) / seconds : -1;
}

int road_failed(const char* why)
{
    std::printf("road failed %s: %s\n", why, UDT::getlasterror().getErrorMessage());
    std::fflush(stdout);
    return 1;
}

// One end of a stream between two machines: see the head of this file.
int road(int argc, char** argv, const std::vector<char>& source)
{
    const bool sending = argc == 8 && std::strcmp(argv[2], "send") == 0;
    const bool receiving = argc == 8 && std::strcmp(argv[2], "recv") == 0;
    const bool relayed = argc == 8 && std::strcmp(argv[7], "relayed") == 0;
    const char* bind_to = std::getenv("VARBOLINTE_BIND");
    sockaddr_in own{};
    sockaddr_in peer{};
    own.sin_family = peer.sin_family = AF_INET;
    const int own_port = argc == 8 ? std::atoi(argv[3]) : 0;
    const int peer_port = argc == 8 ? std::atoi(argv[5]) : 0;
    if ((!sending && !receiving) || (!relayed && std::strcmp(argv[7], "raw") != 0) || own_port <= 0 ||
        own_port > 65535 || peer_port <= 0 || peer_port > 65535 ||
        inet_pton(AF_INET, bind_to ? bind_to : "0.0.0.0", &own.sin_addr) != 1 ||
        inet_pton(AF_INET, argv[4], &peer.sin_addr) != 1) {
        std::fprintf(stderr, "usage: relay_bench road send|recv PORT PEER PEER_PORT MiB raw|relayed\n");
        return 2;
    }
    own.sin_port = htons(static_cast<std::uint16_t>(own_port));
    peer.sin_port = htons(static_cast<std::uint16_t>(peer_port));
    const long long total =
        std::max(1LL, std::atoll(argv[6])) * 1024 * 1024 / static_cast<long long>(kChunk) * static_cast<long long>(kChunk);

    dknet::ensure_started();
    const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    const bool yes = true;
    const int mss = 8242; // the peer connection's
    const int wait_ms = kTimeoutMs;
    UDT::setsockopt(s, 0, UDT_MSS, &mss, sizeof mss);
    UDT::setsockopt(s, 0, UDT_RENDEZVOUS, &yes, sizeof yes);
    UDT::setsockopt(s, 0, UDT_SNDTIMEO, &wait_ms, sizeof wait_ms);
    UDT::setsockopt(s, 0, UDT_RCVTIMEO, &wait_ms, sizeof wait_ms);
    if (UDT::bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own) == UDT::ERROR)
        return road_failed("bind");
    if (UDT::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == UDT::ERROR)
        return road_failed("connect");
    const auto start = Clock::now();
    // The relayed road wraps the punched socket as an incoming relayed connection is taken over.
    std::unique_ptr<vlcont::ContChannel> channel;
    if (relayed)
        channel = std::make_unique<vlcont::ContChannel>(vlcont::VL_Cont_Objet::wrap(s, 2));
    auto send = [&](const char* data, std::size_t length) {
        return relayed ? channel->send(data, length, kTimeoutMs)
                       : dknet::send_all(s, data, static_cast<int>(length));
    };
    auto receive = [&](char* buffer, std::size_t capacity) -> long {
        if (relayed)
            return channel->recv(buffer, capacity, kTimeoutMs);
        const int n = UDT::recv(s, buffer, static_cast<int>(capacity), 0);
        return n == UDT::ERROR ? -1 : n;
    };
    char confirmation = 0;
    if (sending) {
        for (long long done = 0; done < total; done += static_cast<long long>(kChunk)) {
            if (!send(source.data(), kChunk))
                return road_failed("send");
        }
        // Much of the stream waits in the send buffer, so the confirmation comes when the road has carried it
        // all: on a slow lossy road that is longer than one wait, which leaves the link up.
        long confirmed = -1;
        for (int wait = 0; wait < kConfirmationWaits && confirmed != 1; ++wait) {
            confirmed = receive(&confirmation, 1);
            if (confirmed != 1 && UDT::getsockstate(s) != CONNECTED)
                break;
        }
        if (confirmed != 1)
            return road_failed("confirmation");
    } else {
        if (!receive_and_check(source, total, receive))
            return road_failed("receive");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        confirmation = 1;
        if (!send(&confirmation, 1))
            return road_failed("confirmation");
        // Wait (bounded) for the sender's close, so that the confirmation is not lost with our socket.
        receive(&confirmation, 1);
        std::printf("road %s %lld %.3f\n", relayed ? "relayed" : "raw", total, seconds);
    }
    std::fflush(stdout);
    if (channel)
        channel->close();
    else
        UDT::close(s);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "road") == 0) {
        std::vector<char> source(kChunk);
        std::mt19937 random(2026);
        for (char& c : source)
            c = static_cast<char>(random());
        return road(argc, argv, source);
    }
    // Never anything but loopback.
    ::setenv("VARBOLINTE_BIND", "127.0.0.1", 1);
    const long long mib = argc >= 2 ? std::max(1LL, std::atoll(argv[1])) : 256;
    const long long total = mib * 1024 * 1024 / static_cast<long long>(kChunk) * static_cast<long long>(kChunk);
    const bool relayed_only = argc >= 3 && std::strcmp(argv[2], "relayed") == 0;
    dknet::ensure_started();
    std::vector<char> source(kChunk);
    std::mt19937 random(2026);
    for (char& c : source)
        c = static_cast<char>(random());

    if (relayed_only) {
        const double relayed = relayed_round(source, total);
        std::printf("relayed ContChannel:  %8.1f MiB/s, %.0f packets per MiB\n", relayed / 1048576.0,
                    g_packets[1].per_mib);
        return relayed < 0 ? 1 : 0;
    }
    std::vector<double> raws, relays, ratios;
    std::vector<double> receiver_cpu[2], sender_cpu[2];
    for (int round = 0; round < kRounds; ++round) {
        double raw = -1;
        double relayed = -1;
        if (round % 2 == 0) {
            raw = raw_round(source, total);
            relayed = relayed_round(source, total);
        } else {
            relayed = relayed_round(source, total);
            raw = raw_round(source, total);
        }
        if (raw < 0 || relayed < 0) {
            std::printf("round %d failed (raw %s, relayed %s)\n", round + 1, raw < 0 ? "failed" : "ok",
                        relayed < 0 ? "failed" : "ok");
            return 1;
        }
        std::printf("round %d: raw %.1f MiB/s (%.0f packets/MiB, %lld retransmitted, %lld lost, CPU per GiB: receiver "
                    "%.3f s, sender %.3f s), relayed %.1f MiB/s (%.0f packets/MiB, %lld retransmitted, %lld lost, CPU "
                    "per GiB: receiver %.3f s, sender %.3f s), ratio %.3f\n",
                    round + 1, raw / 1048576.0, g_packets[0].per_mib, g_packets[0].retransmitted, g_packets[0].lost,
                    g_packets[0].receiver_cpu, g_packets[0].sender_cpu, relayed / 1048576.0, g_packets[1].per_mib,
                    g_packets[1].retransmitted, g_packets[1].lost, g_packets[1].receiver_cpu, g_packets[1].sender_cpu,
                    relayed / raw);
        receiver_cpu[0].push_back(g_packets[0].receiver_cpu);
        receiver_cpu[1].push_back(g_packets[1].receiver_cpu);
        sender_cpu[0].push_back(g_packets[0].sender_cpu);
        sender_cpu[1].push_back(g_packets[1].sender_cpu);
        std::fflush(stdout);
        raws.push_back(raw);
        relays.push_back(relayed);
        ratios.push_back(relayed / raw);
    }
    std::printf("%lld bytes, rendezvous sockets on loopback, one process\n", total);
    std::printf("raw UDT stream:       %8.1f MiB/s (median)\n", median(raws) / 1048576.0);
    std::printf("relayed ContChannel:  %8.1f MiB/s (median)\n", median(relays) / 1048576.0);
    std::printf("CPU per GiB (median): receiving thread raw %.3f s, relayed %.3f s; sending thread raw %.3f s, "
                "relayed %.3f s\n",
                median(receiver_cpu[0]), median(receiver_cpu[1]), median(sender_cpu[0]), median(sender_cpu[1]));
    std::printf("lowest round ratio %.3f\n", *std::min_element(ratios.begin(), ratios.end()));
    std::printf("median ratio %.3f\n", median(ratios));
    return 0;
}
