// The hole-punching client bound to a network address (a client on a real network sets VARBOLINTE_BIND to its
// own address) still hands relayed texts to the text-message listener from a loopback source: the listener
// takes nothing else, so a friend's notice would otherwise be lost; a relayed text that claims a punched link
// ("sock#...") is dropped. Runs in a
// network namespace of its own with a network address on its loopback interface, so it needs root; elsewhere it is skipped.

#include "CClientUdpHoles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>

namespace {

using UDPHOLES::CClientUdpHoles;

struct Udp {
    int fd = -1;
    sockaddr_in last_from{};
    Udp(const char* address, int port)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Udp()
    {
        if (fd >= 0)
            close(fd);
    }
    // The next datagram that starts with prefix, within five seconds ("" when none).
    std::string next(const std::string& prefix = std::string())
    {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return std::string();
            char buffer[4096];
            socklen_t len = sizeof last_from;
            const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&last_from), &len);
            const std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
            if (text.compare(0, prefix.size(), prefix) == 0)
                return text;
        }
    }
    void reply(const std::string& text)
    {
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&last_from), sizeof last_from);
    }
};

// In the child, in its own network namespace: 0 when the delivered text came from loopback, else the step that
// failed.
int deliver_in_namespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        return 10;
    if (std::system("ip link set lo up && ip addr add 10.77.0.1/32 dev lo") != 0)
        return 11;
    setenv("VARBOLINTE_BIND", "10.77.0.1", 1);
    Udp server("127.0.0.1", 9014);
    Udp listener("127.0.0.1", CClientUdpHoles::kListenerPort);
    if (server.fd < 0 || listener.fd < 0)
        return 12;
    CClientUdpHoles& client = CClientUdpHoles::instance();
    if (!client.Init(0, true))
        return 13;
    client.set_answer_timeout_ms(3000);
    in_addr server_address{};
    inet_pton(AF_INET, "127.0.0.1", &server_address);
    auto login = std::async(std::launch::async, [&] {
        return client.Login("a@x", "m1", server_address.s_addr, 9014, true);
    });
    const std::string request = server.next("LOGIN#");
    if (request.empty())
        return 14;
    // The client's own socket is on the network address.
    if (server.last_from.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
        return 15;
    // A text claiming a punched link is never forwarded: only a punch answered here announces one.
    server.reply("DELIVER#sock#7,hello");
    server.reply("DELIVER#msg#hello");
    const std::string id = request.substr(6, request.find('#', 6) - 6);
    server.reply("ANS#" + id + "#1");
    if (!login.get())
        return 16;
    if (listener.next() != "msg#hello")
        return 17;
    if ((ntohl(listener.last_from.sin_addr.s_addr) >> 24) != 127)
        return 18;
    return 0;
}

} // namespace

TEST(HoleClientDelivery, TextsReachTheListenerFromLoopbackWhenBoundToANetworkAddressAndNoLinkIsForged)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace of its own (CI runs as root)";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(deliver_in_namespace());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 17: nothing arrived, or the forged link came first; 18: it arrived from the network address, which the listener drops.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
