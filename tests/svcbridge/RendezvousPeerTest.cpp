// The test peer's rendezvous spoken to datagram by datagram: sign-in checked against the account, a punch
// asked twice starts one link, relayed texts, and sign-out that only the signed-in endpoint can make.

#include "PeerFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// A raw client of the rendezvous on a port of its own.
struct Raw {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    Raw()
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        server.sin_family = AF_INET;
        server.sin_port = htons(9014);
        inet_pton(AF_INET, peer().address().c_str(), &server.sin_addr);
    }
    ~Raw() { close(fd); }
    void send(const std::string& text)
    {
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    }
    std::string next()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return std::string();
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    std::string port() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return std::to_string(ntohs(a.sin_port));
    }
};

TEST(RendezvousPeer, SignInPunchRelayAndSignOut)
{
    peer().state().add_machine("a@x", {"raw-x", "", ""});
    peer().state().add_machine("a@x", {"raw-y", "", ""});
    Raw x, y;
    // A machine its account did not register is refused.
    x.send("LOGIN#1#a@x#raw-unknown");
    EXPECT_EQ(x.next(), "ANS#1#-1");
    x.send("LOGIN#2#a@x#raw-x");
    EXPECT_EQ(x.next(), "ANS#2#1");
    y.send("LOGIN#3#a@x#raw-y");
    EXPECT_EQ(y.next(), "ANS#3#1");

    // The punch, asked twice (a copy sent again), reaches the callee once; its answer goes to the caller
    // whenever asked.
    x.send("PUNCH#7#raw-y,127.0.0.1,key#4321");
    x.send("PUNCH#7#raw-y,127.0.0.1,key#4321");
    const std::string request = y.next();
    const std::string prefix = "PUNCHREQ#";
    ASSERT_EQ(request.compare(0, prefix.size(), prefix), 0) << request;
    const std::string token = request.substr(prefix.size(), request.find('#', prefix.size()) - prefix.size());
    // The callee learns who asks: the caller's account and machine as its sign-in gave them.
    EXPECT_EQ(request, "PUNCHREQ#" + token + "#127.0.0.1#4321#a@x#raw-x");
    y.send("PUNCHPORT#8#" + token + "#999");
    EXPECT_EQ(y.next(), "ANS#8#1");
    const std::string answer = "ANS#7#1#127.0.0.1#999";
    EXPECT_EQ(x.next(), answer);
    x.send("PUNCH#7#raw-y,127.0.0.1,key#4321");
    EXPECT_EQ(x.next(), answer);
    // What the callee gets next is the relayed text, not a second punch request.
    x.send("PEERMSG#9#raw-y#hello#there");
    EXPECT_EQ(x.next(), "ANS#9#1");
    EXPECT_EQ(y.next(), "DELIVER#msg#hello#there");

    // Only the endpoint that signed a machine in can sign it out; then it leaves the account's list.
    y.send("LOGOUT#10#raw-x#0");
    EXPECT_EQ(y.next(), "ANS#10#-1");
    x.send("LOGOUT#11#raw-x#0");
    EXPECT_EQ(x.next(), "ANS#11#1");
    EXPECT_FALSE(peer().state().has_machine("a@x", "raw-x"));
    EXPECT_TRUE(peer().state().has_machine("a@x", "raw-y"));
    x.send("PEERMSG#12#raw-y#after");
    EXPECT_EQ(x.next(), "ANS#12#-2");
    y.send("LOGOUT#13#raw-y#0");
    EXPECT_EQ(y.next(), "ANS#13#1");
}

} // namespace
