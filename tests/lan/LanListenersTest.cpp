/*
 * Drives the LAN side of ClientAction with real UDP datagrams on 127.0.0.1. The fixture starts an
 * engine whose ports, clock, interfaces and callbacks it supplies; a presence datagram sent from
 * its peer socket ends in the friend data of net and in an answer back to that socket, while a
 * text datagram ends in the dispatch callback. Those callbacks run on the engine's threads, so
 * what they record is shared under one mutex. start() must come before sending, since the ports
 * are known only once the listeners are bound. The remaining tests check static address rules, a
 * port already in use and the settings read from the environment.
 */
#include "archive/ArchiveFiles.h"
#include "peer/ClientAction.h"
#include "core/network/ManageNetObj.h"
#include "../support/WaitUntil.h"
#include "../support/QuietServices.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// A presence record; its IP text names the address the test sends from unless told otherwise.
std::string record_archive(const std::string& account, const std::string& nickname = {},
                           const std::string& ip = "127.0.0.1")
{
    UserInformation_Model record;
    record.set_account(account);
    record.set_state(1);
    record.set_ip(ip);
    // Without a nickname the setter is not called at all, so the record keeps whatever a fresh one
    // holds.
    if (!nickname.empty())
        record.set_nickname(nickname);
    std::ostringstream stream;
    ArchiveOut archive(stream);
    const UserInformation_Model& r = record;
    archive << r;
    return stream.str();
}

// A UDP socket on 127.0.0.1 with a free port, receiving with a time limit.
class Udp {
public:
    Udp()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0 from the zero initialisation, which makes bind choose a free one, so
        // tests do not depend on a fixed port being unused.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // getsockname overwrites the address with the one really bound; only then does it hold the
        // chosen port, in network byte order, hence ntohs.
        socklen_t length = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // Without a limit a missing answer would leave recv blocked and hang the test run instead
        // of failing one check.
        timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Udp() { ::close(fd_); }
    int port() const { return port_; }
    void send_to(int port, const std::string& text)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram within 5 s; empty when none came. dont_wait: only what is already there.
    std::string receive(bool dont_wait = false)
    {
        char buffer[4096];
        // MSG_DONTWAIT makes recv return at once with -1 when nothing is queued. That, a timeout,
        // an error and a zero-length datagram all come back as the empty string, so callers cannot
        // tell them apart.
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, dont_wait ? MSG_DONTWAIT : 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

class LanListeners : public ::testing::Test {
protected:
    LanListeners()
        : net(quiet_services())
    {
        UserInformation_Model own;
        own.set_account("me@example.com");
        own.set_state(1);
        net.set_my_user_info(own);
        net.set_signed_in(true);
    }

    // The engine's threads call back into the members below: they end before those members go.
    ~LanListeners() override { engine.reset(); }

    // Builds the engine and returns only when both listeners are bound. It returns void because
    // ASSERT_TRUE can be used only in a function that does.
    void start()
    {
        LanSetup lan;
        lan.presence_address = "127.0.0.1";
        // Port 0 lets the system choose for both listeners; presence_port() and message_port()
        // give the real numbers afterwards.
        lan.presence_port = 0;
        lan.message_port = 0;
        // The peer socket sends the presence datagrams and also owns the port that answers go to,
        // so peer.receive() sees them.
        lan.answer_port = peer.port();
        // Returns at once, so no test spends time in this wait.
        lan.friend_wait = [] {};
        // Called from the engine's threads, hence the lock; traced() searches these lines under
        // the same mutex.
        lan.trace = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            traces.push_back(line);
        };
        lan.interfaces = [] {
            NetworkInterfaceInfo lo;
            lo.name = "lo";
            lo.up = true;
            lo.loopback = true;
            lo.ipv4.push_back({"127.0.0.1", "255.0.0.0", ""});
            return std::vector<NetworkInterfaceInfo>{lo};
        };
        // The engine reads the test's counter as its clock, so a test gets past the answer
        // interval by adding to now instead of waiting.
        lan.now_seconds = [this] { return now.load(); };
        // Text and thread id are added under one lock, so threads[i] is the thread that delivered
        // dispatched[i].
        lan.dispatch = [this](const std::string& text, bool) {
            std::lock_guard<std::mutex> lock(mutex);
            dispatched.push_back(text);
            threads.push_back(std::this_thread::get_id());
        };
        engine = std::make_unique<ClientAction>(&net, nullptr, lan);
        engine->set_trace([](const std::string&) {});
        // A port of 0 means not bound yet. A datagram sent before this point would have no
        // listener to reach, and UDP would not send it again.
        ASSERT_TRUE(wait_until([this] { return engine->presence_port() != 0 && engine->message_port() != 0; },
            std::chrono::seconds(5), WaitEvents::skip));
    }

    // Copies the accounts in list order under the friend list lock, because the presence listener
    // may add entries meanwhile.
    std::vector<std::string> lan_accounts()
    {
        std::vector<std::string> out;
        net.lock_friend_list();
        for (const UserInformation_Model& r : net.lan_user_list())
            out.push_back(r.account());
        net.unlock_friend_list();
        return out;
    }

    std::size_t dispatched_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return dispatched.size();
    }

    ManageNetObj net;
    Udp peer;
    // Atomic because the test advances it while the engine's threads read it.
    std::atomic<std::int64_t> now{1000};
    // Members are destroyed in reverse order, so the mutex and vectors below would go before the
    // engine if the destructor did not reset it first. The engine also keeps a pointer to net,
    // which is declared above it.
    std::unique_ptr<ClientAction> engine;
    std::mutex mutex;
    std::vector<std::string> dispatched;
    std::vector<std::thread::id> threads;
    std::vector<std::string> traces;
    // Matches part of a line among those gathered since the test began. Nothing clears them, so a
    // wait on a text works only for its first appearance.
    bool traced(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(traces.begin(), traces.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
};

} // namespace

TEST_F(LanListeners, NewAccountIsListedAndAnsweredOnceWithTheOwnRecord)
{
    start();
    peer.send_to(engine->presence_port(), record_archive("bob@example.com", "Bob"));
    const std::string answer = peer.receive();
    UserInformation_Model answered;
    ASSERT_TRUE(read_archive_text(answer, [&](ArchiveIn& ar) { ar >> answered; })) << answer;
    EXPECT_EQ(answered.account(), "me@example.com");
    EXPECT_EQ(answer.find('\n'), std::string::npos) << "no line break, no NUL";
    EXPECT_EQ(answer.find('\0'), std::string::npos);
    // Checked without a further wait: this relies on the record being listed before its answer is
    // sent.
    ASSERT_EQ(lan_accounts(), std::vector<std::string>{"bob@example.com"});

    // The same account again with other fields, the own account, and garbage: nothing. Then a new account,
    // whose answer proves the ones before it were handled.
    peer.send_to(engine->presence_port(), record_archive("bob@example.com", "Other"));
    peer.send_to(engine->presence_port(), record_archive("me@example.com"));
    // Starts with the header a real record carries, so reading it fails in what follows and not at
    // the first word.
    peer.send_to(engine->presence_port(), "22 serialization::archive 10 garbage");
    peer.send_to(engine->presence_port(), std::string(1025, 'x'));
    // An address is answered at most once a minute.
    now += ClientAction::kAnswerSeconds;
    peer.send_to(engine->presence_port(), record_archive("carol@example.com"));
    EXPECT_FALSE(peer.receive().empty());
    EXPECT_EQ(peer.receive(true), "") << "only carol was answered";
    EXPECT_EQ(lan_accounts(), (std::vector<std::string>{"bob@example.com", "carol@example.com"}));
    net.lock_friend_list();
    // The list keeps its order of arrival, so the front is still bob's entry; the second datagram
    // named him "Other" and must have left it alone.
    EXPECT_EQ(net.lan_user_list().front().nickname(), "Bob") << "a listed record is never replaced";
    net.unlock_friend_list();
}

TEST_F(LanListeners, NothingIsListedWhileNobodyIsSignedIn)
{
    // Set before start(), so the listener does not see a signed-in state at any time.
    net.set_signed_in(false);
    start();
    peer.send_to(engine->presence_port(), record_archive("bob@example.com"));
    // The text listener handles its datagrams after the presence one was read; wait for the presence
    // listener by destroying the engine, which joins it.
    engine.reset();
    EXPECT_TRUE(lan_accounts().empty());
    // Looking once without waiting is enough here, since the engine's threads have ended and
    // cannot send a late answer.
    EXPECT_EQ(peer.receive(true), "");
}

TEST_F(LanListeners, TextDatagramsReachTheDispatcherInOrderOnTheListenerThread)
{
    start();
    Udp sender;
    sender.send_to(engine->message_port(), "sock#5,hello");
    sender.send_to(engine->message_port(), std::string(1025, 'a'));  // no NUL: read as 1025 bytes, no further
    sender.send_to(engine->message_port(), std::string(1500, 'b'));  // more than a datagram holds: cut
    // The explicit length 5 keeps the NUL and "cd" in the datagram; built from the literal alone,
    // the string would already end at "ab".
    sender.send_to(engine->message_port(), std::string("ab\0cd", 5)); // text ends at the NUL
    // Four datagrams must give exactly four texts: the 1500-byte one arrives as its first 1025
    // bytes, and the other 475 do not turn up as a fifth.
    ASSERT_TRUE(wait_until([this] { return dispatched_count() == 4; }, std::chrono::seconds(5), WaitEvents::skip));
    // Held while the vectors are read. dispatched_count() takes the same non-recursive mutex, so
    // it must not be called from here on.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(dispatched[0], "sock#5,hello");
    EXPECT_EQ(dispatched[1], std::string(1025, 'a'));
    EXPECT_EQ(dispatched[2], std::string(1025, 'b'));
    EXPECT_EQ(dispatched[3], "ab");
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[3]);
}

TEST(LanAddresses, OnlyLoopbackSourcesMayReachTheTextListener)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true}, {"127.255.0.3", true}, {"10.0.0.1", false},
        {"192.168.1.127", false}, {"128.0.0.1", false}, {"", false}, {"not an address", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientAction::is_loopback_source(c.first), c.second) << c.first;
}

TEST(LanAddresses, UnusableBroadcastAddressesGiveTheLimitedBroadcast)
{
    EXPECT_EQ(ClientAction::broadcast_or_default(""), "255.255.255.255");
    EXPECT_EQ(ClientAction::broadcast_or_default("0.0.0.0"), "255.255.255.255");
    EXPECT_EQ(ClientAction::broadcast_or_default("1.2"), "255.255.255.255");
    EXPECT_EQ(ClientAction::broadcast_or_default("10.77.0.255"), "10.77.0.255");
}

TEST(LanAddresses, TakenPortsEndOnlyThatListener)
{
    ManageNetObj net(quiet_services());
    Udp taken;
    LanSetup lan;
    lan.presence_address = "127.0.0.1";
    lan.presence_port = 0;
    lan.message_port = taken.port(); // taken by the test's socket
    lan.friend_wait = [] {};
    lan.dispatch = [](const std::string&, bool) {};
    // The trace callback holds references to the mutex and the lines, so both are declared before
    // the engine and outlive it.
    std::mutex mutex;
    std::vector<std::string> lines;
    lan.trace = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    };
    ClientAction engine(&net, nullptr, lan);
    ASSERT_TRUE(wait_until([&] { return engine.presence_port() != 0; }, std::chrono::seconds(5), WaitEvents::skip))
        << "the presence listener still runs";
    // The port reads 0 before a bind as well as after a failed one, so this alone proves little;
    // the trace line awaited below shows that the bind was tried.
    EXPECT_EQ(engine.message_port(), 0);
    // std::find compares whole lines, so the wording and the port number must match exactly; for
    // port 40000 the line is "端口40000已经被暂用".
    const std::string taken_line = "端口" + std::to_string(taken.port()) + "已经被暂用";
    EXPECT_TRUE(wait_until(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return std::find(lines.begin(), lines.end(), taken_line) != lines.end();
        },
        std::chrono::seconds(5), WaitEvents::skip));
}

TEST_F(LanListeners, TheSignInBroadcastCarriesTheOwnRecordToEveryTarget)
{
    start();
    // Rebuilt with a broadcast target: the test's own socket stands for the network's broadcast address.
    LanSetup lan = LanSetup::none();
    // A target is only an address. The port comes from answer_port, which is why the datagram
    // lands on the peer socket.
    lan.broadcast_targets = {"127.0.0.1"};
    lan.answer_port = peer.port();
    ClientAction sender(&net, nullptr, lan);
    sender.start_lan_broadcast();
    const std::string text = peer.receive();
    UserInformation_Model record;
    ASSERT_TRUE(read_archive_text(text, [&](ArchiveIn& ar) { ar >> record; })) << text;
    EXPECT_EQ(record.account(), "me@example.com");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("22 serialization::archive 10 ", 0), 0u);
}

TEST(LanEnvironment, OnlyALoopbackBindMovesTheListenersAndTheTextListenerStaysOnLoopback)
{
    const char* old_bind = std::getenv("VARBOLINTE_BIND");
    const char* old_broadcast = std::getenv("VARBOLINTE_BROADCAST");
    // Copied before the first setenv, which may invalidate what getenv returned. Later the old
    // pointers are only compared with null, to tell an unset variable from an empty one.
    const std::string saved_bind = old_bind ? old_bind : "";
    const std::string saved_broadcast = old_broadcast ? old_broadcast : "";
    struct Case {
        const char* bind;
        const char* presence;
        const char* message;
    } cases[] = {
        {"127.0.0.5", "127.0.0.5", "127.0.0.5"},
        {"10.1.2.3", "", "127.0.0.1"}, // a unicast bind would hear no broadcasts
        {nullptr, "", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        if (c.bind != nullptr)
            setenv("VARBOLINTE_BIND", c.bind, 1);
        else
            unsetenv("VARBOLINTE_BIND");
        // The double comma holds an empty piece, which must be dropped: two targets are expected,
        // not three.
        setenv("VARBOLINTE_BROADCAST", "127.0.0.2,,127.0.0.3", 1);
        const LanSetup lan = LanSetup::from_environment();
        EXPECT_EQ(lan.presence_address, c.presence) << (c.bind ? c.bind : "unset");
        EXPECT_EQ(lan.message_address, c.message) << (c.bind ? c.bind : "unset");
        EXPECT_EQ(lan.send_address, c.bind ? c.bind : "");
        EXPECT_EQ(lan.broadcast_targets, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
        EXPECT_EQ(lan.presence_port, 11434);
        EXPECT_EQ(lan.message_port, 10434);
    }
    // Puts the environment back for later tests in this process. The loop uses EXPECT and not
    // ASSERT, so a failed case still gets here.
    if (old_bind != nullptr)
        setenv("VARBOLINTE_BIND", saved_bind.c_str(), 1);
    else
        unsetenv("VARBOLINTE_BIND");
    if (old_broadcast != nullptr)
        setenv("VARBOLINTE_BROADCAST", saved_broadcast.c_str(), 1);
    else
        unsetenv("VARBOLINTE_BROADCAST");
}

// Anyone can send a presence datagram naming anyone: a record counts only from its own address on a network of
// this machine, the list is bounded, and one address is answered at most once a minute.
TEST_F(LanListeners, RecordsCountOnlyFromTheirOwnAddressTheListIsBoundedAndAnswersAreRationed)
{
    start();
    // Naming another address than the datagram's source: not listed, not answered.
    peer.send_to(engine->presence_port(), record_archive("spoof@example.com", {}, "10.1.2.3"));
    // A refused record brings no answer to wait for, so the trace line is the sign that it has
    // been handled.
    ASSERT_TRUE(wait_until([this] { return traced("来源不符"); }, std::chrono::seconds(5), WaitEvents::skip));
    // The IP text may hold several addresses separated by '|', and one match is enough. The clock
    // has not moved since the refused record, so this answer also shows that a refusal does not
    // use up the address's turn.
    peer.send_to(engine->presence_port(), record_archive("first@example.com", {}, "10.1.2.3|127.0.0.1"));
    EXPECT_FALSE(peer.receive().empty()) << "first is answered";
    EXPECT_EQ(lan_accounts(), std::vector<std::string>{"first@example.com"});

    // Within the minute another account from the same address is listed but not answered; at the minute it is.
    now += ClientAction::kAnswerSeconds - 1;
    peer.send_to(engine->presence_port(), record_archive("second@example.com"));
    ASSERT_TRUE(wait_until([this] { return lan_accounts().size() == 2; }, std::chrono::seconds(5), WaitEvents::skip));
    EXPECT_EQ(peer.receive(true), "");
    now += 1;
    peer.send_to(engine->presence_port(), record_archive("third@example.com"));
    EXPECT_FALSE(peer.receive().empty());
    EXPECT_EQ(peer.receive(true), "") << "second was not answered";

    // The list's bound: one more fits, the next does not.
    net.lock_friend_list();
    // Fills the list directly up to one below the bound, leaving a single place. With three
    // accounts listed the first filler is "filler3", and the growing size keeps the names
    // distinct.
    while (net.lan_user_list().size() < ClientAction::kMaxLanUsers - 1) {
        UserInformation_Model filler;
        filler.set_account("filler" + std::to_string(net.lan_user_list().size()));
        net.lan_user_list().push_back(filler);
    }
    net.unlock_friend_list();
    now += ClientAction::kAnswerSeconds;
    peer.send_to(engine->presence_port(), record_archive("last@example.com"));
    EXPECT_FALSE(peer.receive().empty());
    // Moves past the interval again, so the missing answer below can only come from the full list
    // and not from the rationing.
    now += ClientAction::kAnswerSeconds;
    peer.send_to(engine->presence_port(), record_archive("over@example.com"));
    ASSERT_TRUE(wait_until([this] { return traced("局域网用户列表已满"); }, std::chrono::seconds(5), WaitEvents::skip));
    EXPECT_EQ(peer.receive(true), "") << "not listed, not answered";
    const std::vector<std::string> accounts = lan_accounts();
    EXPECT_EQ(accounts.size(), ClientAction::kMaxLanUsers);
    EXPECT_EQ(accounts.back(), "last@example.com");
}

TEST(LanPresence, ASourceCountsOnlyWhenTheRecordNamesItAndItIsOnALocalNetwork)
{
    NetworkInterfaceInfo eth;
    eth.ipv4.push_back({"192.168.1.10", "255.255.255.0", "192.168.1.255"});
    eth.ipv4.push_back({"10.0.0.5", "", ""}); // no netmask: no network to compare with
    const std::vector<NetworkInterfaceInfo> interfaces{eth};
    struct Case {
        const char* what;
        std::string from, ip;
        bool ok;
    } cases[] = {
        {"its own piece on our network", "192.168.1.20", "192.168.1.20", true},
        {"one of several pieces", "192.168.1.20", "8.8.8.8|192.168.1.20", true},
        {"a piece it does not name", "192.168.1.21", "192.168.1.20", false},
        {"named, but on another network", "192.168.2.20", "192.168.2.20", false},
        {"a network without a mask", "10.0.0.6", "10.0.0.6", false},
        {"no IP text", "192.168.1.20", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientAction::presence_source_ok(c.from, c.ip, interfaces), c.ok) << c.what;
}
