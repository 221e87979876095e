// How long a turn of direction takes over UDT on loopback, as a store sync turns per file: one side sends a
// request, waits for the answer (after the acknowledgment of its previous stream) and sends a stream, many
// times. libudt hands received data to UDT::recv only once the receiver has sent a full ACK, which its default
// control does on a 10 ms timer; the peer connections' control (PromptAckControl) asks for an ACK every packet
// and hands it over at once. Prints the turns of each control for streams of several sizes (0: 1-256 KiB
// mixed), a bulk stream of each so that the faster answers are seen not to cost throughput, and last the
// median over the sizes of the default's mean turn over ours.
// udt_ack_bench [round trips] [bulk MiB]

#include "PromptAckControl.h"

#include <udt/ccc.h>
#include <udt/udt.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessage = 1025;
constexpr int kMss = 8242;

std::string bind_address()
{
    const char* bind = std::getenv("VARBOLINTE_BIND");
    return bind && *bind ? bind : "127.0.0.1";
}

sockaddr_in address_of(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, bind_address().c_str(), &a.sin_addr);
    return a;
}

UDTSOCKET new_socket(CCCVirtualFactory* control)
{
    const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    int mss = kMss;
    UDT::setsockopt(s, 0, UDT_MSS, &mss, sizeof mss);
    if (control != nullptr)
        UDT::setsockopt(s, 0, UDT_CC, control, sizeof *control);
    return s;
}

bool send_all(UDTSOCKET s, const char* data, int length)
{
    for (int sent = 0; sent < length;) {
        const int n = UDT::send(s, data + sent, length - sent, 0);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool recv_all(UDTSOCKET s, char* data, int length)
{
    for (int got = 0; got < length;) {
        const int n = UDT::recv(s, data + got, length - got, 0);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// A stream's size in turn i: the given size, or for 0 sizes from 1 KiB to 256 KiB as a sync folder holds.
int stream_size(int request, int i)
{
    return request > 0 ? request : 1024 * (1 + (i * 7919) % 256);
}

struct Result {
    double mean_ms = -1;
    double median_ms = -1;
    double p90_ms = -1;
    int slow = 0;
    double bulk_mib_s = -1;
};

// Both ends take the same control; the listener's accepted socket inherits it.
Result measure(CCCVirtualFactory* control, int round_trips, int request, long long bulk)
{
    Result result;
    const UDTSOCKET listener = new_socket(control);
    sockaddr_in local = address_of(0);
    if (UDT::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) == UDT::ERROR
        || UDT::listen(listener, 1) == UDT::ERROR) {
        std::fprintf(stderr, "listen: %s\n", UDT::getlasterror().getErrorMessage());
        return result;
    }
    sockaddr_in bound{};
    int length = sizeof bound;
    UDT::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);

    std::thread echo([&] {
        sockaddr_in peer{};
        int n = sizeof peer;
        const UDTSOCKET s = UDT::accept(listener, reinterpret_cast<sockaddr*>(&peer), &n);
        if (s == UDT::INVALID_SOCK)
            return;
        std::vector<char> buffer(1 << 20);
        for (int i = 0; i < round_trips; ++i) {
            if (!recv_all(s, buffer.data(), kMessage) || !send_all(s, buffer.data(), kMessage)
                || !recv_all(s, buffer.data(), stream_size(request, i)) || !send_all(s, buffer.data(), kMessage))
                break;
        }
        for (long long got = 0; got < bulk;) {
            const int r = UDT::recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (r <= 0)
                break;
            got += r;
        }
        send_all(s, buffer.data(), 1);
        UDT::close(s);
    });

    const UDTSOCKET s = new_socket(control);
    sockaddr_in local_client = address_of(0);
    UDT::bind(s, reinterpret_cast<sockaddr*>(&local_client), sizeof local_client);
    if (UDT::connect(s, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == UDT::ERROR) {
        std::fprintf(stderr, "connect: %s\n", UDT::getlasterror().getErrorMessage());
        UDT::close(listener);
        echo.join();
        return result;
    }
    std::vector<char> message(256 * 1024 + kMessage, 'm');
    std::vector<double> times;
    for (int i = 0; i < round_trips; ++i) {
        const auto start = Clock::now();
        // The answer to this request comes after the acknowledgment of the previous stream.
        if (!send_all(s, message.data(), kMessage) || (i > 0 && !recv_all(s, message.data(), kMessage))
            || !recv_all(s, message.data(), kMessage) || !send_all(s, message.data(), stream_size(request, i)))
            break;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (round_trips > 0)
        recv_all(s, message.data(), kMessage);
    if (request == 0 && times.size() >= 10) {
        // How the turns go as the connection ages, and where the sender's control ended.
        std::printf("    each tenth's mean turn (ms):");
        const std::size_t tenth = times.size() / 10;
        for (std::size_t t = 0; t < 10; ++t) {
            double sum = 0;
            for (std::size_t k = t * tenth; k < (t + 1) * tenth; ++k)
                sum += times[k];
            std::printf(" %.2f", sum / static_cast<double>(tenth));
        }
        UDT::TRACEINFO info{};
        UDT::perfmon(s, &info, false);
        std::printf("\n    sender: period %.1f us, window %d packets, %lld lost, %lld sent again, %d ACKs in, rtt %.2f ms\n",
                    info.usPktSndPeriod, info.pktCongestionWindow, static_cast<long long>(info.pktSndLossTotal),
                    static_cast<long long>(info.pktRetransTotal), info.pktRecvACKTotal, info.msRTT);
    }
    std::vector<char> block(1 << 20, 'b');
    const auto start = Clock::now();
    bool whole = true;
    for (long long sent = 0; sent < bulk && whole; sent += static_cast<long long>(block.size()))
        whole = send_all(s, block.data(), static_cast<int>(block.size()));
    char done = 0;
    whole = whole && recv_all(s, &done, 1);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    UDT::close(s);
    echo.join();
    UDT::close(listener);

    if (static_cast<int>(times.size()) == round_trips && !times.empty()) {
        double sum = 0;
        for (double t : times)
            sum += t;
        result.mean_ms = sum / static_cast<double>(times.size());
        std::sort(times.begin(), times.end());
        result.median_ms = times[times.size() / 2];
        result.p90_ms = times[times.size() * 9 / 10];
        result.slow = static_cast<int>(std::count_if(times.begin(), times.end(), [](double t) { return t > 5; }));
    }
    if (whole && bulk > 0)
        result.bulk_mib_s = static_cast<double>(bulk) / 1048576.0 / seconds;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const int round_trips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const long long bulk = (argc > 2 ? std::max(0, std::atoi(argv[2])) : 256) * 1048576LL;
    UDT::startup();

    struct Case {
        const char* name;
        CCCVirtualFactory* control;
    };
    const int sizes[] = {kMessage, 8 * kMessage, 64 * kMessage, 256 * kMessage, 0};
    std::vector<double> means[2];
    const Case cases[] = {{"libudt's default control", nullptr}, {"PromptAckControl", &vlcont::prompt_ack_control()}};
    for (int k = 0; k < 2; ++k) {
        const Case& c = cases[k];
        for (int request : sizes) {
            const Result r = measure(c.control, round_trips, request, request == kMessage ? bulk : 0);
            means[k].push_back(r.mean_ms);
            std::printf("%-26s request, answer, %6d bytes: mean %.3f ms, median %.3f ms, 90th %.3f ms, %d of %d "
                        "over 5 ms",
                        c.name, request, r.mean_ms, r.median_ms, r.p90_ms, r.slow, round_trips);
            if (request == kMessage)
                std::printf("; bulk %.1f MiB/s", r.bulk_mib_s);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    // The default control's mean turn over ours, per stream size.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < means[0].size(); ++i)
        if (means[0][i] > 0 && means[1][i] > 0)
            ratios.push_back(means[0][i] / means[1][i]);
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
        std::printf("median ratio %.3f\n", ratios[ratios.size() / 2]);
    UDT::cleanup();
    return 0;
}
