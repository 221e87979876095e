// The program's own sign-in starts the share-room sender: a line typed in a share-discussion window of the
// signed-in program reaches another member through the real chat-room server, and the sign-out stops the
// sender and ends the room client. A main window on the program's own VL_cont against the call-server test
// peer (alice of the demo seed) and the chat-room test peer.

#include "../mainwindow/SignedInFixture.h"
#include "../roomchat/ChatRoomPeer.h"
#include "../roomchat/RoomChatHelpers.h"

#include "AnsweringClient.h"
#include "CallServerPeer.h"
#include "SeededPeers.h"
#include "core/records/NetShareFile.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/TitleBar.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/discussion/Father_Chat_From.h"
#include "messaging/discussion/Father_Chat_From_Left.h"
#include "messaging/chat/C_MessageBox.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/VL_NetShare_Chitchat_Manage.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/My_button.h"

#include <cstdlib>
#include <memory>

using testpeers::CallServerPeer;

namespace {

const std::string kRoom = "0a1b2c3d4e5f";

CallServerPeer& server() { return testpeers::seeded_call_server(testpeers::seed_demo); }

// The chat-room server. The program's configuration is read before any test code runs, so the room client is
// made as the program makes it (the signed-in identity, the discussion windows, the share registry) with only
// this server's address put in.
std::unique_ptr<ChatRoomPeer>& room_server()
{
    static std::unique_ptr<ChatRoomPeer> peer = [] {
        auto started = std::make_unique<ChatRoomPeer>();
        if (!ChatRoomPeer::missing().empty() || !started->start())
            return std::unique_ptr<ChatRoomPeer>();
        const std::string endpoint = started->endpoint();
        ChatRoomClient::set_environment_for_tests([endpoint](ChatRoomClient::Environment& environment) {
            if (!ChatRoomClient::Environment::program(environment))
                return false;
            environment.endpoint = ChatRoomEndpoint::parse(endpoint);
            return true;
        });
        return started;
    }();
    return peer;
}

ChatRoomPeer* rooms() { return room_server().get(); }

class SessionRoomTest : public SignedInWindowTest {
protected:
    void SetUp() override
    {
        if (!ChatRoomPeer::missing().empty())
            GTEST_SKIP() << ChatRoomPeer::missing();
        // The call server's address is read when the libraries first need it.
        ASSERT_NE(rooms(), nullptr);
        server();
        MainWindowTest::SetUp();
        address_ = AnsweringClient::loopback_address(41);
        setenv("VARBOLINTE_BIND", address_.c_str(), 1);
        setenv("VARBOLINTE_BROADCAST", "127.255.255.255", 1);
    }

    // The server's node processes hold the test's output open: they end with the suite.
    static void TearDownTestSuite() { room_server().reset(); }

    MainWidget& build_live()
    {
        Services s = services();
        s.cont = Program::Services::program().cont;
        LoopbackMachine machine;
        machine.address = address_;
        machine.hardware_last = 0x5F;
        machine.machine_key = "0123456789ABCDE1";
        machine.computer_name = "desk-8";
        build_on(machine, s);
        return *window;
    }

    std::string address_;
};

} // namespace

TEST_F(SessionRoomTest, TheSignedInProgramSendsADiscussionLineToAnotherMember)
{
    MainWidget& w = build_live();
    EXPECT_FALSE(VL_NetShare_Chitchat_Manage::instance()->running()) << "nobody is signed in yet";
    LogoFrom* login = w.login_window();
    LogoFrom::Services services;
    services.web_base = QStringLiteral("http://127.0.0.1:1/");
    services.open_url = [](const QUrl&) {};
    login->set_services(services);
    login->set_login_fields(QStringLiteral("alice@example.com"), QStringLiteral("alice123"), false);
    login->m_Login(0);
    ManageNetObj* net = w.get_manage_net_obj();
    ASSERT_TRUE(wait_until([&] { return net->is_signed_in() && !net->is_logging_in(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(wait_until([&] { return !program->sign_in().busy(); }));
    ASSERT_TRUE(wait_until([&] { return VL_NetShare_Chitchat_Manage::instance()->running(); }))
        << "the sign-in did not start the share-room sender";

    // Bob is in the share's room with its window open.
    RoomMember bob("bob@example.com", "@C++3381|0000B0B00000B0B0", rooms()->endpoint());
    ASSERT_EQ(bob.client->connect(), 1);
    ASSERT_TRUE(bob.client->enterRoom(kRoom));
    bob.sink.set_open_window(kRoom, true);
    ASSERT_TRUE(
        wait_until([&] { return bob.client->askOneRoomOpen(kRoom); }, std::chrono::seconds(10), WaitEvents::skip));

    NetShareFile share(kRoom);
    share.set_owner_email("bob@example.com");
    share.set_discussion_flag(1);
    share.permissions().emplace_back("alice@example.com", 2);
    Father_Chat_From* discussion = Chitchat_Manage::instance()->open_discussion(share);
    ASSERT_NE(discussion, nullptr);
    discussion->message_pane()->input_box()->text_edit()->setPlainText(QStringLiteral("讨论一下这个文件"));
    discussion->message_pane()->send_button()->click();
    ASSERT_TRUE(wait_until([&] { return !bob.sink.delivered().empty(); }, std::chrono::seconds(30), WaitEvents::skip))
        << ::testing::PrintToString(bob.traces.lines());
    EXPECT_EQ(bob.sink.delivered()[0].rid, kRoom);
    EXPECT_EQ(bob.sink.delivered()[0].sender_account, "alice@example.com");
    EXPECT_EQ(from_gbk(bob.sink.delivered()[0].msg), QStringLiteral("讨论一下这个文件"));

    // The sign-out stops the sender and the room client goes with the account.
    w.get_title_bar()->sign_out(0);
    EXPECT_TRUE(wait_until([] { return !VL_NetShare_Chitchat_Manage::instance()->running(); }));
    EXPECT_TRUE(wait_until([] { return !ChatRoomClient::exists(); }));
    window->Mclose();
    window.reset();
}
