// Two members' discussion windows joined by the real chat-room server on loopback: a line typed in one window
// reaches the other, which opens hidden for a first line, and the take-part switch enters the room.
#include "../common/SettingsFixture.h"
#include "../roomchat/ChatRoomPeer.h"
#include "../roomchat/RoomChatHelpers.h"
#include "DiscussionSupport.h"
#include "messaging/chat/C_MessageBox.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/discussion/Father_Chat_From.h"
#include "messaging/discussion/Father_Chat_From_Left.h"
#include "messaging/rooms/VL_NetShare_Chitchat_Manage.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/My_button.h"

#include <QTextEdit>

namespace {

const std::string kA = "a@x.com";
const std::string kAInstance = "@C++3381|AAAAAAAAAAAAAAA";
const std::string kB = "b@x.com";
const std::string kBInstance = "@C++3381|BBBBBBBBBBBBBBB";

// One signed-in member: a chat-window manager whose discussion windows use this member's room client,
// registry and share-room sender.
struct Member {
    Traces traces;
    ShareRoomRegistry registry;
    std::shared_ptr<ChatRoomClient> client;
    FakeDiscussion fake;
    std::unique_ptr<Chitchat_Manage> manager;
    std::unique_ptr<VL_NetShare_Chitchat_Manage> sender;

    Member(const std::string& account, const std::string& instance, const std::string& endpoint)
        : registry(registry_services(this))
    {
        fake.own.set_account(account);
        fake.own.set_nickname("nick-" + account);
        fake.own.set_instance_id(instance);
        Chitchat_Manage::Options options;
        options.run_timer = false;
        options.desktop = QRect(0, 0, 1280, 800);
        options.send = [](const dk_Chitchat_MSG&) {};
        options.play_message_sound = [] {};
        options.discussion_services = [this] {
            DiscussionServices services = fake.services();
            services.registry = [this] { return &registry; };
            services.room_client = [this] { return client; };
            services.queue_message = [this](const dk_Chitchat_MSG& message) { sender->queue_discussion_message(message); };
            return services;
        };
        manager = std::make_unique<Chitchat_Manage>(options);

        ChatRoomClient::Environment environment;
        environment.account = account;
        environment.instance_id = instance;
        environment.endpoint = ChatRoomEndpoint::parse(endpoint);
        environment.trace = [this](const std::string& line) { traces.add(line); };
        environment.reply_wait_ms = 15000;
        environment.lines = manager->room_line_sink();
        environment.registry = &registry;
        client = std::make_shared<ChatRoomClient>(environment);

        VL_NetShare_Chitchat_Manage::Services services;
        services.room_client = [this] { return client; };
        services.registry = [this] { return &registry; };
        services.load_followers = [](ShareFile&) { return false; };
        services.instance_of = [](const std::string&) { return std::string(); };
        services.send_message_to_mac = [](const std::string&, const std::string&, const std::string&) { return 0; };
        services.trace = [this](const std::string& line) { traces.add(line); };
        services.idle_ms = 20;
        services.member_wait_ms = 100;
        services.on_failed = [this](const dk_Chitchat_MSG& message) { manager->room_line_failed(message); };
        sender = std::make_unique<VL_NetShare_Chitchat_Manage>(services);
        sender->start(account, instance);
    }
    ~Member()
    {
        // The client's thread hands lines to the manager: it ends first.
        sender->stop();
        sender.reset();
        client.reset();
        manager.reset();
    }

    static ShareRoomRegistry::Services registry_services(Member* self)
    {
        ShareRoomRegistry::Services services;
        services.room_client = [self] { return self->client; };
        services.trace = [self](const std::string& line) { self->traces.add(line); };
        return services;
    }

    void add_share(const NetShareFile& share)
    {
        registry.lock_shares();
        registry.share_list().push_back(share);
        registry.unlock_shares();
    }
};

class DiscussionRoom : public DataFolderTest {
protected:
    void SetUp() override
    {
        const std::string why = ChatRoomPeer::missing();
        if (!why.empty())
            GTEST_SKIP() << why;
        DataFolderTest::SetUp();
        ASSERT_TRUE(peer.start());
    }
    ChatRoomPeer peer;
};

void type_and_send(Father_Chat_From* window, const QString& text)
{
    window->message_pane()->input_box()->text_edit()->setPlainText(text);
    window->message_pane()->send_button()->click();
}

} // namespace

TEST_F(DiscussionRoom, ALineTypedInOneWindowReachesTheOtherMembersWindow)
{
    Member a(kA, kAInstance, peer.endpoint());
    Member b(kB, kBInstance, peer.endpoint());
    NetShareFile share = discussed_share("room-r1", kA, true, "AAAAAAAAAAAAAA");
    share.set_discussion_flag(1);
    share.permissions().emplace_back(kB, 2);
    a.add_share(share);
    b.add_share(share);
    a.fake.followers[share.share_id()] = {FilePermission(kB, 2)};
    b.fake.followers[share.share_id()] = {FilePermission(kB, 2)};
    ASSERT_EQ(b.client->connect(), 1);
    ASSERT_TRUE(b.client->enterRoom("room-r1"));
    // An enter is only sent: a line reaches b only once the room holds b, which b hears as its own arrival.
    ASSERT_TRUE(
        wait_until([&] { return b.client->has_member(b.client->user_name() + ",room-r1"); }, std::chrono::seconds(60)));

    Father_Chat_From* window_a = a.manager->open_discussion(share);
    type_and_send(window_a, QStringLiteral("第一句 <b>bold?</b>"));

    // b has no window: one opens hidden with the line, counted unread, under a's nickname from the member table.
    ASSERT_TRUE(
        wait_until([&] { return b.manager->find_discussion_window("room-r1") != nullptr; }, std::chrono::seconds(60)))
        << ::testing::PrintToString(a.traces.lines());
    Father_Chat_From* window_b = b.manager->find_discussion_window("room-r1");
    EXPECT_TRUE(window_b->isHidden());
    QTextEdit* view_b = window_b->message_pane()->message_view();
    ASSERT_TRUE(wait_until([&] { return view_b->toPlainText().contains(QStringLiteral("第一句 <b>bold?</b>")); },
        std::chrono::seconds(15)));
    EXPECT_EQ(window_b->unread_count(), 1);
    EXPECT_EQ(b.manager->unread_copy().size(), 1u);

    // b answers from the shown window; a sees it once, and its own line was not shown twice.
    b.manager->show_discussion_window(window_b);
    type_and_send(window_b, QStringLiteral("收到"));
    QTextEdit* view_a = window_a->message_pane()->message_view();
    ASSERT_TRUE(
        wait_until([&] { return view_a->toPlainText().contains(QStringLiteral("收到")); }, std::chrono::seconds(60)));
    EXPECT_TRUE(view_a->toPlainText().contains(QStringLiteral("nick-b@x.com")));
    EXPECT_EQ(view_a->toPlainText().count(QStringLiteral("第一句")), 1);
    EXPECT_EQ(window_a->unread_count(), 0);
}

TEST_F(DiscussionRoom, TakingPartEntersTheRoomAndLeavingLeavesIt)
{
    Member b(kB, kBInstance, peer.endpoint());
    NetShareFile share = discussed_share("room-r2", kA, true);
    share.set_discussion_flag(0);
    b.add_share(share);
    ASSERT_EQ(b.client->connect(), 1);
    Father_Chat_From* window = b.manager->open_discussion(share);
    window->settings_pane()->yes_button()->click();
    ASSERT_TRUE(wait_until([&] { return b.client->is_room_entered("room-r2"); }, std::chrono::seconds(60)));
    EXPECT_EQ(b.registry.discussion_flag_of("room-r2"), 1);
    ASSERT_TRUE(
        wait_until([&] { return window->settings_pane()->no_button()->is_clickable(); }, std::chrono::seconds(15)));

    window->settings_pane()->no_button()->click();
    ASSERT_TRUE(wait_until([&] { return !b.client->is_room_entered("room-r2"); }, std::chrono::seconds(60)));
    EXPECT_EQ(b.registry.discussion_flag_of("room-r2"), 0);
}

// The server goes silent before the heartbeat notices: the line typed meanwhile shows failed in its window and
// comes back into the empty input box; sent again once the link is back, it reaches the other member.
TEST_F(DiscussionRoom, ALineTheServerDidNotAcknowledgeShowsFailedAndCanBeSentAgain)
{
    Member a(kA, kAInstance, peer.endpoint());
    Member b(kB, kBInstance, peer.endpoint());
    NetShareFile share = discussed_share("room-r2", kA, true, "AAAAAAAAAAAAAA");
    share.set_discussion_flag(1);
    share.permissions().emplace_back(kB, 2);
    a.add_share(share);
    b.add_share(share);
    ASSERT_EQ(b.client->connect(), 1);
    ASSERT_TRUE(b.client->enterRoom("room-r2"));
    // An enter is only sent: b hears of a's only once the room holds b, which b hears as its own arrival.
    ASSERT_TRUE(
        wait_until([&] { return b.client->has_member(b.client->user_name() + ",room-r2"); }, std::chrono::seconds(60)));
    ASSERT_TRUE(a.client->enterRoom("room-r2"));
    ASSERT_TRUE(
        wait_until([&] { return b.client->has_member(a.client->user_name() + ",room-r2"); }, std::chrono::seconds(60)));
    Father_Chat_From* window_a = a.manager->open_discussion(share);

    a.client->leaveRoom("silence:me"); // the test peer stops answering a's session, heartbeats too
    type_and_send(window_a, QStringLiteral("没有确认的一句"));
    QTextEdit* view_a = window_a->message_pane()->message_view();
    ASSERT_TRUE(wait_until(
        [&] { return view_a->toPlainText().contains(QStringLiteral("消息未能发送")); }, std::chrono::seconds(30)))
        << ::testing::PrintToString(a.traces.lines());
    EXPECT_TRUE(view_a->toPlainText().contains(QStringLiteral("消息未能发送：没有确认的一句")));
    EXPECT_EQ(window_a->message_pane()->input_box()->text(), QStringLiteral("没有确认的一句"));
    EXPECT_EQ(a.traces.count("发送消息--=失败"), 1);

    // Sent again by the user: the next send connects again and the line arrives.
    const int before = a.traces.count("发送消息--=成功");
    window_a->message_pane()->send_button()->click();
    ASSERT_TRUE(wait_until([&] { return a.traces.count("发送消息--=成功") > before; }, std::chrono::seconds(30)))
        << ::testing::PrintToString(a.traces.lines());
    EXPECT_EQ(a.traces.count("发送消息--=失败"), 1) << "nothing was sent again by itself";
}
