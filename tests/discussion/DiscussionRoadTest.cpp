// Share comments and the take-part switch through the program's real VL_cont and svcbridge against the
// call-server test peer: the records pane completes the comment file from the server, asking only for newer
// comments, and the switch changes the server's record.
#include "../common/SettingsFixture.h"
#include "CallServerPeer.h"
#include "SeededPeers.h"
#include "DiscussionSupport.h"
#include "DynamicLibrary.h"
#include "core/facade/FacadeBuffers.h"
#include "core/facade/SYSTEM_DK.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/discussion/Father_Chat_From.h"
#include "messaging/discussion/Father_Chat_From_Left.h"
#include "messaging/discussion/ShareCommentFiles.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QTest>
#include <QTextEdit>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace {

// Signs bob in through the facade over the loaded library and wires that facade into a
// Chitchat_Manage whose other services are fakes, so that clicks in a discussion window travel to
// the peer and back. The steps build on one another: one click fetches two comments, a later
// opening adds a third, then the switch is tried on a share the peer has and on one it lacks. The
// peer's shares change while the window stays open. Answers come after a click has returned, so
// the test waits before it compares.
testpeers::CallServerPeer& peer()
{
    return testpeers::seeded_call_server([](testpeers::CallServerPeer& server) {
        auto& s = server.state();
        s.add_account({"ann@ex.com", "pw-ann", "Ann", "138", "Dev", "default.png", "7", "0", 0});
        s.add_account({"bob@ex.com", "pw-bob", "Bob", "139", "Ops", "bob.png", "8", "3", 0});
        s.make_friends("ann@ex.com", "bob@ex.com");
    });
}

testpeers::Share server_share(std::vector<std::string> comments)
{
    testpeers::Share share;
    share.id = "0a1b2c3d4e5f";
    share.path = "/home/ann/plan.pdf";
    share.owner = "ann@ex.com";
    share.followers["bob@ex.com"] = 2;
    share.comments = std::move(comments);
    return share;
}

class DiscussionRoad : public DataFolderTest {};

} // namespace

TEST_F(DiscussionRoad, CommentsAreCompletedFromTheServerAndTheSwitchReachesIt)
{
    peer().state().add_share(server_share({"1,first,ann@ex.com,2026-12-01 10:00", "2,second,bob@ex.com,2026-12-01 11:00"}));
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    ASSERT_TRUE(library.loaded()) << library.error();
    const SYSTEM_DK facade(library);
    // The trailing () zeroes each array, so the part the library leaves unwritten still ends a
    // string; id is later read as one.
    std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
        messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
    ASSERT_EQ(facade.log_in("bob@ex.com", "pw-bob", "127.0.0.1", "LM-", id.get(), info.get(), friends.get(),
                            messages.get(), pending.get(), machines.get()),
              0);

    FakeDiscussion fake;
    std::atomic<int> answered{0};
    fake.own.set_account("bob@ex.com");
    fake.own.set_instance_id(id.get());
    Chitchat_Manage::Options options;
    options.run_timer = false;
    options.desktop = QRect(0, 0, 1280, 800);
    options.send = [](const dk_Chitchat_MSG&) {};
    options.play_message_sound = [] {};
    // The callback owes a string while the facade fills a buffer, so the text is copied before the
    // buffer goes at the return.
    options.share_comments = [&](const std::string& email, const std::string& share_id, int a, int b, int c, int d,
                                 std::string& reply) {
        auto buffer = std::make_unique<ReplyBuffer>();
        const int result = facade.get_share_comments(email, share_id, buffer->text, &buffer->length, a, b, c, d);
        reply = buffer->text;
        return result;
    };
    options.nickname_of = [](const std::string& account) { return "nick-" + account; };
    options.discussion_services = [&] {
        DiscussionServices services = fake.services();
        services.set_discussion = [&](const std::string& account, const std::string& share_id, int value) {
            const int result = facade.set_share_discussion(account, share_id, value);
            // Counted once the facade has returned. The wait for 2 at the end thus also keeps the
            // locals used here in place until both calls are this far.
            ++answered;
            return result;
        };
        return services;
    };
    Chitchat_Manage manager(options);

    NetShareFile share = discussed_share("room-road", "ann@ex.com", true);
    // Comments and switch are asked for by share id, so the helper's "sid-room-road" has to give
    // way to the id the peer knows.
    share.set_share_id("0a1b2c3d4e5f");
    Father_Chat_From* window = manager.open_discussion(share);
    Father_Chat_From_Records* records = window->records_pane();
    QTest::mouseClick(window->message_pane()->records_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return records->comments().size() == 2; }, std::chrono::seconds(15)));
    EXPECT_EQ(records->comments().back().author(), "nick-bob@ex.com");
    EXPECT_TRUE(records->comment_view()->toPlainText().contains("second"));

    // A third comment on the server: the next opening asks for what is newer than 2 and appends it once.
    peer().state().add_share(server_share({"1,first,ann@ex.com,2026-12-01 10:00", "2,second,bob@ex.com,2026-12-01 11:00",
                                           "3,third,ann@ex.com,2026-12-02 09:00"}));
    // One click hides the records, the next shows them again and so starts another fetch. Were the
    // first two comments taken twice, the list would hold 2 + 3 = 5 and the wait would run out.
    QTest::mouseClick(window->message_pane()->records_button(), Qt::LeftButton);
    QTest::mouseClick(window->message_pane()->records_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return records->comments().size() == 3; }, std::chrono::seconds(15)));
    std::list<Share_Comment_Data> stored;
    int highest = 0;
    ASSERT_TRUE(share_comments::read(share_comments::file_path("0a1b2c3d4e5f"), stored, &highest));
    EXPECT_EQ(stored.size(), 3u);
    EXPECT_EQ(highest, 3);

    // The take-part switch: the server's record changes and so does the switch.
    window->settings_pane()->yes_button()->click();
    ASSERT_TRUE(
        wait_until([&] { return window->settings_pane()->no_button()->is_clickable(); }, std::chrono::seconds(15)));
    bool on = false;
    // The share was added twice under one id, so one matching record with the flag set is enough.
    for (const testpeers::Share& entry : peer().state().shares())
        on = on || (entry.id == "0a1b2c3d4e5f" && entry.discussion == 1);
    EXPECT_TRUE(on);

    // A share the server does not know refuses: the switch stays.
    NetShareFile unknown = discussed_share("room-unknown", "ann@ex.com", true);
    unknown.set_share_id("ffffffffffff");
    Father_Chat_From* other = manager.open_discussion(unknown);
    other->settings_pane()->yes_button()->click();
    // A refusal changes nothing on screen to wait for, so the counter is watched instead; it
    // stands at 1 from the earlier switch.
    ASSERT_TRUE(wait_until([&] { return answered.load() == 2; }, std::chrono::seconds(15)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(other->settings_pane()->no_button()->is_clickable());
    EXPECT_TRUE(other->settings_pane()->yes_button()->is_clickable());
}
