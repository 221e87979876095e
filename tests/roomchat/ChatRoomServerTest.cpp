// The room-chat client against the real Pomelo server on loopback: two or three clients in one process, each
// with its own identity, the server started for each test on its own loopback address.
#include "ChatRoomPeer.h"
#include "RoomChatHelpers.h"

#include "messaging/rooms/PomeloCodec.h"
#include "messaging/rooms/VL_NetShare_Chitchat_Manage.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::string kA = "a@x.com";
const std::string kAInstance = "@C++3381|AAAAAAAAAAAAAAA";
const std::string kB = "b@x.com";
const std::string kBInstance = "@C++3381|BBBBBBBBBBBBBBB";
const std::string kC = "c@x.com";
const std::string kCInstance = "@C++3381|CCCCCCCCCCCCCCC";

class RoomServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = ChatRoomPeer::missing();
        if (!why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(peer.start());
    }
    ChatRoomPeer peer;
};

} // namespace

TEST_F(RoomServer, MembersEnterAskTalkAndLeave)
{
    RoomMember a(kA, kAInstance, peer.endpoint());
    RoomMember b(kB, kBInstance, peer.endpoint());
    ASSERT_EQ(a.client->connect(), 1);
    ASSERT_EQ(b.client->connect(), 1);

    EXPECT_TRUE(a.client->enterRoom("r1"));
    EXPECT_FALSE(a.client->enterRoom("r1"));
    EXPECT_EQ(a.traces.count("已经加入房间了(roomId);r1"), 1);
    // Requests of different sessions are served in no fixed order: b enters once a is in.
    ASSERT_TRUE(wait_until([&] { return a.client->has_member(a.client->user_name() + ",r1"); },
        std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_TRUE(b.client->enterRoom("r1"));
    ASSERT_TRUE(wait_until([&] { return a.client->has_member(b.client->user_name() + ",r1"); },
        std::chrono::seconds(60), WaitEvents::skip))
        << ::testing::PrintToString(a.traces.lines()) << ::testing::PrintToString(b.traces.lines());

    // The first question of a client carries 10000, the next 10001, whatever their kind.
    EXPECT_EQ(a.client->askRoomOpen("r1,r2"), "r1,1#r2,0");
    EXPECT_NE(a.traces.with("askResults").at(0).find("\"id\":\"10000\""), std::string::npos);
    EXPECT_TRUE(a.client->askOneRoomOpen("r1"));
    EXPECT_FALSE(a.client->askOneRoomOpen("r2"));
    EXPECT_EQ(a.client->searchPeer(b.client->user_name() + ",nobody@x.com|@C++3381|N"),
              b.client->user_name() + ",1#nobody@x.com|@C++3381|N,0");
    EXPECT_EQ(a.traces.count("查询userid是否在线：10003,"), 1);

    // A line of b reaches a's open window; b's own line is only counted.
    a.sink.set_open_window("r1", true);
    b.sink.set_open_window("r1", true);
    b.add_friend_share("r1", 1);
    EXPECT_TRUE(b.client->sendChatMsg("r1", "\xC4\xE3\xBA\xC3 hello"));
    ASSERT_TRUE(wait_until([&] { return a.sink.delivered().size() == 1; }, std::chrono::seconds(60), WaitEvents::skip));
    const auto line = a.sink.delivered()[0];
    EXPECT_EQ(line.msg, "\xC4\xE3\xBA\xC3 hello");
    EXPECT_EQ(line.sender_account, kB);
    EXPECT_EQ(line.sender_instance_id, kBInstance);
    EXPECT_EQ(line.target, "*");
    EXPECT_EQ(line.rid, "r1");
    ASSERT_TRUE(wait_until([&] { return b.message_count("r1") == 1; }, std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_TRUE(b.sink.delivered().empty());

    // Text that is not in the code page is never sent.
    EXPECT_FALSE(b.client->sendChatMsg("r1", "\x81"));

    // An invitation for a room whose discussion is on is followed; the room then counts as open.
    b.add_friend_share("r5", 1);
    EXPECT_EQ(a.client->vl_invitePeer(b.client->user_name(), "r5"), 1);
    ASSERT_TRUE(
        wait_until([&] { return b.client->is_room_entered("r5"); }, std::chrono::seconds(60), WaitEvents::skip));
    ASSERT_TRUE(wait_until([&] { return a.client->askOneRoomOpen("r5"); }, std::chrono::seconds(60), WaitEvents::skip));

    EXPECT_EQ(b.client->leaveRoom("r1"), 1);
    ASSERT_TRUE(wait_until([&] { return !a.client->has_member(b.client->user_name() + ",r1"); },
        std::chrono::seconds(60), WaitEvents::skip));
    a.client->close_connection();
    EXPECT_FALSE(a.client->is_connected());
}

TEST_F(RoomServer, KickAndServerCloseRaiseDisconnectAndTheNextCallReentersTheRooms)
{
    RoomMember a(kA, kAInstance, peer.endpoint());
    RoomMember watcher(kB, kBInstance, peer.endpoint());
    ASSERT_EQ(a.client->connect(), 1);
    ASSERT_EQ(watcher.client->connect(), 1);
    for (const std::string room : {"r1", "r2", "r3"}) {
        ASSERT_TRUE(watcher.client->enterRoom(room));
        ASSERT_TRUE(wait_until([&] { return watcher.client->has_member(watcher.client->user_name() + "," + room); },
            std::chrono::seconds(60), WaitEvents::skip));
        ASSERT_TRUE(a.client->enterRoom(room));
    }
    ASSERT_TRUE(wait_until(
        [&] { return watcher.traces.count("CCallBack加入房间消息") >= 6; }, std::chrono::seconds(60), WaitEvents::skip))
        << ::testing::PrintToString(watcher.traces.lines());

    a.client->leaveRoom("kick:me"); // the test peer kicks this session
    ASSERT_TRUE(wait_until([&] { return !a.client->is_connected(); }, std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_EQ(a.traces.count("CCallBack——关闭消息"), 1);
    ASSERT_TRUE(wait_until([&] { return watcher.traces.count("CCallBack离开房间消息") >= 2; }, std::chrono::seconds(10),
        WaitEvents::skip));

    // Nothing reconnects by itself; the next call does, and enters r1 r3 again, in the order of first entry.
    EXPECT_FALSE(a.client->is_connected());
    const int before = watcher.traces.count("CCallBack加入房间消息");
    EXPECT_TRUE(a.client->sendChatMsg("r2", "x"));
    EXPECT_EQ(a.traces.count("sendChatMsg断线了"), 1);
    EXPECT_EQ(a.traces.count("sendChatMsg重连成功"), 1);
    ASSERT_TRUE(wait_until([&] { return watcher.traces.count("CCallBack加入房间消息") >= before + 3; },
        std::chrono::seconds(60), WaitEvents::skip));
    auto adds = watcher.traces.with("CCallBack加入房间消息");
    adds.erase(adds.begin(), adds.begin() + before);
    ASSERT_EQ(adds.size(), 3u);
    EXPECT_NE(adds[0].find("\"rid\":\"r1\""), std::string::npos) << ::testing::PrintToString(adds);
    EXPECT_NE(adds[1].find("\"rid\":\"r2\""), std::string::npos);
    EXPECT_NE(adds[2].find("\"rid\":\"r3\""), std::string::npos);

    // The server goes away: the disconnect is raised, a call while it is down fails, and after its return the
    // next call reconnects.
    peer.stop();
    ASSERT_TRUE(wait_until([&] { return !a.client->is_connected(); }, std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_FALSE(a.client->enterRoom("r4"));
    EXPECT_EQ(a.traces.count("enterRoom重连失败"), 1);
    ASSERT_TRUE(peer.start());
    EXPECT_TRUE(a.client->enterRoom("r4"));
    EXPECT_EQ(a.traces.count("enterRoom重连成功"), 1);
    RoomMember asker(kC, kCInstance, peer.endpoint());
    EXPECT_TRUE(wait_until([&] { return asker.client->askRoomOpen("r1,r2,r3,r4,r5") == "r1,1#r2,1#r3,1#r4,1#r5,0"; },
        std::chrono::seconds(60), WaitEvents::skip));
}

TEST_F(RoomServer, SecondPortWhenTheFirstRefuses)
{
    // A port of this address nobody listens on.
    RoomMember a(kA, kAInstance, peer.host(), {peer.port() + 1, peer.port()});
    ASSERT_EQ(a.client->connect(), 1);
    EXPECT_EQ(a.traces.count("fail to connect server."), 1);
    EXPECT_TRUE(a.client->enterRoom("r1"));
    // The server answers its requests in no fixed order: the enter may still be on its way.
    EXPECT_TRUE(
        wait_until([&] { return a.client->askRoomOpen("r1") == "r1,1"; }, std::chrono::seconds(60), WaitEvents::skip));
}

TEST_F(RoomServer, RoomsWithDiscussionOnAreEnteredWhenOpen)
{
    RoomMember a(kA, kAInstance, peer.endpoint());
    RoomMember b(kB, kBInstance, peer.endpoint());
    ASSERT_TRUE(a.client->enterRoom("open1"));
    ASSERT_TRUE(a.client->enterRoom("open2"));
    ASSERT_TRUE(
        wait_until([&] { return a.client->askOneRoomOpen("open2"); }, std::chrono::seconds(60), WaitEvents::skip));

    NetShareFile own("open2");
    own.set_discussion_flag(1);
    NetShareFile off("open1");
    off.set_discussion_flag(0);
    NetShareFile closed("closed");
    closed.set_discussion_flag(2);
    b.registry.sync_rooms({own}, {off, closed});
    EXPECT_EQ(b.traces.count("添加的房间"), 1);
    EXPECT_EQ(b.client->entered_rooms(), (std::vector<std::string>{"open2"}));
    EXPECT_EQ(b.traces.count("server response: {\"type\":\"askResults\",\"id\":\"10000\",\"askResults\":\"open2,1#closed,0\"}"), 1);

    b.registry.sync_rooms({}, {closed});
    EXPECT_EQ(b.traces.count("没有需要添加的房间"), 1);
}

TEST_F(RoomServer, ADiscussionLineReachesAMemberThroughTheRealServer)
{
    RoomMember a(kA, kAInstance, peer.endpoint());
    RoomMember b(kB, kBInstance, peer.endpoint());
    ASSERT_EQ(b.client->connect(), 1);
    ASSERT_EQ(b.client->searchPeer(b.client->user_name()), b.client->user_name() + ",1"); // b is online
    b.add_friend_share("s1", 1, kA);

    // a shares s1 with b (online) and c (never connected to the room server).
    NetShareFile share("s1");
    share.set_owner_email(kA);
    share.set_discussion_flag(1);
    share.permissions().emplace_back(kB, 2);
    share.permissions().emplace_back(kC, 2);
    a.registry.lock_own_shares();
    a.registry.unlock_own_shares();
    a.registry.lock_shares();
    a.registry.share_list().push_back(share);
    a.registry.unlock_shares();

    struct Told {
        std::string account, instance, text;
    };
    std::mutex told_mutex;
    std::vector<Told> told;
    VL_NetShare_Chitchat_Manage::Services services;
    services.room_client = [&] { return a.client; };
    services.registry = [&] { return &a.registry; };
    services.load_followers = [](ShareFile&) { return false; };
    services.instance_of = [](const std::string& account) {
        return account == kB ? kBInstance : account == kC ? kCInstance : kAInstance;
    };
    services.send_message_to_mac = [&](const std::string& account, const std::string& instance, const std::string& text) {
        std::lock_guard<std::mutex> lock(told_mutex);
        told.push_back({account, instance, text});
        return 0;
    };
    services.trace = [&](const std::string& line) { a.traces.add(line); };
    services.idle_ms = 50;
    services.member_wait_ms = 100;
    VL_NetShare_Chitchat_Manage sender(services);
    sender.start(kA, kAInstance);

    dk_Chitchat_MSG message;
    message.set_room_id("s1");
    message.set_text("\xC4\xE3\xBA\xC3");
    sender.queue_discussion_message(message);

    // b has no window for s1: one is opened with the line (the stand-in records it).
    ASSERT_TRUE(wait_until([&] { return b.sink.opened().size() == 1; }, std::chrono::seconds(15), WaitEvents::skip));
    EXPECT_EQ(b.sink.opened()[0].first, "s1");
    EXPECT_EQ(b.sink.opened()[0].second.msg, "\xC4\xE3\xBA\xC3");
    EXPECT_EQ(b.sink.opened()[0].second.sender_account, kA);
    EXPECT_TRUE(b.client->is_room_entered("s1"));
    {
        std::lock_guard<std::mutex> lock(told_mutex);
        ASSERT_EQ(told.size(), 1u) << "only the member who is not connected is told";
        EXPECT_EQ(told[0].account, kC);
        EXPECT_EQ(told[0].instance, kCInstance);
        EXPECT_EQ(told[0].text, "addshareroom,s1");
    }
    // Counted sent once the server's acknowledgement came, which may follow b's copy of the line.
    EXPECT_TRUE(
        wait_until([&] { return a.traces.count("发送消息--=成功") == 1; }, std::chrono::seconds(60), WaitEvents::skip));

    // A room already entered: sent at once, nobody asked.
    const int questions = a.traces.count("查询userid是否在线");
    sender.queue_discussion_message(message);
    ASSERT_TRUE(wait_until([&] { return b.sink.opened().size() == 2; }, std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_EQ(a.traces.count("查询userid是否在线"), questions);

    // Logout then login: one thread again, and it still sends.
    sender.stop();
    ASSERT_TRUE(wait_until([&] { return !sender.running(); }, std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_EQ(a.traces.count("消息结束"), 1);
    sender.start(kA, kAInstance);
    sender.queue_discussion_message(message);
    ASSERT_TRUE(wait_until([&] { return b.sink.opened().size() == 3; }, std::chrono::seconds(60), WaitEvents::skip));
    sender.stop();
}

namespace {

// A server that answers the handshake as told and then only reads: counts the heartbeats it gets.
class SilentServer {
public:
    explicit SilentServer(std::string handshake_reply)
        : reply_(std::move(handshake_reply))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentServer()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    int heartbeats() const { return heartbeats_.load(); }

private:
    void serve()
    {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0)
            return;
        timeval limit{20, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        pomelo::PackageReader reader(4096);
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reader.feed(buffer, static_cast<std::size_t>(n));
            pomelo::Package package;
            while (reader.next(package)) {
                if (package.type == pomelo::Handshake && !reply_.empty()) {
                    const std::string bytes = pomelo::encode_package(pomelo::Handshake, reply_);
                    send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                } else if (package.type == pomelo::Heartbeat) {
                    ++heartbeats_;
                }
            }
        }
        close(connection);
    }

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> heartbeats_{0};
    std::thread thread_;
};

} // namespace

TEST(RoomLink, HandshakeRefusedOrUnansweredFailsTheConnect)
{
    for (const char* reply : {R"({"code":500})", R"({"code":501})", "not json", ""}) {
        SilentServer server(reply);
        ChatRoomClient::Environment environment;
        environment.account = kA;
        environment.instance_id = kAInstance;
        environment.endpoint.host = "127.0.0.1";
        environment.endpoint.ports = {server.port()};
        environment.trace = [](const std::string&) {};
        environment.pomelo.connect_timeout_ms = 1000;
        ChatRoomClient client(environment);
        EXPECT_EQ(client.connect(), 0) << reply;
        EXPECT_FALSE(client.is_connected());
    }
}

TEST(RoomLink, HeartbeatsAreSentAndASilentServerEndsTheLink)
{
    SilentServer server(R"({"code":200,"sys":{"heartbeat":1}})");
    Traces traces;
    ChatRoomClient::Environment environment;
    environment.account = kA;
    environment.instance_id = kAInstance;
    environment.endpoint.host = "127.0.0.1";
    environment.endpoint.ports = {server.port()};
    environment.trace = [&](const std::string& line) { traces.add(line); };
    ChatRoomClient client(environment);
    ASSERT_EQ(client.connect(), 1);
    ASSERT_TRUE(wait_until([&] { return !client.is_connected(); }, std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_GE(server.heartbeats(), 1);
    EXPECT_EQ(traces.count("CCallBack——关闭消息"), 1);
    // A request after the close produces nothing.
    EXPECT_EQ(client.leaveRoom("r1"), 1);
}

TEST(RoomServerWithoutDictionary, RoutesGoAsTextAndPushesComeAsText)
{
    const std::string why = ChatRoomPeer::missing();
    if (!why.empty())
        GTEST_SKIP() << why;
    ChatRoomPeer peer(1, false);
    ASSERT_TRUE(peer.start());
    RoomMember a(kA, kAInstance, peer.endpoint());
    ASSERT_TRUE(a.client->enterRoom("r1"));
    ASSERT_TRUE(wait_until([&] { return a.client->has_member(a.client->user_name() + ",r1"); },
        std::chrono::seconds(60), WaitEvents::skip));
    a.sink.set_open_window("r1", true);
    RoomMember b(kB, kBInstance, peer.endpoint());
    ASSERT_TRUE(b.client->sendChatMsg("r1", "plain"));
    ASSERT_TRUE(wait_until([&] { return a.sink.delivered().size() == 1; }, std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_EQ(a.sink.delivered()[0].msg, "plain");
    EXPECT_TRUE(
        wait_until([&] { return a.client->askRoomOpen("r1") == "r1,1"; }, std::chrono::seconds(60), WaitEvents::skip));
}

TEST(RoomServerHeartbeat, AServerThatFallsSilentEndsTheLinkAfterTwoIntervals)
{
    const std::string why = ChatRoomPeer::missing();
    if (!why.empty())
        GTEST_SKIP() << why;
    ChatRoomPeer peer(1, true);
    ASSERT_TRUE(peer.start());
    RoomMember a(kA, kAInstance, peer.endpoint());
    ASSERT_TRUE(a.client->enterRoom("r1"));
    ASSERT_TRUE(wait_until([&] { return a.client->has_member(a.client->user_name() + ",r1"); },
        std::chrono::seconds(60), WaitEvents::skip));
    a.client->leaveRoom("silence:me"); // the test peer stops answering this session, heartbeats too
    ASSERT_TRUE(wait_until([&] { return !a.client->is_connected(); }, std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_EQ(a.traces.count("CCallBack——关闭消息"), 1);
    // The next call connects again and enters r1 again.
    EXPECT_TRUE(a.client->enterRoom("r2"));
    EXPECT_TRUE(wait_until(
        [&] { return a.client->askRoomOpen("r1,r2") == "r1,1#r2,1"; }, std::chrono::seconds(60), WaitEvents::skip));
}

// A line sent while the server has gone silent, before the heartbeat notices, is not reported sent (the server
// may still have taken it: nothing resends it). The next call connects again and enters the rooms before it
// asks, so a room only this client is in is not reported closed.
TEST_F(RoomServer, AnUnacknowledgedLineFailsAndTheRoomsAreEnteredAgainBeforeTheNextQuestion)
{
    RoomMember a(kA, kAInstance, peer.endpoint());
    RoomMember b(kB, kBInstance, peer.endpoint());
    ASSERT_TRUE(b.client->enterRoom("r1"));
    ASSERT_TRUE(wait_until([&] { return b.client->has_member(b.client->user_name() + ",r1"); },
        std::chrono::seconds(60), WaitEvents::skip));
    ASSERT_TRUE(a.client->enterRoom("r1"));
    ASSERT_TRUE(a.client->enterRoom("alone"));
    ASSERT_TRUE(wait_until([&] { return b.client->has_member(a.client->user_name() + ",r1"); },
        std::chrono::seconds(60), WaitEvents::skip));
    ASSERT_TRUE(a.client->sendChatMsg("r1", "acknowledged"));

    a.client->leaveRoom("silence:me"); // the test peer stops answering this session, heartbeats too
    EXPECT_FALSE(a.client->sendChatMsg("r1", "unacknowledged"));
    EXPECT_EQ(a.traces.count("sendChatMsg: the server did not acknowledge the line"), 1)
        << ::testing::PrintToString(a.traces.lines());
    ASSERT_TRUE(wait_until([&] { return !a.client->is_connected(); }, std::chrono::seconds(60), WaitEvents::skip));

    EXPECT_TRUE(a.client->askOneRoomOpen("alone")) << ::testing::PrintToString(a.traces.lines());
    EXPECT_EQ(a.traces.count("askOneRoomOpen重连成功"), 1);
    EXPECT_EQ(a.traces.count("重连后进入房间无应答"), 0);
    // The user sends the line again: it goes.
    EXPECT_TRUE(a.client->sendChatMsg("r1", "unacknowledged"));
}

TEST_F(RoomServer, TheProcessClientAfterLogoutNeverConnectsAgain)
{
    Traces traces;
    const std::string endpoint = peer.endpoint();
    ChatRoomClient::set_environment_for_tests([&](ChatRoomClient::Environment& environment) {
        environment.account = kA;
        environment.instance_id = kAInstance;
        environment.endpoint = ChatRoomEndpoint::parse(endpoint);
        environment.trace = [&](const std::string& line) { traces.add(line); };
        return true;
    });
    auto held = ChatRoomClient::instance(); // as a sender thread mid-message holds it
    ASSERT_TRUE(held);
    EXPECT_EQ(traces.count("初始化成功"), 1);
    EXPECT_TRUE(held->enterRoom("r1"));

    ChatRoomClient::destroy_instance();
    EXPECT_FALSE(held->is_connected());
    EXPECT_FALSE(held->sendChatMsg("r1", "late"));
    EXPECT_FALSE(held->enterRoom("r2"));
    EXPECT_EQ(traces.count("重连成功"), 0);
    held.reset();
    ChatRoomClient::set_environment_for_tests(nullptr);
}

TEST(RoomLink, AReplyThatNeverComesEndsTheWait)
{
    SilentServer server(R"({"code":200,"sys":{}})");
    ChatRoomClient::Environment environment;
    environment.account = kA;
    environment.instance_id = kAInstance;
    environment.endpoint.host = "127.0.0.1";
    environment.endpoint.ports = {server.port()};
    environment.trace = [](const std::string&) {};
    environment.reply_wait_ms = 200;
    ChatRoomClient client(environment);
    ASSERT_EQ(client.connect(), 1);
    EXPECT_EQ(client.askRoomOpen("r1"), "");
    EXPECT_EQ(client.searchPeer("u"), "");
    EXPECT_FALSE(client.askOneRoomOpen("r1"));
    EXPECT_TRUE(client.is_connected()) << "no heartbeat offered: the silence is not a time-out";
    EXPECT_EQ(client.next_request_id(), 10003);
}

TEST_F(RoomServer, ANewRoomWithNobodyToTellIsStillSentTo)
{
    RoomMember a(kA, kAInstance, peer.endpoint());
    // a's share s2, a room nobody is in: the owner is a itself and the only grant is to someone never seen
    // online.
    NetShareFile share("s2");
    share.set_owner_email(kA);
    share.permissions().emplace_back(kC, 2);
    a.registry.lock_shares();
    a.registry.share_list().push_back(share);
    a.registry.unlock_shares();

    VL_NetShare_Chitchat_Manage::Services services;
    services.room_client = [&] { return a.client; };
    services.registry = [&] { return &a.registry; };
    services.load_followers = [](ShareFile&) { return false; };
    services.instance_of = [](const std::string& account) { return account == kA ? kAInstance : std::string(); };
    std::atomic<int> told{0};
    services.send_message_to_mac = [&](const std::string&, const std::string&, const std::string&) { return ++told; };
    services.trace = [&](const std::string& line) { a.traces.add(line); };
    services.idle_ms = 50;
    VL_NetShare_Chitchat_Manage sender(services);
    sender.start(kA, kAInstance);
    dk_Chitchat_MSG message;
    message.set_room_id("s2");
    message.set_text("solo");
    sender.queue_discussion_message(message);

    // The line comes back to a as a room member: counted, not shown. The server's answer to the send may reach
    // the sender after the line itself.
    ASSERT_TRUE(wait_until([&] { return a.message_count("s2") == 1 && a.traces.count("发送消息--=成功") > 0; },
                           std::chrono::seconds(60), WaitEvents::skip));
    EXPECT_EQ(a.traces.count("发送消息--=成功"), 1);
    EXPECT_TRUE(a.client->is_room_entered("s2"));
    EXPECT_EQ(a.traces.count("查询userid是否在线"), 0) << "nobody to announce the room to";
    EXPECT_EQ(told.load(), 0);
    EXPECT_TRUE(a.sink.opened().empty());
    sender.stop();
}

// A sign-in while the last sign-in's sender is still inside a call (here: the room client's first connect) starts
// at once; the old thread ends by itself and sends nothing of the new account's.
TEST(ShareRoomSender, AStartDoesNotWaitForAStoppedThreadStillInACall)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> connects{0};
    std::mutex failed_mutex;
    std::vector<std::string> failed;
    VL_NetShare_Chitchat_Manage::Services services;
    // The first run's connect hangs until released; no run gets a client, so each line it takes fails.
    services.room_client = [&]() -> std::shared_ptr<ChatRoomClient> {
        if (connects.fetch_add(1) == 0)
            released.wait();
        return nullptr;
    };
    services.on_failed = [&](const dk_Chitchat_MSG& message) {
        std::lock_guard<std::mutex> lock(failed_mutex);
        failed.push_back(message.text());
    };
    services.idle_ms = 50;
    VL_NetShare_Chitchat_Manage sender(services);
    sender.start("a@x.cn", "@C++3381|A");
    ASSERT_TRUE(wait_until([&] { return connects.load() == 1; }, std::chrono::seconds(10), WaitEvents::skip));
    sender.stop();

    auto second = std::async(std::launch::async, [&] { sender.start("a@x.cn", "@C++3381|A2"); });
    const bool started = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    second.wait();
    EXPECT_TRUE(started) << "the start waited for the stopped thread";
    EXPECT_TRUE(sender.running());

    dk_Chitchat_MSG message;
    message.set_room_id("s1");
    message.set_text("line");
    sender.queue_discussion_message(message);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lock(failed_mutex);
        return !failed.empty();
    }, std::chrono::seconds(10), WaitEvents::skip));
    sender.stop();
    ASSERT_TRUE(wait_until([&] { return !sender.running(); }, std::chrono::seconds(10), WaitEvents::skip));
    std::lock_guard<std::mutex> lock(failed_mutex);
    EXPECT_EQ(failed, std::vector<std::string>{"line"}) << "one run took the line, once";
}
