// Replies that never come, come cut or garbled, or come too long; the relay socket calls; the log files.

#include "CClientUdpHoles.h"
#include "myudt.h"
#include "PeerFixture.h"
#include "UdtIo.h"
#include "WaitUntil.h"
#include "svcbridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

using testpeers::Scripted;

namespace {

// The trailing parentheses zero the block, so a call that writes nothing leaves an empty string to
// compare. 65535 bytes hold 65534 characters and a terminator.
std::unique_ptr<char[]> reply_buffer()
{
    return std::unique_ptr<char[]>(new char[65535]());
}

// A file that is missing reads as an empty string, so the test fails at its check of the content,
// with the log shown, and not here.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs five exports against a cut, a garbled and a silent reply. Each export has its own failure
// code, and on failure the caller's length must stay as it was.
TEST(ListingFailures, AReplyBlockThatDoesNotArriveGivesTheCallsCode)
{
    // Held until the test's scope ends, since a silent server gives the call nothing to end on but
    // its time limit.
    const ShortCallTimeLimit short_limit;
    struct Case {
        const char* name;
        int command;
        std::function<int(char*, int*)> call;
        int code;
    } cases[] = {
        {"friend list", 24, [](char* b, int* l) { return SelectUserFriendList("a@x", 1, b, l); }, 5},
        {"comments", 73, [](char* b, int* l) { return Client_GetShareComments("a@x", "s", b, l, 0, 0, 0, 0); }, 1},
        {"shares", 72, [](char* b, int* l) { return Client_GetShares("a@x", b, l, 0); }, 3},
        {"store houses", 84, [](char* b, int* l) { return Client_SelectStoreHouse("a@x", b, l, 0); }, 3},
        {"share followers", 80, [](char* b, int* l) { return Client_GetShareFollower("a@x", "s", b, l); }, 3},
    };
    const Scripted treatments[] = {Scripted::cut(), Scripted::garbage(), Scripted::silent()};
    for (const Case& c : cases)
        for (const Scripted& t : treatments) {
            // Skips the silent treatment for commands 84 and 80, as 72 already covers code 3. That
            // leaves 13 of the 15 combinations.
            if (t.kind == Scripted::Silent && c.code == 3 && c.command != 72)
                continue; // one silent case per code keeps the test short
            SCOPED_TRACE(std::string(c.name) + " treatment " + std::to_string(t.kind));
            peer().script(c.command, t);
            auto reply = reply_buffer();
            // A value that no reply length can have, so the check after the call shows that
            // nothing was stored.
            int len = -9;
            EXPECT_EQ(c.call(reply.get(), &len), c.code);
            EXPECT_EQ(len, -9);
        }
}

TEST(ServerConnect, AServerThatMissesTheFirstHandshakeWindowStillGetsTheConnection)
{
    // A plain UDP socket on the server's port swallows the first socket's handshakes; when a second socket's
    // handshake comes, a UDT listener takes the port and answers it.
    sockaddr_in at{};
    // The port is left at 0, so bind takes a free one. getsockname then writes it back into at,
    // which the thread, the listener and the client all use.
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t at_len = sizeof at;
    ASSERT_EQ(::bind(udp, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    ASSERT_EQ(::getsockname(udp, reinterpret_cast<sockaddr*>(&at), &at_len), 0);
    dknet::ensure_started();
    // Made now but not bound: the port belongs to the plain socket until the thread closes it.
    const UDTSOCKET listener = UDT::socket(AF_INET, SOCK_STREAM, 0);
    // Written by the thread and read after join(), which orders the two accesses without a lock.
    bool second_seen = false;
    std::thread swallow([&] {
        // Bounds each receive to 20 seconds, so the thread ends and join() returns even if a
        // second handshake does not come.
        timeval wait{20, 0};
        ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // One socket repeats its handshake while it waits; keeping distinct ids counts sockets and
        // not packets.
        std::set<std::string> sockets;
        char packet[2048];
        while (sockets.size() < 2) {
            const ssize_t n = ::recv(udp, packet, sizeof packet, 0);
            if (n < 0)
                break;
            // The id lies at bytes 40 to 43, so a packet needs at least 44 bytes to contain it.
            if (n >= 44)
                sockets.insert(std::string(packet + 40, 4)); // the handshake's socket id
        }
        second_seen = sockets.size() == 2;
        ::close(udp);
        // Works only after the close above, because two sockets cannot hold the port in this way.
        if (UDT::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != UDT::ERROR)
            UDT::listen(listener, 1);
    });
    // The port goes in as decimal text in host order, while the address below stays in network
    // order.
    UDT_PTP::myudt channel(std::to_string(ntohs(at.sin_port)).c_str());
    const int connected = channel.UdtCliConnect(at.sin_addr.s_addr);
    // Must come before the listener is closed and second_seen is read, as the thread uses both.
    swallow.join();
    UDT::close(listener);
    EXPECT_TRUE(second_seen);
    EXPECT_EQ(connected, 0) << dknet::last_error_text();
}

// Covers four ways a reply reaches the caller. In three of them 65534 characters plus a terminator
// fill the 65535-byte buffer; the profile update stops at 254.
TEST(Replies, SeventyThousandBytesAreCutToTheCallersBuffer)
{
    const std::string big(70000, 'r');
    struct Case {
        const char* name;
        // The replies to queue, in order, by command. In the "appended" row six followers make two
        // requests, and each 40002-byte reply fits alone. Together, even without the first two
        // characters of each, they come to 80000 and are cut at 65534.
        std::vector<std::pair<int, Scripted>> scripts;
        std::function<int(char*, int*)> call;
        int kept;
    } cases[] = {
        {"plain", {{51, Scripted::reply(big)}}, [](char* b, int* l) { return Client_getuserinfo("a@x", b, l); },
         65534},
        {"block", {{72, Scripted::reply(big)}}, [](char* b, int* l) { return Client_GetShares("a@x", b, l, 0); },
         65534},
        {"appended", {{71, Scripted::reply(big.substr(0, 40002))}, {71, Scripted::reply(big.substr(0, 40002))}},
         [](char* b, int* l) { return Client_AddShareFollower("a@x", "s", "1,1#2,1#3,1#4,1#5,1#6,1", b, l); },
         65534},
        {"profile update", {{52, Scripted::reply(big)}},
         [](char* b, int* l) { return Client_updateuserinfo("a@x", "n", "m", "d", b, l); }, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer is shared between the cases, so a reply left over from one must not answer the
        // next.
        peer().clear();
        for (const auto& s : c.scripts)
            peer().script(s.first, s.second);
        auto reply = reply_buffer();
        int len = 0;
        EXPECT_EQ(c.call(reply.get(), &len), 0);
        EXPECT_EQ(len, c.kept);
        // Together with the length check this shows that the terminator sits right after the last
        // kept character and is not counted.
        EXPECT_EQ(std::strlen(reply.get()), static_cast<std::size_t>(c.kept));
    }
}

// Sends one byte more than the buffer's 65534 characters plus the dropped bytes allowed. The call
// still returns 0, so the empty text and the zero length are what tell the caller.
TEST(Replies, AReplyFarLongerThanTheBufferIsNoReply)
{
    // Up to a bound, what does not fit is read and dropped; beyond it the exchange fails rather than read on.
    peer().script(51, Scripted::reply(std::string(65534 + dknet::kMaxDropped + 1, 'r')));
    auto reply = reply_buffer();
    int len = -1;
    EXPECT_EQ(Client_getuserinfo("a@x", reply.get(), &len), 0);
    EXPECT_STREQ(reply.get(), "");
    EXPECT_EQ(len, 0);
}

// The same text goes through two receive paths: 72 is announced by a prelude, 39 is a plain
// request. Neither may return after the first piece.
TEST(Replies, RepliesThatArriveInPiecesAreGatheredWhole)
{
    const std::string text = "1#share-one,/p,1,o@x,,k,t,1,1,r,0,0#share-two,/q,2,o@x,,k,t,1,1,r,0,0#";
    struct Case {
        const char* name;
        int command;
        std::function<int(char*, int*)> call;
    } cases[] = {
        {"block", 72, [](char* b, int* l) { return Client_GetShares("a@x", b, l, 0); }},
        {"plain", 39, [](char* b, int* l) { return Client_GetUserMsg("a@x", b, l); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer().script(c.command, Scripted::trickle(text));
        auto reply = reply_buffer();
        int len = 0;
        EXPECT_EQ(c.call(reply.get(), &len), 0);
        EXPECT_EQ(std::string(reply.get()), text);
        EXPECT_EQ(len, static_cast<int>(text.size()));
    }
}

// The part that did arrive must not be handed out as if it were a whole reply. The two exports
// report this differently: 39 returns 0 with an empty text and length 0, while 72 returns 3 and
// leaves the length alone.
TEST(Replies, AReplyCutShortByASilentServerIsNoReply)
{
    const ShortCallTimeLimit short_limit;
    peer().script(39, Scripted::stall("1#messages that never finish"));
    auto reply = reply_buffer();
    int len = -1;
    EXPECT_EQ(Client_GetUserMsg("a@x", reply.get(), &len), 0);
    EXPECT_STREQ(reply.get(), "");
    EXPECT_EQ(len, 0);
    peer().script(72, Scripted::stall("1#a share that never finishes#"));
    // Reset because the call before stored 0, which would hide whether this one writes to it.
    len = -1;
    EXPECT_EQ(Client_GetShares("a@x", reply.get(), &len, 0), 3);
    EXPECT_EQ(len, -1);
}

TEST(Replies, AReplyTrickledPastTheCallsDeadlineIsNoReply)
{
    // The payload is 12002 bytes, so in fives it takes 2401 pieces. A limit that started afresh
    // with each receive would not stop such a reply.
    const ShortCallTimeLimit short_limit;
    // Five bytes every few milliseconds: each receive is quick, the whole reply (12 s at least) would take far
    // longer than the call's one deadline.
    peer().script(39, Scripted::trickle("1#" + std::string(12000, 'm')));
    auto reply = reply_buffer();
    int len = -1;
    EXPECT_EQ(Client_GetUserMsg("a@x", reply.get(), &len), 0);
    EXPECT_STREQ(reply.get(), "");
    EXPECT_EQ(len, 0);
}

// The offline file calls read very short answers, which must be gathered even when they arrive in
// single bytes.
TEST(OfflineFiles, RepliesThatArriveByteByByteAreReadWhole)
{
    peer().clear();
    // An upload reads two answers to command 57 on one connection, one to the head and one to the
    // file's details, so two are queued.
    peer().script(57, Scripted::trickle("OK"));
    peer().script(57, Scripted::trickle("OK"));
    int socket = -1;
    EXPECT_EQ(Client_UploadOfflineFile("a@x", "b@x", "split.bin", 0, 0, 0, &socket), 0);
    EXPECT_EQ(ClientCloseSock(socket), 0);
    peer().state().store_file("split.bin", "x");
    peer().script(64, Scripted::trickle("1#"));
    UDTSOCKET s = UDT::INVALID_SOCK;
    // The download call does not connect for itself; it takes a socket already connected to the
    // file server. Without one the rest of the test has no meaning, hence the assertion.
    ASSERT_EQ(UDPHOLES::CClientUdpHoles::instance().ConnectToFileServer(s), 0);
    socket = s;
    EXPECT_EQ(Client_DownloadOfflineFile(nullptr, "split.bin", nullptr, &socket), 0);
    EXPECT_EQ(ClientCloseSock(socket), 0);
}

// Makes 400 calls one after another. If ended handlers were not joined, their number would grow
// with the calls.
TEST(PeerThreads, HandlersThatEndAreJoined)
{
    peer().clear();
    auto reply = reply_buffer();
    for (int i = 0; i < 400; ++i) {
        int len = 0;
        ASSERT_EQ(Client_IsHaveEmail("nobody@x", reply.get(), &len), 0);
    }
    ASSERT_TRUE(peer().wait_idle());
    // Ended handlers are joined as the accept loop comes round; at most the last few wait for it.
    wait_until([] { return peer().handler_threads() <= 2; }, std::chrono::seconds(60), WaitEvents::skip);
    // The result of the wait is not used; this check repeats its condition and prints the count
    // when it fails.
    EXPECT_LE(peer().handler_threads(), 2u);
}

// Follows one script file through being read, changed and deleted, then checks the parser directly
// on good and bad texts.
TEST(PeerScript, StandingRulesFromAFileApplyByCommandAndAccount)
{
    // The process id keeps test programs that run at the same time from sharing a file.
    const std::string path = std::filesystem::temp_directory_path() / ("peer-script-" + std::to_string(getpid()));
    {
        // The temporary stream is destroyed at the end of the statement, so the text is flushed to
        // disk before the peer looks at it. The rule for the account stands before the one for
        // every account.
        std::ofstream(path) << "# comment\n51 a@x refuse 7\n51 * reply 1#any one\nLOGINSERVER * refuse 3\n";
    }
    peer().set_script_file(path);
    auto reply = reply_buffer();
    int len = 0;
    // The rule says a@x and the call says A@x, so the match must not depend on case. Refusal 7
    // arrives as "-7#".
    Client_getuserinfo("A@x", reply.get(), &len);
    EXPECT_STREQ(reply.get(), "-7#");
    Client_getuserinfo("b@x", reply.get(), &len);
    EXPECT_STREQ(reply.get(), "1#any one");
    // A changed file is read again; a rendezvous verb is scripted the same way.
    {
        // Opening the file truncates it, so both older rules for 51 are replaced by this one.
        std::ofstream(path) << "51 a@x cut\n";
    }
    len = -1;
    EXPECT_EQ(Client_getuserinfo("a@x", reply.get(), &len), 0);
    EXPECT_STREQ(reply.get(), "");
    // With the file gone its rules no longer apply, and the peer answers from its own accounts, in
    // a text that starts with "1#".
    std::filesystem::remove(path);
    Client_getuserinfo("a@x", reply.get(), &len);
    EXPECT_EQ(std::string(reply.get()).compare(0, 2, "1#"), 0) << reply.get();
    peer().set_script_file("");

    struct Case {
        const char* text;
        bool ok;
        // Counts rules, not lines: comments and blank lines add nothing, so a text made of these
        // alone is valid and gives 0.
        std::size_t rules;
    } cases[] = {
        {"50 bob@x delay 300\n23 * silent\n57 * garble\n39 * trickle 1#slow\n", true, 4},
        {"50 * refuse x\n", false, 0},
        {"50 * explode\n", false, 0},
        {"50\n", false, 0},
        {"\n   \n# only comments\n", true, 0},
    };
    for (const Case& c : cases) {
        std::vector<testpeers::ScriptRule> rules;
        std::string error;
        EXPECT_EQ(testpeers::parse_script(c.text, rules, &error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(rules.size(), c.rules) << c.text;
        else
            EXPECT_NE(error.find("line "), std::string::npos);
    }
}

// A second peer on the address of the running one cannot bind. The message must carry the system's
// own words, so it is compared with strerror and not with a fixed text.
TEST(PeerStart, APortThatIsTakenIsReportedWithTheSystemsReason)
{
    testpeers::CallServerPeer second(peer().address());
    std::string error;
    EXPECT_FALSE(second.start(&error));
    EXPECT_NE(error.find(std::strerror(EADDRINUSE)), std::string::npos) << error;
}

// "b@x,c@x," holds two names; the last comma must not add an empty third. One request carries the
// account and up to eight names of 50 bytes each: 50 + 8 * 50 = 450.
TEST(Replies, AFollowerListOfTwoThatEndsInASeparatorSendsBoth)
{
    peer().clear();
    peer().script(56, Scripted::reply("1#sent"));
    auto reply = reply_buffer();
    int len = -1;
    EXPECT_EQ(user_add_batch_friends("a@x", "b@x,c@x,", "", reply.get(), &len), 0);
    ASSERT_TRUE(peer().wait_idle());
    ASSERT_EQ(peer().received().size(), 1u);
    EXPECT_EQ(peer().received()[0].payload, std::string(Bytes(450).s(0, "a@x").s(50, "b@x").s(100, "c@x")));
    // The batch calls drop the leading "1#" of a reply, so "1#sent" gives four characters.
    EXPECT_STREQ(reply.get(), "sent");
    EXPECT_EQ(len, 4);
}

// "##" separates nothing but empty items. The call returns 0 with length 0, and the count on port
// 9013 shows that it did not even connect.
TEST(Replies, AnEmptyFollowerListSendsNothing)
{
    peer().clear();
    auto reply = reply_buffer();
    int len = -1;
    EXPECT_EQ(Client_AddStoreHouseSyncFolderFollower("a@x", "i", "p", "##", 0, reply.get(), &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(peer().connections(9013), 0);
}

TEST(RelaySockets, SendReceiveAndCloseOnAUdtSocket)
{
    peer().clear();
    dknet::ensure_started();
    // A loaded machine may let a handshake's window pass: what is tested is the socket calls, so it is tried again.
    const auto connected_socket = [] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9013);
        inet_pton(AF_INET, peer().address().c_str(), &a.sin_addr);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
            if (UDT::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != UDT::ERROR)
                return s;
            // A failed attempt gives its socket back, and the next one starts on a fresh socket.
            UDT::close(s);
        }
        return UDT::INVALID_SOCK;
    };
    const UDTSOCKET s = connected_socket();
    ASSERT_NE(s, UDT::INVALID_SOCK);
    // A whole message built by hand: the header for command 41, then a 50-byte account field. For
    // an account that does not exist the answer is "1#0".
    const std::string request = header(41, 1, 50) + std::string(Bytes(50).s(0, "nobody@x"));
    EXPECT_EQ(ClientSend(s, request.data(), static_cast<int>(request.size())), 0);
    char buffer[16] = {};
    int received = -1;
    EXPECT_EQ(ClientRecv(s, buffer, 3, &received), 0);
    EXPECT_EQ(received, 3);
    EXPECT_EQ(std::string(buffer, 3), "1#0");
    // The server closed after its reply: a receive that cannot be filled fails and says what it got.
    EXPECT_EQ(ClientRecv(s, buffer, 10, &received), 1);
    // Zero and not the 3 of the receive before: the count is written on failure too.
    EXPECT_EQ(received, 0);
    // libudt itself drops a broken socket a second or so later, so the closes are told on one still open.
    UDT::close(s);
    const UDTSOCKET t = connected_socket();
    ASSERT_NE(t, UDT::INVALID_SOCK);
    EXPECT_EQ(ClientCloseSock(t), 0);
    // The first close succeeds and the second reports 1, as does a send on the closed socket.
    EXPECT_EQ(ClientCloseSock(t), 1);
    EXPECT_EQ(ClientSend(t, "x", 1), 1);
}

// Gives each test an empty log folder of its own and a cleared peer.
class LoginLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("svcbridge-log-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        SetNetLogFolder(folder_.c_str());
        peer().clear();
    }
    void TearDown() override
    {
        // The peer and the log setting outlive a single test, so both are put back. The setting
        // changes before the folder it named is deleted.
        peer().refuse_hole_login(false);
        SetNetLogFolder("");
        std::filesystem::remove_all(folder_);
    }
    // Makes the second login step with buffers that are thrown away, except those a test wants to
    // inspect. The email is a writable array because the call takes it as one and lower-cases the
    // account it sends.
    int step2(char* friends, int* friends_len, char* info = nullptr)
    {
        char email[1025] = "a@x";
        auto own_info = reply_buffer(), messages = reply_buffer(), pending = reply_buffer();
        int il = 0, ml = 0, pl = 0;
        return Client_UserLogin_Integrate_step2(email, "mid", info ? info : own_info.get(), &il, friends, friends_len,
                                                messages.get(), &ml, pending.get(), &pl);
    }
    std::filesystem::path folder_;
};

// The account is registered, but the hole login that follows is refused, so the call returns 3 and
// the friends buffer is left with the registration's reply.
TEST_F(LoginLogs, ARefusedHoleLoginReturns3AndLogsBelowTheGivenFolder)
{
    // The folder must exist beforehand: with it the lines go to files inside it, and without it to
    // all_err_info.log.
    std::filesystem::create_directories(folder_ / "LOG_TEXT");
    peer().refuse_hole_login(true);
    peer().script(34, Scripted::reply("1#registered"));
    auto friends = reply_buffer();
    int len = 0;
    EXPECT_EQ(step2(friends.get(), &len), 3);
    EXPECT_STREQ(friends.get(), "1#registered");
    const std::string log = read_file(folder_ / "LOG_TEXT" / "unusual_err.log");
    EXPECT_NE(log.find("上传机器码失败！\n"), std::string::npos) << log;
    // A stamp is 24 characters and a newline, so this size means exactly one stamped message in
    // the file.
    EXPECT_EQ(log.size(), 25u + std::strlen("上传机器码失败！\n"));
    // asctime's English form, whatever the locale.
    ASSERT_GE(log.size(), 25u);
    // In "Thu Jan  1 00:00:00 1970" the day starts at 0, the month at 4, the colons stand at 13
    // and 16, and the newline follows at 24. Each name is looked up with its blank, which checks
    // the width of the field too.
    const std::string days = "Sun Mon Tue Wed Thu Fri Sat ", months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
    EXPECT_NE(days.find(log.substr(0, 4)), std::string::npos) << log;
    EXPECT_NE(months.find(log.substr(4, 4)), std::string::npos) << log;
    EXPECT_EQ(log[13], ':');
    EXPECT_EQ(log[16], ':');
    EXPECT_EQ(log[24], '\n');
}

TEST_F(LoginLogs, WithoutLogTextTheLinesGoToAllErrInfo)
{
    peer().refuse_hole_login(true);
    auto friends = reply_buffer();
    int len = 0;
    EXPECT_EQ(step2(friends.get(), &len), 3);
    EXPECT_NE(read_file(folder_ / "all_err_info.log").find("上传机器码失败！"), std::string::npos);
}

// Each attempt fetches the profile with 51 and then the friend list with 23. Three different
// profiles are queued, so "1#try3" in the buffer proves that there were three attempts and that
// the last one stays.
TEST_F(LoginLogs, AFriendListFailingThreeTimesReturns5AndKeepsTheLastProfile)
{
    std::filesystem::create_directories(folder_ / "LOG_TEXT");
    for (int i = 1; i <= 3; ++i) {
        peer().script(51, Scripted::reply("1#try" + std::to_string(i)));
        peer().script(23, Scripted::cut());
    }
    auto friends = reply_buffer(), info = reply_buffer();
    int len = 0;
    EXPECT_EQ(step2(friends.get(), &len, info.get()), 5);
    EXPECT_STREQ(info.get(), "1#try3");
    const std::string log = read_file(folder_ / "LOG_TEXT" / "dk_net_err.log");
    EXPECT_NE(log.find("调取用户信息等数据，尝试3次依然失败！错误结果如下："), std::string::npos) << log;
}

// The call returns 0 although there is no connection; a caller has to look at the socket, which
// keeps its old value.
TEST(HolePunching, APeerThatIsNotSignedInGivesNoSocket)
{
    peer().clear();
    int socket = -5;
    EXPECT_EQ(Client_UserNetHoles("m1,x,key", "1000", &socket), 0);
    EXPECT_EQ(socket, -5);
    const auto datagrams = wait_datagrams(1);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(datagrams[0].compare(0, 15, "PUNCH#m1,x,key#"), 0) << datagrams[0];
}

// -1 is not a usable socket, so the request cannot be sent and the call returns 2.
TEST(HolePunching, ADownloadOnABrokenSocketReturns2)
{
    int socket = -1;
    EXPECT_EQ(Client_DownloadOfflineFile(nullptr, "file", nullptr, &socket), 2);
}

} // namespace
