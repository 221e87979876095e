// Two friends signed in from two processes against the test peers: relayed peer messages and group notices at
// the other's text-message listener, a punched UDT link carrying the greeting and 1025-byte blocks, sign-out
// seen by the friend and a second sign-in; offline files up and down byte for byte.

#include "CClientUdpHoles.h"
#include "CallServerPeer.h"
#include "UdtIo.h"
#include "svcbridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Plays alice in this process and bob in a spawned child, which takes command lines on its input
// and prints what it did or heard as output lines. pair() sets up the peers, accounts and
// environment once for both tests, so each test calls it before any client call. Child and
// Listener wait for a line or datagram by prefix and drop whatever came before the match, so the
// waits on one of them must follow the order in which its events arrive.
extern char** environ;

namespace {

constexpr int kBlock = 1025;
constexpr int kWaitMs = 10000;
const std::string kAlice = "alice@pair.test";
const std::string kBob = "bob@pair.test";
const std::string kAliceId = "@C++3381|A11CEalicepairtest0";
const std::string kBobId = "@C++3381|B0Bbobpairtest0";

// The other client: a child process driven by lines on its standard input.
class Child {
public:
    // Leaves pid_ at -1 when the pipes or the spawn fail, so running() has to be checked before
    // the first command.
    Child(const std::string& bind_address, const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Without these two closes the child would hold the parent's ends too, and closing to_
        // would not bring its input to an end.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> env_text;
        // This process already carries alice's VARBOLINTE_BIND from pair(). The entry is left out
        // (16 characters with the equals sign) so that bob's is the only one; VARBOLINTE_SERVER
        // passes through and leads both clients to the same peers.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "VARBOLINTE_BIND=", 16) != 0)
                env_text.push_back(*e);
        env_text.push_back("VARBOLINTE_BIND=" + bind_address);
        // The pointers are taken only once env_text is complete, since a later push_back could
        // move the strings they point into.
        std::vector<char*> env;
        for (std::string& e : env_text)
            env.push_back(&e[0]);
        env.push_back(nullptr);
        std::vector<std::string> argv_text{VL_PROGRAM_DIR "/svcbridge_peer_client"};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // posix_spawn reports failure through its return value and may leave pid_ unspecified, so
        // it is put back to -1 for running() and the destructor.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // While this process held the write end, read() could not report end of file after the
        // child's exit.
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    // Closes the child's input, ends it and reaps it. from_ is closed last, so that output written
    // on the way out does not hit a closed pipe. The kill is harmless after "quit": an exited
    // child keeps its pid until waitpid.
    ~Child()
    {
        if (to_ >= 0)
            close(to_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0)
            close(from_);
    }
    // ASSERT_EQ leaves only this function; after a failed write the calling test goes on, with the
    // failure recorded.
    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The first line from now on that starts with prefix; "" when none comes in time.
    std::string wait_for(const std::string& prefix)
    {
        // One deadline covers the whole call, so a stream of other lines cannot prolong the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            std::string::size_type end;
            // Buffered lines come before the poll, because one read may have brought several. With
            // "paired a\nserved b\nhea" in the buffer, waiting for "served " drops the first line
            // for good, returns the second and leaves "hea" for the next call.
            while ((end = buffer_.find('\n')) != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{from_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::string();
            char chunk[4096];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            // End of file means the child is gone; give up now instead of waiting for the
            // deadline.
            if (n <= 0)
                return std::string();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

// This process's text-message listener.
class Listener {
public:
    explicit Listener(const std::string& address)
    {
        udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // The port is fixed, so only one socket at a time can hold it on this address; bound()
        // tells whether this one got it.
        a.sin_port = htons(10434);
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        bound_ = bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Listener() { close(udp_); }
    bool bound() const { return bound_; }
    std::string wait_for(const std::string& prefix)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{udp_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::string();
            char text[kBlock] = {};
            // Each pass takes one whole datagram and drops it if the prefix differs. A text beyond
            // 1024 bytes would be cut.
            const ssize_t n = recv(udp_, text, kBlock - 1, 0);
            if (n > 0 && std::string(text, static_cast<std::size_t>(n)).compare(0, prefix.size(), prefix) == 0)
                return std::string(text, static_cast<std::size_t>(n));
        }
    }

private:
    int udp_ = -1;
    bool bound_ = false;
};

// peer stays null when no loopback address could be had; the tests assert on it before using the
// rest.
struct Pair {
    std::unique_ptr<testpeers::CallServerPeer> peer;
    std::string alice_address, bob_address;
    int group = 0;
};

// The test peers with the two friends, and this process set up as alice's client.
Pair& pair()
{
    // Built on the first call and kept until the process ends, so both tests share the accounts,
    // the friendship and the server's state.
    static Pair p = [] {
        Pair made;
        made.peer = testpeers::CallServerPeer::start_on_free_loopback();
        if (!made.peer)
            return made;
        const std::string base = made.peer->address().substr(0, made.peer->address().rfind('.') + 1);
        made.alice_address = base + "2";
        made.bob_address = base + "3";
        testpeers::CallServerState& state = made.peer->state();
        for (const auto& who : {std::make_pair(kAlice, "pa"), std::make_pair(kBob, "pb")}) {
            testpeers::Account a;
            a.email = who.first;
            a.password_md5 = who.second;
            state.add_account(a);
        }
        state.make_friends(kAlice, kBob);
        made.group = state.add_group("Pair", kAlice, {kBob});
        setenv("VARBOLINTE_SERVER", made.peer->address().c_str(), 1);
        setenv("VARBOLINTE_BIND", made.alice_address.c_str(), 1);
        return made;
    }();
    return p;
}

// The bytes start as zeros, so a reply that was never written reads as an empty string.
std::unique_ptr<char[]> buffer()
{
    return std::unique_ptr<char[]>(new char[65535]());
}

// Signs alice in through both login steps; the codes of the two steps.
std::pair<int, int> sign_in_alice()
{
    char email[1025] = {};
    std::strncpy(email, kAlice.c_str(), 1024);
    auto a = buffer(), b = buffer(), c = buffer(), d = buffer();
    int la = 0, lb = 0, lc = 0, ld = 0;
    const int one = Client_UserLogin_Integrate_step1(email, "pa", "127.0.0.1", a.get(), &la, b.get(), &lb);
    // Takes the buffers and lengths that step 1 filled, so the two calls cannot change places.
    const int two = Client_UserLogin_Integrate_step2(email, kAliceId.c_str(), a.get(), &la, b.get(), &lb, c.get(),
                                                     &lc, d.get(), &ld);
    return {one, two};
}

// The reply is "1#" alone when the account has no machine signed in; otherwise the records follow,
// each test here expecting the machine id at the start of the first.
std::string machines_of(const std::string& email)
{
    auto reply = buffer();
    int len = 0;
    Client_SelectUserMac(email.c_str(), reply.get(), &len, 0);
    return reply.get();
}

TEST(TwoClients, FriendsExchangeMessagesAndALinkThenOneSignsOutAndInAgain)
{
    Pair& p = pair();
    ASSERT_TRUE(p.peer);
    // Bound before anyone signs in, since a datagram sent to an unbound port is lost.
    Listener alice(p.alice_address);
    ASSERT_TRUE(alice.bound());
    Child bob(p.bob_address, {kBob, "pb", kBobId});
    ASSERT_TRUE(bob.running());
    ASSERT_EQ(bob.wait_for("ready"), "ready");
    bob.command("login");
    // Bob signs in first, so that he is there to hear of alice's sign-in.
    ASSERT_EQ(bob.wait_for("login "), "login 0 0");
    EXPECT_EQ(sign_in_alice(), std::make_pair(0, 0));
    // The friend hears of the sign-in.
    EXPECT_EQ(bob.wait_for("heard login#"), "heard login#" + kAlice + "," + kAliceId);

    // Peer messages, both ways, arrive as datagrams at the other's listener.
    int outcome = -9;
    // outcome starts at -9, a value that shows whether the call wrote its result.
    Client_SendPeerEmailMsg(kBob.c_str(), "HaveNewFriends#", &outcome);
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(bob.wait_for("heard msg#"), "heard msg#HaveNewFriends#");
    bob.command("send " + kAlice + " MsgOfAddFriend,bob,alice,");
    EXPECT_EQ(bob.wait_for("sent "), "sent 1");
    EXPECT_EQ(alice.wait_for("msg#"), "msg#MsgOfAddFriend,bob,alice,");

    // A group notice reaches the other member.
    auto reply = buffer();
    int len = 0;
    Client_DeleteGroup(kAlice.c_str(), p.group, reply.get(), &len);
    EXPECT_EQ(bob.wait_for("heard deletegroup#"), "heard deletegroup#" + std::to_string(p.group) + "," + kAlice);

    // A punched link: the greeting announces it on bob's side, then 1025-byte blocks go both ways.
    const std::string list = machines_of(kBob);
    ASSERT_EQ(list.compare(0, 2 + kBobId.size(), "1#" + kBobId), 0) << list;
    // Cuts out the first record: in "1#abc#" the next # is at 5, and 5 - 2 = 3 characters from
    // position 2 give "abc".
    const std::string record = list.substr(2, list.find('#', 2) - 2);
    int socket = -1;
    // Here nonzero means success, unlike the neighbouring calls that return 0 for it.
    ASSERT_NE(Client_UserNetHoles(record.c_str(), "1000", &socket), 0);
    EXPECT_EQ(bob.wait_for("heard sock#").compare(0, 11, "heard sock#"), 0);
    // The answering side knows who called as the server knows the caller's sign-in, and takes the socket once.
    EXPECT_EQ(bob.wait_for("paired "), "paired " + kAlice + " " + kAliceId + " again 0");
    char block[kBlock] = {};
    int received = 0;
    // The greeting is the first block on the link and has to be read before the echo of our own
    // block.
    ASSERT_EQ(ClientRecv(socket, block, kBlock, &received), 0);
    EXPECT_STREQ(block, "duvrekok");
    char mine[kBlock] = {};
    // Only 1024 bytes are filled, so the last stays zero and std::string(mine) below ends inside
    // the block. The ten characters copied over the start bring no terminator.
    std::memset(mine, 'z', kBlock - 1);
    std::memcpy(mine, "type 3000 ", 10);
    ASSERT_EQ(ClientSend(socket, mine, kBlock), 0);
    // The child sends the block back; all 1025 bytes are compared, the closing zero included.
    ASSERT_EQ(ClientRecv(socket, block, kBlock, &received), 0);
    EXPECT_EQ(std::memcmp(block, mine, kBlock), 0);
    const std::string served = bob.wait_for("served ");
    EXPECT_EQ(served, "served 1000 " + std::string(mine));
    EXPECT_EQ(ClientCloseSock(socket), 0);

    // Sign-out: the friend sees it, the machine leaves the list, and the account signs in again.
    bob.command("logout");
    ASSERT_EQ(bob.wait_for("logout"), "logout");
    EXPECT_EQ(alice.wait_for("logout#"), "logout#" + kBob + "," + kBobId);
    // Asked only after alice has heard the sign-out, so the list can no longer hold bob's machine.
    EXPECT_EQ(machines_of(kBob), "1#");
    int no_socket = -5;
    // The record from before the sign-out no longer leads to a link: the call returns 0 and leaves
    // the socket variable at -5.
    EXPECT_EQ(Client_UserNetHoles(record.c_str(), "1000", &no_socket), 0);
    EXPECT_EQ(no_socket, -5);
    bob.command("login");
    EXPECT_EQ(bob.wait_for("login "), "login 0 0");
    EXPECT_EQ(alice.wait_for("login#"), "login#" + kBob + "," + kBobId);
    EXPECT_EQ(machines_of(kBob).compare(0, 2 + kBobId.size(), "1#" + kBobId), 0);
    bob.command("quit");
}

TEST(TwoClients, AnOfflineFileComesBackByteForByte)
{
    Pair& p = pair();
    ASSERT_TRUE(p.peer);
    ASSERT_EQ(sign_in_alice(), std::make_pair(0, 0));
    // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
    // 36, so blocks swapped or lost on the way show up. The length is no multiple of 1025 either.
    std::string bytes(200003, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    int socket = -1;
    ASSERT_EQ(Client_UploadOfflineFile(kAlice.c_str(), kBob.c_str(), "report.bin", static_cast<int>(bytes.size()), 0,
                                       0, &socket),
              0);
    ASSERT_EQ(ClientSend(socket, bytes.data(), static_cast<int>(bytes.size())), 0);
    // The file server says "1#" once the file is kept.
    char stored[8] = {};
    // Waiting for this answer also makes sure the file is stored before the download below asks
    // for it.
    EXPECT_EQ(dknet::recv_text(socket, stored, sizeof stored), 2);
    EXPECT_STREQ(stored, "1#");
    ClientCloseSock(socket);

    UDTSOCKET down = UDT::INVALID_SOCK;
    ASSERT_EQ(UDPHOLES::CClientUdpHoles::instance().ConnectToFileServer(down), 0);
    int down_socket = down;
    // The download runs on a socket the caller has connected; after a 0 the size and then the
    // content are read from it.
    ASSERT_EQ(Client_DownloadOfflineFile(nullptr, "report.bin", nullptr, &down_socket), 0);
    char size[8];
    ASSERT_TRUE(dknet::recv_exact(down, size, 8));
    std::uint64_t n = 0;
    // The size comes low byte first, so the loop starts at the top: 200003 arrives as 43 0D 03 and
    // zeros, and grows 03, 030D, 030D43. The cast keeps bytes from 0x80 up from being
    // sign-extended over the higher ones.
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(size[i]);
    ASSERT_EQ(n, bytes.size());
    std::string back(bytes.size(), '\0');
    ASSERT_TRUE(dknet::recv_exact(down, &back[0], static_cast<int>(back.size())));
    // Compared as a bool, so a mismatch does not print both 200003-byte strings.
    EXPECT_TRUE(back == bytes);
    ClientCloseSock(down_socket);

    // A name nobody uploaded is another reply: 3, the socket stays open.
    ASSERT_EQ(UDPHOLES::CClientUdpHoles::instance().ConnectToFileServer(down), 0);
    down_socket = down;
    EXPECT_EQ(Client_DownloadOfflineFile(nullptr, "missing.bin", nullptr, &down_socket), 3);
    EXPECT_EQ(ClientCloseSock(down_socket), 0);
}

} // namespace
