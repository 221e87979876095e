// The program's own peer engine, without a window: built at the start, it answers a peer's requests while a
// user is signed in, stops answering at a sign-out, and goes with the program. A friend's news reach the pages
// through the hooks the window side installs, whether or not a window was ever made.

#include "../peer/FakeConnection.h"
#include "../peer/PeerRequests.h"
#include "HeadlessProgram.h"
#include "../support/WaitUntil.h"
#include "core/network/ManageNetObj.h"
#include "peer/ClientAction.h"
#include "program/FriendWorkers.h"
#include "program/RoomWiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

class ProgramPeerEngineTest : public HeadlessProgramTest {
protected:
    void SetUp() override
    {
        HeadlessProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        sign_in_headless(*program->network());
    }

    // A peer asks for the own shares' list; what the engine sent back, once it is done with the connection.
    std::shared_ptr<FakeConnection::Log> ask_for_shares()
    {
        auto connection = std::make_unique<FakeConnection>();
        connection->push(make_block("22 serialization::archive 10 6 duvrek 1000"));
        connection->push(request(1, std::string("127.0.0.1"), std::string("stranger@example.com")));
        auto log = connection->log();
        program->peer_engine()->connection_handler(std::move(connection));
        return log;
    }
};

} // namespace

TEST_F(ProgramPeerEngineTest, AnswersAPeerWhileSignedInAndNoLongerAfterTheSignOut)
{
    ClientAction* engine = program->peer_engine();
    ASSERT_NE(engine, nullptr);

    // A stranger sees none of the shares, but is answered.
    const auto answered = ask_for_shares();
    EXPECT_EQ(answered->sent,
              (std::vector<std::string>{"duvrekok", "22 serialization::archive 10 6 duvrek 0"}));
    EXPECT_EQ(answered->closes, 1);

    program->sign_out(false);
    EXPECT_EQ(program->peer_engine(), engine) << "the engine stays for the next sign-in";
    const auto refused = ask_for_shares();
    EXPECT_EQ(refused->sent, std::vector<std::string>{"duvrekok"});
    EXPECT_EQ(refused->closes, 1);
}

namespace {

std::string chat_from(const std::string& account, const std::string& instance, int kind, const std::string& text)
{
    dk_Chitchat_MSG message;
    message.set_kind(kind);
    message.set_text(text);
    message.set_sender_key(account + instance);
    message.set_sender_instance_id(instance);
    return message.save();
}

} // namespace

TEST_F(ProgramPeerEngineTest, AFriendsNewsReachThePagesThroughTheHooksWithoutAWindow)
{
    const std::string friend_account = "f@example.com";
    const std::string instance = "@C++3381|" + friend_account + "-127.0.0.2";
    list_friend(*program->network(), friend_account, "127.0.0.2");
    std::mutex mutex;
    std::vector<std::string> chats;
    std::vector<int> share_reloads;
    std::atomic<int> printer_refreshes{0};
    FriendPageHooks pages;
    pages.deliver_chat = [&](dk_Chitchat_MSG message) {
        std::lock_guard<std::mutex> hold(mutex);
        chats.push_back(message.text());
    };
    pages.refresh_printer_page = [&] { ++printer_refreshes; };
    FriendPageHooks::install(pages);
    RoomWindowHooks rooms;
    rooms.reload_share_page = [&](int page, int code) {
        std::lock_guard<std::mutex> hold(mutex);
        share_reloads.push_back(page * 100 + code);
    };
    RoomWindowHooks::install(rooms);
    auto from_friend = [&](const std::vector<PeerBlock>& blocks) {
        FakeConnection connection;
        connection.set_identity(PeerIdentity{"127.0.0.2", false, {}, {}});
        for (const PeerBlock& block : blocks)
            connection.push(block);
        program->peer_engine()->threadPTP_Operate(connection);
    };

    from_friend({request(10001), make_block(chat_from(friend_account, instance, 1, "你好")),
                 make_block(chat_from(friend_account, instance, 8, "notice"))});
    from_friend({request(1002, 1, friend_account, instance, std::string("Office"), 1, std::string("r"))});

    ASSERT_TRUE(wait_until([&] { return printer_refreshes.load() == 1; })) << "the printer page lists again";
    {
        std::lock_guard<std::mutex> hold(mutex);
        EXPECT_EQ(chats, (std::vector<std::string>{"你好", "notice"}));
        EXPECT_EQ(share_reloads, std::vector<int>{0}) << "the friends' shares page, once";
    }
    program->network()->lock_share_print_list();
    const auto printers = program->network()->friend_print_list();
    program->network()->unlock_share_print_list();
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers.front().printer_name(), "Office");
    FriendPageHooks::install({});
    RoomWindowHooks::install({});
}
