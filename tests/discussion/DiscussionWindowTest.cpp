// The share-discussion window: its top bar, take-part switch, message pane, comment records and how the
// chat-window manager opens, finds and closes it.
#include "../common/SettingsFixture.h"
#include "DiscussionSupport.h"
#include "TextHelpers.h"
#include "messaging/chat/C_MessageBox.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/discussion/Father_Chat_From.h"
#include "messaging/discussion/Father_Chat_From_Left.h"
#include "messaging/discussion/ShareCommentFiles.h"
#include "messaging/discussion/Small_Friend_Table.h"
#include "messaging/rooms/RoomLineSink.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <thread>

namespace {

// Drives the discussion window without a server: FakeDiscussion's scripted services and a canned
// comment reply feed a Chitchat_Manage with its timer off, and the tests click, hand in room lines
// and read the widgets back. Windows are opened through the manager, which finds them by room id,
// except in two tests that build one directly to give it services of their own. Some answers come
// from other threads and reach the widgets later, so the tests wait for a visible change or a
// recorded call before they compare.
const std::string kOwnInstance = "@C++3381|OWNMACHINEKEYAAx";

// The manager is declared last because its callbacks use the fake and the reply: members are
// destroyed in reverse order.
class Discussion : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        fake.own.set_account("me@x.cn");
        fake.own.set_nickname("me-nick");
        fake.own.set_instance_id(kOwnInstance);
        Chitchat_Manage::Options options;
        options.run_timer = false;
        options.desktop = QRect(0, 0, 1280, 800);
        options.send = [](const dk_Chitchat_MSG&) {};
        options.play_message_sound = [] {};
        // Gives the canned reply whatever range is asked for, so what counts as newer is up to the
        // test's script. The reply is read at the call, not here: a test has to set it before the
        // records open.
        options.share_comments = [this](const std::string&, const std::string&, int, int, int, int,
                                        std::string& out) {
            std::lock_guard<std::mutex> lock(fake.mutex);
            out = comments_reply;
            return 0;
        };
        options.nickname_of = [](const std::string& account) { return "nick-" + account; };
        options.discussion_services = [this] { return fake.services(); };
        manager = std::make_unique<Chitchat_Manage>(options);
    }
    void TearDown() override
    {
        // The manager goes while the data folder is still in place, since its windows keep their
        // comment files there.
        manager.reset();
        DataFolderTest::TearDown();
    }

    Father_Chat_From* open(const NetShareFile& share) { return manager->open_discussion(share); }

    // Account and instance id together decide whether a line counts as the user's own; rid names
    // the room it belongs to.
    static Chats_Message_Date line(const std::string& account, const std::string& instance, const std::string& room,
                                   const std::string& text)
    {
        Chats_Message_Date l;
        l.sender_account = account;
        l.sender_instance_id = instance;
        l.rid = room;
        l.msg = text;
        return l;
    }

    FakeDiscussion fake;
    // The second field is the number of entries that follow, each closed by #: "1#0#" carries
    // none, while "1#5#" is followed by five.
    std::string comments_reply = "1#0#";
    std::unique_ptr<Chitchat_Manage> manager;
};

} // namespace

TEST_F(Discussion, TheTopBarOffersWhatTheShareAllows)
{
    // The owner's state and the sharing machine's key are the inputs, the flags after them what
    // the bar must then show. The name also goes into the room id, which gives each case a room of
    // its own.
    struct Case {
        const char* name;
        bool online;
        std::string machine;
        bool open_shown, download_shown;
        bool offline_mark;
    };
    // Taken out of the user's own instance id, so that the share counts as coming from this very
    // machine.
    const std::string own_key = second_bar_field(kOwnInstance);
    for (const Case& c : {Case{"friend online", true, "MK-FRIEND", true, true, false},
                          Case{"own share", true, own_key, true, false, false},
                          Case{"owner offline", false, "MK-FRIEND", false, false, true}}) {
        Father_Chat_From* window = open(discussed_share(std::string("room-") + c.name, "owner@x.cn", c.online, c.machine));
        Father_Chat_From_Top* top = window->top_bar();
        // isHidden() asks about the button's own state; isVisible() would also be false whenever
        // the window around it is not on screen.
        EXPECT_EQ(!top->open_button()->isHidden(), c.open_shown) << c.name;
        EXPECT_EQ(!top->download_button()->isHidden(), c.download_shown) << c.name;
        EXPECT_EQ(top->sharer_label()->text().contains(QStringLiteral("(离线)")), c.offline_mark) << c.name;
        EXPECT_TRUE(top->sharer_label()->text().contains(QStringLiteral("共享者：nick-owner@x.cn"))) << c.name;
        EXPECT_EQ(window->windowTitle(), QStringLiteral("report.txt"));
        window->close_window();
    }

    // The user's own share opens the item in the file manager.
    Father_Chat_From* own = open(discussed_share("room-own", "me@x.cn", true, own_key));
    own->top_bar()->open_button()->picture_button()->click();
    EXPECT_EQ(fake.explored, std::vector<std::string>{"/home/owner/report.txt"});
}

TEST_F(Discussion, TheSwitchFollowsTheServersAnswer)
{
    ShareRoomRegistry::Services rooms;
    std::vector<int> reloads;
    // Notes each page reload asked for, which tells an accepted switch from a refused one.
    rooms.reload_page = [&](ShareRoomRegistry::Page page, int) { reloads.push_back(page); };
    ShareRoomRegistry registry(rooms);
    NetShareFile share = discussed_share("room-t", "owner@x.cn", true);
    share.set_discussion_flag(1);
    // The flag is looked up in the registry by room id, so the share has to be listed there before
    // the switch can change it.
    registry.lock_shares();
    registry.share_list().push_back(share);
    registry.unlock_shares();
    auto services = fake.services();
    services.registry = [&] { return &registry; };

    // Built by hand because the manager would hand out the fake's services, whose registry is
    // null. Declared after the registry and the services, the window is destroyed before them.
    Father_Chat_From window(&share, services, nullptr);
    window.build_ui();
    Father_Chat_From_Right* pane = window.settings_pane();
    // The clickable button is the one that would change something: with flag 1 that is no, with
    // flag 0 it is yes.
    EXPECT_EQ(pane->yes_button()->is_clickable(), false) << "yes is the current choice";
    EXPECT_EQ(pane->no_button()->is_clickable(), true);

    // The server refuses: the switch stays on yes, the registry keeps its flag.
    fake.take_part_result = -3;
    pane->no_button()->click();
    // The recorded call is the sign to wait for when nothing on screen changes. It is written
    // under the fake's mutex, so it is read under it too.
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard<std::mutex> l(fake.mutex);
            return fake.take_part_calls.size() == 1;
        },
        std::chrono::seconds(15)));
    // A refusal posts nothing to the pane; whatever is queued runs before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane->yes_button()->is_clickable());
    EXPECT_EQ(registry.discussion_flag_of("room-t"), 1);
    EXPECT_TRUE(reloads.empty());

    // The server agrees: flag, pages and switch follow.
    fake.take_part_result = 0;
    pane->no_button()->click();
    ASSERT_TRUE(wait_until([&] { return pane->yes_button()->is_clickable(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(pane->no_button()->is_clickable());
    EXPECT_EQ(registry.discussion_flag_of("room-t"), 0);
    // The accepted change reloads two pages; the refused one before it added none.
    EXPECT_EQ(reloads.size(), 2u);
    std::lock_guard<std::mutex> l(fake.mutex);
    EXPECT_EQ(fake.take_part_calls.back(), std::make_pair(std::string("me@x.cn|sid-room-t"), 0));
}

TEST_F(Discussion, AClosedWindowsLateServerAnswerReachesNothing)
{
    const NetShareFile share = discussed_share("room-late", "owner@x.cn", true);
    // Holds the server call back: the test takes the gate before the click, and the call can
    // answer only once the test lets go of it. This needs the call to run on another thread, as
    // the click must return while the call still waits.
    std::mutex gate;
    gate.lock();
    std::atomic<bool> finished{false};
    auto services = fake.services();
    services.set_discussion = [&](const std::string&, const std::string&, int) {
        std::lock_guard<std::mutex> hold(gate);
        return 0;
    };
    // Asked for after the answer was posted to the pane.
    services.room_client = [&]() -> std::shared_ptr<ChatRoomClient> {
        finished = true;
        return nullptr;
    };
    // On the heap so that it can be deleted in mid-call. The order click, delete, unlock is what
    // makes the answer late.
    auto* window = new Father_Chat_From(&share, services, nullptr);
    window->build_ui();
    window->settings_pane()->yes_button()->click();
    delete window;
    gate.unlock();
    // The wait also keeps the gate and the flag in place until the late call has used them.
    ASSERT_TRUE(wait_until([&] { return finished.load(); }, std::chrono::seconds(15)));
    // The posted answer finds the pane gone and touches nothing (ASan would tell).
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST_F(Discussion, LinesOfOthersAreShownAsTextAndOwnLinesOnceWhenSent)
{
    NetShareFile share = discussed_share("room-m", "owner@x.cn", true);
    fake.followers[share.share_id()] = {FilePermission("b@x.cn", 2)};
    Father_Chat_From* window = open(share);
    ASSERT_TRUE(wait_until(
        [&] { return window->settings_pane()->member_table()->rows().size() == 2; }, std::chrono::seconds(15)));
    QTextEdit* view = window->message_pane()->message_view();

    // Typed and sent: shown at once and queued for the room.
    window->message_pane()->input_box()->text_edit()->setPlainText(QStringLiteral("大家好"));
    window->message_pane()->send_button()->click();
    EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("大家好")));
    EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("me-nick")));
    {
        // The block gives the lock back before the next click: queue_message takes the same mutex,
        // and a thread cannot lock a std::mutex it already holds.
        std::lock_guard<std::mutex> l(fake.mutex);
        ASSERT_EQ(fake.queued.size(), 1u);
        EXPECT_EQ(fake.queued[0].room_id(), "room-m");
        EXPECT_EQ(from_gbk(fake.queued[0].text()), QStringLiteral("大家好"));
    }
    window->message_pane()->send_button()->click(); // empty box: nothing
    EXPECT_EQ(fake.queued.size(), 1u);

    // The own line coming back from the room is not shown twice; the same account on another machine is.
    window->on_room_message(line("me@x.cn", kOwnInstance, "room-m", to_gbk(QStringLiteral("大家好"))));
    // Same account but another instance id: this line was not typed here, and dropping it by
    // account alone would lose it.
    window->on_room_message(line("me@x.cn", "@C++3381|OTHERMACHINEKEYx", "room-m", "from my laptop"));
    // A member's markup stays text: no link or picture can reach this window.
    window->on_room_message(line("b@x.cn", "@C++3381|BBBB", "room-m", "<a href='dowm#x'>click</a><img src='/etc/x.png'>"));
    window->on_room_message(line("stranger@x.cn", "@C++3381|CCCC", "room-m", "hi"));
    // The stranger's line is handed over last, so the checks wait for it. Its sender is not in the
    // member table and is therefore shown by account, not by nickname.
    ASSERT_TRUE(wait_until([&] { return view->toPlainText().contains("stranger@x.cn"); }, std::chrono::seconds(15)));
    EXPECT_EQ(view->toPlainText().count(QStringLiteral("大家好")), 1);
    EXPECT_TRUE(view->toPlainText().contains("from my laptop"));
    EXPECT_TRUE(view->toPlainText().contains("nick-b@x.cn"));
    EXPECT_TRUE(view->toPlainText().contains("<a href='dowm#x'>click</a><img src='/etc/x.png'>"));
    // toHtml() writes an angle bracket in text as &lt;, so a literal "<img" or "<a " could come
    // only from a real picture or link.
    EXPECT_FALSE(view->toHtml().contains("<img"));
    EXPECT_FALSE(view->toHtml().contains("<a "));
    EXPECT_EQ(window->unread_count(), 0) << "a shown window counts nothing";
}

TEST_F(Discussion, ManagerFindsOpenWindowsOnlyAndHiddenWindowsCountUnreadLines)
{
    const NetShareFile share = discussed_share("room-w", "owner@x.cn", true);
    Father_Chat_From* first = open(share);
    EXPECT_EQ(open(share), first) << "brought forward, not made twice";
    EXPECT_EQ(manager->discussion_windows_copy().size(), 1u);
    first->close_window();
    EXPECT_EQ(manager->find_discussion_window("room-w"), nullptr);
    // A closed window gives up its room id, so a lookup no longer matches it and the next open
    // makes a new window.
    EXPECT_EQ(first->room_id(), "");
    Father_Chat_From* second = open(share);
    EXPECT_NE(second, first);

    // A line for a room without a window, arriving on another thread: a hidden window opens with it.
    const NetShareFile other = discussed_share("room-x", "owner@x.cn", true);
    // Widgets may be made only on the user-interface thread, so the window cannot be expected when
    // this thread ends. The two calls belong together: false from the first says that the room has
    // no window, and the second then asks for one that starts with the same line.
    std::thread([&] {
        RoomLineSink* sink = manager->room_line_sink();
        EXPECT_FALSE(sink->deliver_to_open_window(line("b@x.cn", "@C++3381|B", "room-x", "first")));
        sink->open_discussion_with_message(other, line("b@x.cn", "@C++3381|B", "room-x", "first"));
    }).join();
    ASSERT_TRUE(
        wait_until([&] { return manager->find_discussion_window("room-x") != nullptr; }, std::chrono::seconds(15)));
    Father_Chat_From* hidden = manager->find_discussion_window("room-x");
    EXPECT_TRUE(hidden->hidden_state());
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_EQ(hidden->unread_count(), 1);
    ASSERT_EQ(manager->unread_copy().size(), 1u);
    EXPECT_EQ(manager->unread_copy().front().kind, 1);

    std::thread([&] {
        // Hidden still counts as open: the line goes to the existing window, and its unread count
        // rises from 1 to 2.
        EXPECT_TRUE(manager->room_line_sink()->deliver_to_open_window(line("b@x.cn", "@C++3381|B", "room-x", "second")));
    }).join();
    ASSERT_TRUE(wait_until([&] { return hidden->message_pane()->message_view()->toPlainText().contains("second"); },
        std::chrono::seconds(15)));
    EXPECT_EQ(hidden->unread_count(), 2);

    // Showing it clears the count; closing it leaves no unread entry behind.
    manager->show_discussion_window(hidden);
    EXPECT_EQ(hidden->unread_count(), 0);
    EXPECT_TRUE(manager->unread_copy().empty());
    hidden->close_window();
    EXPECT_FALSE(manager->room_line_sink()->deliver_to_open_window(line("b@x.cn", "@C++3381|B", "room-x", "late")));

    // A hidden window with unread lines that closes takes its unread entry with it.
    manager->open_discussion_with_message(discussed_share("room-y", "owner@x.cn", true),
                                          line("b@x.cn", "@C++3381|B", "room-y", "unseen"));
    ASSERT_EQ(manager->unread_copy().size(), 1u);
    manager->find_discussion_window("room-y")->close_window();
    EXPECT_TRUE(manager->unread_copy().empty());
    EXPECT_TRUE(manager->blink_icon().isNull());
}

TEST_F(Discussion, WindowsOfSharesNoLongerListedClose)
{
    const NetShareFile kept = discussed_share("room-k", "owner@x.cn", true);
    const NetShareFile gone = discussed_share("room-g", "owner@x.cn", true);
    Father_Chat_From* kept_window = open(kept);
    open(gone);
    // The argument lists the shares that remain; a window whose share is not among them is closed.
    // The empty list further down therefore closes the last one as well.
    manager->close_orphan_discussions({kept});
    EXPECT_EQ(manager->find_discussion_window("room-k"), kept_window);
    EXPECT_EQ(manager->find_discussion_window("room-g"), nullptr);
    manager->close_orphan_discussions({});
    EXPECT_TRUE(manager->discussion_windows_copy().empty());
}

TEST_F(Discussion, CommentRecordsComeFromTheFileAndTheServerThirtyAPage)
{
    NetShareFile share = discussed_share("room-c", "owner@x.cn", true);
    std::list<Share_Comment_Data> stored;
    for (int i = 1; i <= 40; ++i) {
        Share_Comment_Data item;
        item.set_id(i);
        item.set_text("comment " + std::to_string(i));
        item.set_author("author");
        item.set_time_text("t");
        stored.push_back(item);
    }
    // Has to be on disk before the records open, since the pane completes this file: ids 1 to 40
    // from here and 41 to 45 from the reply make 45.
    ASSERT_TRUE(share_comments::write(share_comments::file_path(share.share_id()), stored));
    comments_reply = "1#5#41,comment 41,a@x.cn,t#42,comment 42,a@x.cn,t#43,comment 43,a@x.cn,t#44,comment 44,a@x.cn,t#"
                     "45,comment 45,a@x.cn,t#";

    Father_Chat_From* window = open(share);
    EXPECT_EQ(window->right_column_width(), 210);
    QTest::mouseClick(window->message_pane()->records_button(), Qt::LeftButton);
    EXPECT_TRUE(window->records_shown());
    EXPECT_EQ(window->right_column_width(), 310);
    Father_Chat_From_Records* records = window->records_pane();
    ASSERT_TRUE(wait_until([&] { return records->comments().size() == 45; }, std::chrono::seconds(15)));

    // The last page holds the newest 30 (16 to 45), in the lighter style.
    EXPECT_EQ(records->current_page(), 2);
    EXPECT_EQ(records->page_label()->text(), QStringLiteral("页/2页"));
    EXPECT_EQ(records->page_field()->text(), QStringLiteral("2"));
    QString text = records->comment_view()->toPlainText();
    EXPECT_FALSE(text.contains("comment 15\n"));
    EXPECT_TRUE(text.contains("comment 16"));
    EXPECT_TRUE(text.contains("comment 45"));
    EXPECT_TRUE(records->comment_view()->toHtml().contains("#3d90fd"));
    // Page 2 is the last, so the step is ignored and does not lead to an empty page 3.
    records->slot_next_page();
    EXPECT_EQ(records->current_page(), 2);

    // The two pages overlap: page 1 holds 1 to 30, while the last page is filled up to thirty
    // instead of showing the 15 left over. Comments 16 to 30 are therefore on both.
    records->slot_first_page();
    text = records->comment_view()->toPlainText();
    EXPECT_EQ(records->current_page(), 1);
    // The line break matters: without it "comment 1" would also be found in "comment 10" to
    // "comment 19".
    EXPECT_TRUE(text.contains("comment 1\n") || text.startsWith("author"));
    EXPECT_TRUE(text.contains("comment 30"));
    EXPECT_FALSE(text.contains("comment 31"));
    // Pages before the last are drawn in a different colour, which is how the test tells the two
    // styles apart.
    EXPECT_TRUE(records->comment_view()->toHtml().contains("#346545"));
    records->slot_back_page();
    EXPECT_EQ(records->current_page(), 1);

    // Written back whole: the next opening asks only for what is newer than 45.
    std::list<Share_Comment_Data> again;
    int highest = 0;
    // Had only the fetched part been written, 5 entries would come back here, not 45.
    ASSERT_TRUE(share_comments::read(share_comments::file_path(share.share_id()), again, &highest));
    EXPECT_EQ(again.size(), 45u);
    EXPECT_EQ(highest, 45);

    QTest::mouseClick(window->message_pane()->records_button(), Qt::LeftButton);
    EXPECT_FALSE(window->records_shown());
    EXPECT_EQ(window->right_column_width(), 210);
}

TEST_F(Discussion, AShareWithCommentsOpensOnThemAndOneWithoutOnTheConversation)
{
    comments_reply = "1#1#1,nice,carol@x.cn,2026-12-01 10:00#";
    NetShareFile commented = discussed_share("room-n", "owner@x.cn", true);
    // A comment count in the share is what makes its window open on the records. The helper sets
    // none, which is the other case checked at the end.
    commented.set_comment_count(1);
    Father_Chat_From* window = open(commented);
    EXPECT_TRUE(window->records_shown());
    Father_Chat_From_Records* records = window->records_pane();
    ASSERT_TRUE(wait_until([&] { return records->comments().size() == 1; }, std::chrono::seconds(15)));
    // The wait looked at the list, not at the text, so whatever is still queued for the view gets
    // its turn first.
    QCoreApplication::processEvents();
    EXPECT_TRUE(records->comment_view()->toPlainText().contains("nice"));
    // Opened again while open: it stays as the user left it.
    QTest::mouseClick(window->message_pane()->records_button(), Qt::LeftButton);
    EXPECT_EQ(open(commented), window);
    EXPECT_FALSE(window->records_shown());

    EXPECT_FALSE(open(discussed_share("room-q", "owner@x.cn", true))->records_shown());
}

TEST_F(Discussion, NoCommentsShowPageZero)
{
    Father_Chat_From* window = open(discussed_share("room-e", "owner@x.cn", true));
    QTest::mouseClick(window->message_pane()->records_button(), Qt::LeftButton);
    Father_Chat_From_Records* records = window->records_pane();
    // An empty list looks the same before and after the fetch, so the page label has to tell that
    // the empty reply was taken in.
    ASSERT_TRUE(wait_until(
        [&] { return records->page_label()->text() == QStringLiteral("页/0页"); }, std::chrono::seconds(15)));
    EXPECT_EQ(records->page_field()->text(), QStringLiteral("0"));
    EXPECT_TRUE(records->comment_view()->toPlainText().isEmpty());
}

TEST_F(Discussion, MaximiseAndRestoreReturnToTheFormerGeometry)
{
    Father_Chat_From* window = open(discussed_share("room-g", "owner@x.cn", true));
    const QRect before = window->geometry();
    // Centred on the desktop given in SetUp: 285 from the left and 145 from the top.
    EXPECT_EQ(before, QRect((1280 - 710) / 2, (800 - 510) / 2, 710, 510));
    // The same button does both: the window has to remember its former geometry for the second
    // click.
    window->top_bar()->max_button()->click();
    EXPECT_EQ(window->geometry(), QRect(0, 0, 1280, 800));
    window->top_bar()->max_button()->click();
    EXPECT_EQ(window->geometry(), before);
}
