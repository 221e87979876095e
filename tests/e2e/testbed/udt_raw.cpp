// The reference for a transfer's throughput in the test bed: a file streamed over a bare UDT socket with the
// peer connection's MSS, along the same road the transfer takes. Both ends bind a fixed port and connect in
// rendezvous mode to the other's (outer) address, so the link crosses the routers of the Internet road as a
// punched link does.
//
//   udt_raw send <own port> <peer address> <peer port> <file>
//   udt_raw recv <own port> <peer address> <peer port> <file> <size>
//
// The sender prints "raw <bytes> <seconds>" once the receiver has confirmed the last byte; either side prints
// "raw failed <why>" and ends with 1 when the link or a file fails. Binds VARBOLINTE_BIND (else any address).
// Every wait is bounded by 30 s, except the sender's for the confirmation: 10 minutes.

#include <udt/udt.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMss = 8242;
constexpr int kWaitMs = 30000;
constexpr int kConfirmationWaits = 20; // the whole transfer within 10 minutes
constexpr std::size_t kChunk = 64 * 6144;

int fail(const std::string& why)
{
    std::printf("raw failed %s: %s\n", why.c_str(), UDT::getlasterror().getErrorMessage());
    std::fflush(stdout);
    return 1;
}

bool address_of(const char* ip, int port, sockaddr_in& out)
{
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    return port > 0 && port < 65536 && inet_pton(AF_INET, ip, &out.sin_addr) == 1;
}

bool send_all(UDTSOCKET s, const char* data, std::size_t length)
{
    while (length > 0) {
        const int n = UDT::send(s, data, static_cast<int>(length), 0);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool sending = argc == 6 && std::strcmp(argv[1], "send") == 0;
    const bool receiving = argc == 7 && std::strcmp(argv[1], "recv") == 0;
    sockaddr_in own{};
    sockaddr_in peer{};
    const char* bind = std::getenv("VARBOLINTE_BIND");
    if ((!sending && !receiving) || !address_of(bind ? bind : "0.0.0.0", std::atoi(argv[2]), own) ||
        !address_of(argv[3], std::atoi(argv[4]), peer)) {
        std::fprintf(stderr, "usage: udt_raw send PORT PEER PEER_PORT FILE | recv PORT PEER PEER_PORT FILE SIZE\n");
        return 2;
    }
    UDT::startup();
    const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    const bool yes = true;
    const int mss = kMss;
    const int wait_ms = kWaitMs;
    UDT::setsockopt(s, 0, UDT_MSS, &mss, sizeof mss);
    UDT::setsockopt(s, 0, UDT_RENDEZVOUS, &yes, sizeof yes);
    UDT::setsockopt(s, 0, UDT_SNDTIMEO, &wait_ms, sizeof wait_ms);
    UDT::setsockopt(s, 0, UDT_RCVTIMEO, &wait_ms, sizeof wait_ms);
    if (UDT::bind(s, reinterpret_cast<sockaddr*>(&own), sizeof own) == UDT::ERROR)
        return fail("bind");
    if (UDT::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == UDT::ERROR)
        return fail("connect");
    std::vector<char> buffer(kChunk);
    if (sending) {
        const int fd = ::open(argv[5], O_RDONLY);
        if (fd < 0)
            return fail("open");
        const auto start = std::chrono::steady_clock::now();
        long long sent = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0)
                return fail("read");
            if (n == 0)
                break;
            if (!send_all(s, buffer.data(), static_cast<std::size_t>(n)))
                return fail("send");
            sent += n;
        }
        ::close(fd);
        // The send buffer holds much of the file, so the confirmation comes when the road has carried it all:
        // on a slow lossy road that is longer than one wait, which ends the call without closing the link.
        char ack = 0;
        int confirmed = UDT::ERROR;
        for (int wait = 0; wait < kConfirmationWaits && confirmed != 1; ++wait) {
            confirmed = UDT::recv(s, &ack, 1, 0);
            const int code = UDT::getlasterror().getErrorCode();
            if (confirmed == UDT::ERROR && code != CUDTException::ETIMEOUT && code != CUDTException::EASYNCRCV)
                break;
        }
        if (confirmed != 1)
            return fail("confirmation");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("raw %lld %.3f\n", sent, seconds);
    } else {
        const long long size = std::atoll(argv[6]);
        const int fd = ::open(argv[5], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return fail("open");
        long long got = 0;
        while (got < size) {
            const int n = UDT::recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
            if (n <= 0)
                return fail("recv");
            if (::write(fd, buffer.data(), static_cast<std::size_t>(n)) != n)
                return fail("write");
            got += n;
        }
        ::close(fd);
        const char ack = 1;
        if (!send_all(s, &ack, 1))
            return fail("confirmation");
        // Wait (bounded) for the sender's close, so the confirmation is not lost with our socket.
        char byte;
        UDT::recv(s, &byte, 1, 0);
        std::printf("raw received %lld\n", got);
    }
    std::fflush(stdout);
    UDT::close(s);
    UDT::cleanup();
    return 0;
}
