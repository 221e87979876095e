// The hole-punching client against a rendezvous server played by the test, datagram by datagram: answers that
// come late, out of order, repeated or malformed never answer another request; a relayed text that comes during
// a wait is delivered to the listener; a lost request is sent again with the same id.

#include "CClientUdpHoles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>

namespace {

using UDPHOLES::CClientUdpHoles;

// A UDP socket on address:port.
struct Udp {
    int fd = -1;
    sockaddr_in last_from{};
    Udp(const std::string& address, int port)
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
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
    // The next datagram that starts with prefix, within ten seconds ("" when none); copies of earlier requests
    // sent again are passed over.
    std::string next(const std::string& prefix = std::string())
    {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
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

// The id a request carries: VERB#id#...
std::string id_of(const std::string& request)
{
    const auto first = request.find('#');
    const auto second = request.find('#', first + 1);
    return request.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string other_id(const std::string& id, int delta)
{
    return std::to_string(static_cast<std::uint32_t>(std::strtoul(id.c_str(), nullptr, 10) + delta));
}

struct Fixture {
    std::string base;
    std::unique_ptr<Udp> server, listener;
    Fixture()
    {
        const int v = static_cast<int>(getpid()) % 60000;
        base = "127." + std::to_string(10 + v / 250) + "." + std::to_string(1 + v % 250) + ".";
        // Before the client reads the configuration: its socket and its listener are on this address.
        setenv("VARBOLINTE_BIND", (base + "8").c_str(), 1);
        server = std::make_unique<Udp>(base + "9", 9014);
        listener = std::make_unique<Udp>(base + "8", CClientUdpHoles::kListenerPort);
        CClientUdpHoles::instance().Init(0, true);
    }
    std::uint32_t server_address() const
    {
        in_addr a{};
        inet_pton(AF_INET, (base + "9").c_str(), &a);
        return a.s_addr;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

TEST(Rendezvous, AnswersAreTakenOnlyByTheRequestWhoseIdTheyRepeat)
{
    Fixture& f = fixture();
    ASSERT_GE(f.server->fd, 0);
    ASSERT_GE(f.listener->fd, 0);
    CClientUdpHoles& client = CClientUdpHoles::instance();
    client.set_answer_timeout_ms(3000);

    // Wrong ids, a malformed answer and a relayed text come first; then the request's own answer, a refusal.
    auto login = std::async(std::launch::async, [&] {
        return client.Login("a@x", "m1", f.server_address(), 9014, true);
    });
    const std::string request = f.server->next("LOGIN#");
    ASSERT_FALSE(request.empty());
    const std::string id = id_of(request);
    EXPECT_EQ(request, "LOGIN#" + id + "#a@x#m1");
    f.server->reply("ANS#" + other_id(id, -1) + "#1");
    f.server->reply("ANS#" + other_id(id, 1) + "#1");
    f.server->reply("ANS#x" + id + "#1");
    f.server->reply("DELIVER#msg#hello");
    f.server->reply("ANS#" + id + "#-1");
    EXPECT_FALSE(login.get());
    // The relayed text went to the listener, not into the answer.
    EXPECT_EQ(f.listener->next(), "msg#hello");

    // A late answer to the login, once the next request waits, answers nothing; the request's own does.
    auto second = std::async(std::launch::async, [&] { return client.LoginForServer(); });
    const std::string next = f.server->next("LOGINSERVER#");
    ASSERT_FALSE(next.empty());
    EXPECT_NE(id_of(next), id);
    f.server->reply("ANS#" + id + "#1");
    f.server->reply("ANS#" + id_of(next) + "#-1");
    EXPECT_FALSE(second.get());

    // Two requests at once, answered in reverse order: each gets its own answer.
    auto a = std::async(std::launch::async, [&] { return client.LoginForServer(); });
    const std::string first_request = f.server->next("LOGINSERVER#");
    auto b = std::async(std::launch::async, [&] { return client.GetUserList(); });
    const std::string second_request = f.server->next("USERLIST#");
    ASSERT_FALSE(second_request.empty());
    f.server->reply("ANS#" + id_of(second_request) + "#1");
    f.server->reply("ANS#" + id_of(first_request) + "#-1");
    EXPECT_TRUE(b.get());
    EXPECT_FALSE(a.get());
}

TEST(Rendezvous, ALostRequestGoesAgainWithItsIdAndALateAnswerAfterTheDeadlineIsDropped)
{
    Fixture& f = fixture();
    ASSERT_GE(f.server->fd, 0);
    CClientUdpHoles& client = CClientUdpHoles::instance();
    client.set_answer_timeout_ms(3000);
    auto login = std::async(std::launch::async, [&] {
        return client.Login("b@x", "m2", f.server_address(), 9014, true);
    });
    const std::string lost = f.server->next("LOGIN#");
    const std::string again = f.server->next("LOGIN#");
    ASSERT_FALSE(lost.empty());
    EXPECT_EQ(again, lost);
    f.server->reply("ANS#" + id_of(again) + "#1");
    EXPECT_TRUE(login.get());

    // No answer within the deadline: the call fails; the answer that comes after is dropped.
    client.set_answer_timeout_ms(200);
    auto unanswered = std::async(std::launch::async, [&] { return client.LoginForServer(); });
    const std::string ignored = f.server->next("LOGINSERVER#");
    EXPECT_FALSE(unanswered.get());
    f.server->reply("ANS#" + id_of(ignored) + "#1");
    client.set_answer_timeout_ms(3000);
    auto after = std::async(std::launch::async, [&] { return client.GetUserList(); });
    const std::string request = f.server->next("USERLIST#");
    f.server->reply("ANS#" + id_of(request) + "#-1");
    EXPECT_FALSE(after.get());
}

} // namespace

TEST(Rendezvous, ASignedInClientRemindsTheServerOfItsEndpoint)
{
    Fixture& f = fixture();
    ASSERT_GE(f.server->fd, 0);
    CClientUdpHoles& client = CClientUdpHoles::instance();
    client.set_answer_timeout_ms(3000);
    // A router drops a silent mapping; the reminders keep it while the client is signed in.
    client.set_keep_alive_ms(50);
    auto login = std::async(std::launch::async, [&] {
        return client.Login("a@x", "m1", f.server_address(), 9014, true);
    });
    const std::string request = f.server->next("LOGIN#");
    ASSERT_FALSE(request.empty());
    const sockaddr_in signed_in_from = f.server->last_from;
    f.server->reply("ANS#" + id_of(request) + "#1");
    ASSERT_TRUE(login.get());
    for (int i = 0; i < 2; ++i) {
        const std::string reminder = f.server->next("LOGINSERVER#");
        ASSERT_FALSE(reminder.empty());
        EXPECT_EQ(reminder, "LOGINSERVER#" + id_of(reminder) + "#a@x#m1");
        EXPECT_EQ(f.server->last_from.sin_port, signed_in_from.sin_port);
        // Answered or not, the client goes on.
        if (i == 0)
            f.server->reply("ANS#" + id_of(reminder) + "#1");
    }
}
