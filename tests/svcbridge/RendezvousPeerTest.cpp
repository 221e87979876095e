// The test peer's rendezvous spoken to datagram by datagram: sign-in checked against the account, a punch
// asked twice starts one link, relayed texts, sign-out that only the signed-in endpoint can make, and friends
// listed online only while their client is signed in and fresh.

#include "PeerFixture.h"
#include "svcbridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// The friend-list reply (command 23) that account gets: its payload names the account in 50 bytes.
std::string friend_list(const std::string& account)
{
    std::string payload(50, '\0');
    payload.replace(0, account.size(), account);
    return peer().state().answer(23, payload);
}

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

TEST(RendezvousPeer, AFriendIsOnlineOnlyWhileItsClientIsSignedInAndFresh)
{
    testpeers::CallServerState& state = peer().state();
    for (const char* email : {"on-a@x", "on-b@x"}) {
        testpeers::Account account;
        account.email = email;
        account.nickname = "N";
        state.add_account(account);
    }
    state.make_friends("on-a@x", "on-b@x");
    const std::string offline = "1#on-b@x,,N,default.png,,,,,0,#";
    const std::string online_prefix = "1#on-b@x,raw-b,N,";

    // Registered (command 34) is not online: nobody runs that machine yet.
    state.add_machine("on-b@x", {"raw-b", "127.0.0.9", "nk-b"});
    EXPECT_EQ(friend_list("on-a@x"), offline);

    Raw b;
    b.send("LOGIN#20#on-b@x#raw-b");
    ASSERT_EQ(b.next(), "ANS#20#1");
    EXPECT_EQ(friend_list("on-a@x").rfind(online_prefix, 0), 0u) << friend_list("on-a@x");

    // A client that stopped reminding the server goes offline once its window has passed; its next reminder
    // brings it back.
    state.set_fresh_window(std::chrono::milliseconds(0));
    b.send("LOGINSERVER#21#on-b@x#raw-b");
    ASSERT_EQ(b.next(), "ANS#21#1");
    EXPECT_EQ(friend_list("on-a@x"), offline);
    state.set_fresh_window(std::chrono::minutes(5));
    b.send("LOGINSERVER#22#on-b@x#raw-b");
    ASSERT_EQ(b.next(), "ANS#22#1");
    EXPECT_TRUE(state.is_online("on-b@x", "raw-b"));

    // Signed out, the machine leaves the list and the friend is offline.
    b.send("LOGOUT#23#raw-b#0");
    ASSERT_EQ(b.next(), "ANS#23#1");
    EXPECT_EQ(friend_list("on-a@x"), offline);

    // A test may still put a friend online on purpose, with no client at all.
    state.add_machine("on-b@x", {"seeded-b", "127.0.0.8", "nk-s", true});
    EXPECT_EQ(friend_list("on-a@x").rfind("1#on-b@x,seeded-b,N,", 0), 0u) << friend_list("on-a@x");
    EXPECT_TRUE(state.set_online("on-b@x", "seeded-b", false));
    EXPECT_EQ(friend_list("on-a@x"), offline);
}

TEST(RendezvousPeer, AShareIsStampedWithTheTimeItWasMade)
{
    testpeers::CallServerState& state = peer().state();
    testpeers::Account account;
    account.email = "stamp@x";
    state.add_account(account);
    const std::string before = testpeers::now_text();
    // Command 69: id at 0, path at 45, owner at 330.
    std::string share(916, '\0');
    share.replace(0, 6, "stamp1");
    share.replace(45, 4, "/tmp");
    share.replace(330, 7, "stamp@x");
    ASSERT_EQ(state.answer(69, share), "1#");
    const std::string after = testpeers::now_text();

    std::string ask(56, '\0');
    ask.replace(0, 7, "stamp@x");
    ask[52] = 1; // the account's own shares
    const std::string listing = state.answer(72, ask);
    const std::string head = "1#stamp1,/tmp,,stamp@x,,,";
    ASSERT_EQ(listing.rfind(head, 0), 0u) << listing;
    const std::string stamp = listing.substr(head.size(), before.size());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

} // namespace

// The batch of accounts a client met on its local network: the server answers one status character per account,
// in order, "1" for each it made a friend of the sender now, and the friend list then lists them.
TEST(RendezvousPeer, ABatchMakesTheKnownAccountsFriendsAndAnswersOneCharacterEach)
{
    testpeers::CallServerState& state = peer().state();
    for (const char* email : {"lan-a@x", "lan-b@x", "lan-c@x", "lan-d@x"}) {
        testpeers::Account account;
        account.email = email;
        account.nickname = "N";
        state.add_account(account);
    }
    state.make_friends("lan-a@x", "lan-c@x");
    std::vector<char> reply(65535, '\0');
    int length = 0;
    // Known and new, unknown, the sender itself, a friend already, known and new.
    user_add_batch_friends("lan-a@x", "lan-b@x,nobody@x,lan-a@x,lan-c@x,LAN-D@x", "", reply.data(), &length);
    EXPECT_EQ(std::string(reply.data()), "10001");
    EXPECT_TRUE(state.are_friends("lan-a@x", "lan-b@x"));
    EXPECT_TRUE(state.are_friends("lan-d@x", "lan-a@x"));
    EXPECT_FALSE(state.are_friends("lan-a@x", "nobody@x"));
    const std::string list = friend_list("lan-a@x");
    for (const char* listed : {"lan-b@x", "lan-c@x", "lan-d@x"})
        EXPECT_NE(list.find(std::string("#") + listed + ","), std::string::npos) << list;
}
