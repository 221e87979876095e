/*
 * Drives chat windows through a Chitchat_Manage whose outside effects are replaced: messages,
 * sounds and first-send calls are captured in the fixture, the desktop is a fixed rectangle, and
 * the timer is off, so a test calls tick() itself. A typical test opens a window, types or
 * delivers lines, then checks the shown text, the window's lists or the file on disk. A new line
 * waits in the recent list, moves to the history on a merge and reaches the file on a save, so the
 * order of ticks and closes decides where a test finds it.
 */
#include "../common/SettingsFixture.h"
#include "ChatTestSupport.h"
#include "messaging/chat/C_MessageBox.h"
#include "messaging/chat/ChatHistory.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/My_button.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextBrowser>
#include <memory>
#include <vector>

namespace {

class ChatWindowTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        // The base goes first because data_folder, where a window looks for avatar files, comes
        // from it.
        DataFolderTest::SetUp();
        Chitchat_Manage::Options options;
        // With the timer off nothing is merged or saved between two steps of a test, which the
        // tests that count ticks and recent lines rely on.
        options.run_timer = false;
        options.send = [this](const dk_Chitchat_MSG& m) { sent.push_back(m); };
        options.on_first_send = [this] { ++first_sends; };
        options.play_message_sound = [this] { ++sounds; };
        options.desktop = QRect(0, 0, 1280, 800);
        manager = std::make_unique<Chitchat_Manage>(options);
    }
    void TearDown() override
    {
        // The manager goes before the base, in the reverse order of SetUp. Its callbacks capture
        // this fixture, so it must not outlive the members they write to.
        manager.reset();
        DataFolderTest::TearDown();
    }

    // Returns the last window in the manager's list, which is right only while new windows are
    // appended there. The window stays the manager's; a test must not delete it.
    DK_Chitchat_From* open(const UserInformation_Model& peer, bool warehouse = false)
    {
        manager->slot_addfromtomain(own, peer, false, warehouse);
        return manager->chat_windows_copy().back();
    }

    // The sender key is wang's account followed by his instance id, the same string his window
    // gives as peer_key(). The text is GBK but not escaped, so a test can see what the receiving
    // side does with "<".
    dk_Chitchat_MSG from_peer(const QString& text)
    {
        dk_Chitchat_MSG m;
        m.set_kind(1);
        m.set_text(to_gbk(text));
        m.set_sender_nickname(to_gbk(QStringLiteral("老王")));
        m.set_time_text("09:10:11");
        m.set_sender_key("wang@x.cnINST-W");
        return m;
    }

    UserInformation_Model own = chat_user(QStringLiteral("me@x.cn"), QStringLiteral("我自己"), "INST-ME",
                                          "127.0.0.2", "lan-1");
    UserInformation_Model wang = chat_user(QStringLiteral("wang@x.cn"), QStringLiteral("老王"), "INST-W",
                                           "127.0.0.3", "lan-1");
    std::unique_ptr<Chitchat_Manage> manager;
    std::vector<dk_Chitchat_MSG> sent;
    int first_sends = 0;
    int sounds = 0;
};

QString plain(QTextBrowser* view)
{
    return view->toPlainText();
}

} // namespace

TEST_F(ChatWindowTest, IdentityStringsFollowTheNetworkTags)
{
    struct Case {
        std::string own_tag, peer_tag;
        bool direct;
    };
    // Equal tags that are not empty give both direct addresses. Two empty tags are equal as well
    // but give none, and neither do two different ones.
    for (Case c : {Case{"lan-1", "lan-1", true}, Case{"", "", false}, Case{"lan-1", "lan-2", false}}) {
        UserInformation_Model me = own;
        me.set_network_key(c.own_tag);
        UserInformation_Model peer = wang;
        peer.set_network_key(c.peer_tag);
        // This window is built on the stack and given its users directly, so each case starts
        // afresh and open() is not involved.
        DK_Chitchat_From window(manager.get());
        window.set_chat_users(me, peer);
        EXPECT_EQ(window.peer_key(), "wang@x.cnINST-W");
        EXPECT_EQ(window.own_key(), "me@x.cnINST-ME");
        EXPECT_EQ(window.peer_instance_id(), "INST-W");
        EXPECT_EQ(window.own_instance_id(), "INST-ME");
        EXPECT_EQ(window.peer_direct_ip(), c.direct ? "127.0.0.3" : "") << c.own_tag << "/" << c.peer_tag;
        EXPECT_EQ(window.own_direct_ip(), c.direct ? "127.0.0.2" : "");
        EXPECT_TRUE(window.peer_online());
        EXPECT_EQ(window.windowTitle(), QStringLiteral("老王"));
        EXPECT_EQ(window.second_line_text(), QStringLiteral("wang@x.cn"));
        EXPECT_EQ(window.share_browser()->friend_instance(), "INST-W");
    }
}

TEST_F(ChatWindowTest, OfflinePeerAvatarAndKeysOfStoreHouseAndClosedWindows)
{
    UserInformation_Model offline = wang;
    // The empty instance id is what makes the peer offline. The empty account makes the second
    // line fall back to the IP address.
    offline.set_instance_id("");
    offline.set_account("");
    offline.set_avatar("folder/sub/face.png");
    DK_Chitchat_From window(manager.get());
    window.set_chat_users(own, offline);
    EXPECT_FALSE(window.peer_online());
    EXPECT_EQ(window.avatar_path(), QStringLiteral(":/images/sys_unline.png"));
    EXPECT_FALSE(window.avatar_pixmap().isNull());
    EXPECT_EQ(window.second_line_text(), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(window.share_browser()->friend_instance(), "");

    // An offline peer's grey copy of its picture: only the file name is looked for, with "g" after it.
    QDir().mkpath(data_folder + QStringLiteral("HeadImage"));
    QPixmap face(8, 8);
    face.fill(Qt::red);
    // The format is named because Qt cannot derive it from the suffix "pngg"; without it the save
    // would fail.
    ASSERT_TRUE(face.save(data_folder + QStringLiteral("HeadImage/face.pngg"), "PNG"));
    // A second window makes the avatar lookup run again now that the file exists; the first one
    // had to use the built-in offline picture.
    DK_Chitchat_From grey(manager.get());
    grey.set_chat_users(own, offline);
    EXPECT_EQ(grey.avatar_path(), data_folder + QStringLiteral("HeadImage/face.pngg"));

    // A store-house window adds "_wh" to the peer key and counts as offline, although wang has an
    // instance id here.
    DK_Chitchat_From* house = open(wang, true);
    EXPECT_EQ(house->peer_key(), "wang@x.cnINST-W_wh");
    EXPECT_FALSE(house->peer_online());
    house->showClose();
    house->showClose();
    // Closing changes both keys, so a closed window no longer matches the pair it was opened for.
    // After the two calls the peer key ends in 23456 twice and the own key in 1234 twice.
    EXPECT_EQ(house->peer_key(), "wang@x.cnINST-W_wh2345623456");
    EXPECT_EQ(house->own_key(), "me@x.cnINST-ME12341234");
    EXPECT_TRUE(house->is_closed());
    EXPECT_TRUE(house->removal_scheduled());
}

TEST_F(ChatWindowTest, SendingQueuesOneKindOneMessageWithTheSixIdentityStrings)
{
    DK_Chitchat_From* window = open(wang);
    window->input_box()->text_edit()->setPlainText(QStringLiteral("a<b>你好"));
    // The key press goes to the text edit, so the Ctrl+Return shortcut is covered together with
    // the send.
    QTest::keyClick(window->input_box()->text_edit(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(sent.size(), 1u);
    const dk_Chitchat_MSG& m = sent[0];
    EXPECT_EQ(m.kind(), 1);
    // The message carries escaped text in GBK, while the view further down shows "a<b>" as it was
    // typed.
    EXPECT_EQ(m.text(), to_gbk(QStringLiteral("a&lt;b&gt;你好")));
    EXPECT_EQ(m.receiver_key(), "wang@x.cnINST-W");
    EXPECT_EQ(m.sender_key(), "me@x.cnINST-ME");
    // Both IP addresses are filled only because the two users share the tag "lan-1"; with
    // different tags they would be empty.
    EXPECT_EQ(m.receiver_ip(), "127.0.0.3");
    EXPECT_EQ(m.receiver_instance_id(), "INST-W");
    EXPECT_EQ(m.sender_ip(), "127.0.0.2");
    EXPECT_EQ(m.sender_instance_id(), "INST-ME");
    EXPECT_EQ(m.sender_nickname(), to_gbk(QStringLiteral("我自己")));
    EXPECT_EQ(m.receiver_nickname(), to_gbk(QStringLiteral("老王")));
    EXPECT_TRUE(window->input_box()->text().isEmpty());
    EXPECT_TRUE(plain(window->message_view()).contains(QStringLiteral("a<b>你好")));

    // Empty input sends nothing; only the first message counts as chat usage.
    window->slot_sendmessage();
    window->send_text(QStringLiteral("second"));
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(first_sends, 1);
    // Both lines are still in the recent list because no tick has run yet to merge them.
    EXPECT_EQ(window->recent_copy().size(), 2u);
    EXPECT_TRUE(window->recent_copy().front().own());
}

TEST_F(ChatWindowTest, OfflinePeerGetsTheRedNoticeAfterTheLastLineOnly)
{
    UserInformation_Model offline = wang;
    offline.set_instance_id("");
    DK_Chitchat_From* window = open(offline);
    window->show_received(from_peer(QStringLiteral("first")));
    window->show_received(from_peer(QStringLiteral("last")));
    window->input_box()->text_edit()->setPlainText(QStringLiteral("kept"));
    window->slot_sendmessage();
    window->slot_sendmessage();
    // A refused send leaves the typed text in the input box. After two attempts the view holds the
    // last line and two notices, one for each attempt, and "first" is gone from it.
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(window->input_box()->text(), QStringLiteral("kept"));
    const QString shown = plain(window->message_view());
    EXPECT_FALSE(shown.contains(QStringLiteral("first")));
    EXPECT_TRUE(shown.contains(QStringLiteral("last")));
    EXPECT_EQ(shown.count(QStringLiteral("好友为离线状态，无法发送消息")), 2);
    EXPECT_TRUE(window->message_view()->toHtml().contains(QStringLiteral("#ff0000")));
}

TEST_F(ChatWindowTest, ReceivingWhileHeldCountsUnreadAndPlaysTheSound)
{
    DK_Chitchat_From* window = open(wang);
    // While the window is held hidden, each received line adds one to the unread count and plays
    // the sound once, so two lines give 2 and 2.
    window->set_held_hidden(true);
    window->show_received(from_peer(QStringLiteral("x<y")));
    window->show_received(from_peer(QStringLiteral("two")));
    EXPECT_EQ(window->unread_count(), 2);
    EXPECT_EQ(sounds, 2);
    EXPECT_TRUE(plain(window->message_view()).contains(QStringLiteral("x<y")));
    // The raw "x<y" is escaped when it is stored; otherwise the view would take the rest of the
    // line for a tag.
    EXPECT_EQ(window->recent_copy().front().text(), "x&lt;y");
    EXPECT_FALSE(window->recent_copy().front().own());
    window->set_held_hidden(false);
    window->show_received(from_peer(QStringLiteral("three")));
    // Once the window is released, the old count is gone and a new line neither counts as unread
    // nor makes a sound. received_lines() counts held and shown lines alike, hence 3.
    EXPECT_EQ(window->unread_count(), 0);
    EXPECT_EQ(sounds, 2);
    EXPECT_EQ(window->received_lines(), 3);
}

TEST_F(ChatWindowTest, NewPairCreatesAnEmptyHistoryFileAndOnePageWithThePagerOff)
{
    DK_Chitchat_From* window = open(wang);
    const QString path = window->history_path();
    EXPECT_EQ(QFileInfo(path).fileName().size(), 32);
    ASSERT_TRUE(QFileInfo::exists(path));
    // The list starts with one line, so finding it empty afterwards proves that load() replaces
    // what it is given rather than adding to it.
    std::list<DK_Chitchat_MSG_Text> lines{DK_Chitchat_MSG_Text("x", true)};
    EXPECT_TRUE(chat_history::load(path, lines));
    EXPECT_TRUE(lines.empty());

    const int width = window->width();
    window->changeshowrecode();
    // The window grows by the pane's width but never beyond the available screen; the minimum
    // keeps the test valid on a narrow one.
    EXPECT_EQ(window->width(), std::min(width + DK_Chitchat_From::kRecordPaneWidth,
                                        QGuiApplication::primaryScreen()->availableGeometry().width()));
    EXPECT_EQ(window->page_count(), 1);
    EXPECT_EQ(window->page_label()->text(), QStringLiteral("页/1页"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(window->pager_button(i)->is_clickable()) << i;
        // Frame 4 is the picture of a button that is switched off. With a single page all four are
        // off.
        EXPECT_EQ(window->pager_button(i)->current_frame(), 4) << i;
    }
    window->changeshowrecode();
    EXPECT_EQ(window->width(), width);
}

TEST_F(ChatWindowTest, TheRecordPaneOpensInsideTheScreenAndFollowsNewLines)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    DK_Chitchat_From* window = open(wang);
    window->show_received(from_peer(QStringLiteral("before the pane")));
    // At the screen's right edge: the wider window moves left instead of leaving the screen.
    window->move(screen.right() + 1 - window->width(), screen.top() + 40);
    window->changeshowrecode();
    // QRect::right() is left + width - 1, so a window flush with the edge has right() equal to the
    // screen's. That is also why the move above adds 1.
    EXPECT_LE(window->geometry().right(), screen.right());
    EXPECT_GE(window->geometry().left(), screen.left());
    EXPECT_TRUE(plain(window->history_view()).contains(QStringLiteral("before the pane")))
        << "this session's lines are in the pane before they are merged into the history";

    window->show_received(from_peer(QStringLiteral("while open")));
    // The pane is already open here, so the line must be added as it arrives and not just when the
    // pane is next opened.
    EXPECT_TRUE(plain(window->history_view()).contains(QStringLiteral("while open")));
    window->send_text(QStringLiteral("my answer"));
    EXPECT_TRUE(plain(window->history_view()).contains(QStringLiteral("my answer")));
    window->changeshowrecode();
}

// Pages are counted back from the newest line: page 3 holds 71 to 120 and page 2 holds 21 to 70.
// Only 1 to 20 would be left for page 1, so it is filled up to 1 to 50 and overlaps page 2.
TEST_F(ChatWindowTest, HundredTwentyLinesArePagedFiftyAPageNewestLast)
{
    std::list<DK_Chitchat_MSG_Text> lines;
    for (int i = 1; i <= 120; ++i) {
        // The dot ends the number, so a search for "L1." does not also match "L12.". Odd lines are
        // the user's own.
        DK_Chitchat_MSG_Text line("L" + std::to_string(i) + ".", i % 2);
        line.set_nickname("n");
        line.set_time_text("t");
        lines.push_back(line);
    }
    // The file must exist before the window is opened, since the window reads its history then.
    // The peer's account comes first in the path's arguments, the own account second.
    ASSERT_TRUE(chat_history::save(chat_history::file_path(QStringLiteral("wang@x.cn"), QStringLiteral("me@x.cn")),
                                   lines));
    DK_Chitchat_From* window = open(wang);
    window->changeshowrecode();
    EXPECT_EQ(window->page_count(), 3);
    EXPECT_EQ(window->page_label()->text(), QStringLiteral("页/3页"));

    auto shows = [&](int first, int last) {
        const QString text = plain(window->history_view());
        for (int i : {first - 1, first, last, last + 1}) {
            const bool expected = i >= first && i <= last;
            EXPECT_EQ(text.contains(QStringLiteral("L%1.").arg(i)), expected) << "line " << i;
        }
    };
    EXPECT_EQ(window->current_page(), 3);
    shows(71, 120);
    EXPECT_TRUE(window->pager_button(1)->is_clickable());
    EXPECT_FALSE(window->pager_button(2)->is_clickable());
    window->slot_backpage();
    shows(21, 70);
    EXPECT_TRUE(window->pager_button(2)->is_clickable());
    window->slot_fristpage();
    shows(1, 50);
    EXPECT_FALSE(window->pager_button(0)->is_clickable());
    window->slot_backpage();
    // Going back from the first page stays there.
    EXPECT_EQ(window->current_page(), 1);

    struct Case {
        QString typed;
        int page;
    };
    // A number past the end becomes the last page; an empty field and 0 become page 1. The field
    // is then rewritten with the page really shown.
    for (Case c : {Case{"999", 3}, Case{"2", 2}, Case{"", 1}, Case{"0", 1}}) {
        window->page_field()->setText(c.typed);
        window->slot_changepagenumber();
        EXPECT_EQ(window->current_page(), c.page) << c.typed.toStdString();
        EXPECT_EQ(window->page_field()->text(), QString::number(c.page));
    }
}

TEST_F(ChatWindowTest, TimerMergesEveryEleventhTickAndSavesAfterTwentyReceivedLines)
{
    DK_Chitchat_From* window = open(wang);
    window->send_text(QStringLiteral("one"));
    for (int i = 0; i < 10; ++i)
        window->tick();
    // Ten ticks leave the line in the recent list; the eleventh moves it to the history.
    EXPECT_EQ(window->recent_copy().size(), 1u);
    window->tick();
    EXPECT_TRUE(window->recent_copy().empty());
    EXPECT_EQ(window->history_copy().size(), 1u);

    for (int i = 0; i < 20; ++i)
        window->show_received(from_peer(QStringLiteral("r%1").arg(i)));
    window->tick();
    // Twenty received lines make the very next tick merge and save, without waiting for the
    // eleventh, and the counter starts again at 0.
    EXPECT_EQ(window->received_lines(), 0);
    // Saved in the background without the window closing.
    const QString path = window->history_path();
    // The save runs beside the test, so the file is polled. It must reach 21 lines: the one sent
    // earlier and the twenty received.
    ASSERT_TRUE(wait_until(
        [&] {
            std::list<DK_Chitchat_MSG_Text> lines;
            chat_history::load(path, lines);
            return lines.size() == 21u;
        },
        std::chrono::seconds(10)));
    EXPECT_FALSE(window->is_closed());
}

TEST_F(ChatWindowTest, LinesTypedJustBeforeCloseOrLogoutAreInTheFile)
{
    DK_Chitchat_From* window = open(wang);
    window->send_text(QStringLiteral("typed just now"));
    window->show_received(from_peer(QStringLiteral("and an answer")));
    window->showClose();
    std::list<DK_Chitchat_MSG_Text> lines;
    // There is no wait here, unlike in the timer test: showClose() must have written the file by
    // the time it returns.
    ASSERT_TRUE(chat_history::load(window->history_path(), lines));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.front().text(), "typed just now");
    EXPECT_EQ(lines.back().text(), to_gbk(QStringLiteral("and an answer")));

    // A new window on the pair reads them back and adds to them; logout saves too.
    DK_Chitchat_From* again = open(wang);
    EXPECT_EQ(again->history_copy().size(), 2u);
    again->send_text(QStringLiteral("third"));
    // The window must still exist after this call, as its history path is read next. The file then
    // holds the two old lines and the new one.
    manager->close_all_windows();
    lines.clear();
    ASSERT_TRUE(chat_history::load(again->history_path(), lines));
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(ChatWindowTest, MaximiseRestoreAndTheRecordPaneOnAMaximisedWindow)
{
    DK_Chitchat_From* window = open(wang);
    const QRect before = window->geometry();
    window->showMaxRestore();
    EXPECT_TRUE(window->is_maximised());
    const QRect maximised = window->geometry();
    window->changeshowrecode();
    // On a maximised window the pane takes its room from the inside. Opening and closing it must
    // also leave the remembered normal geometry alone, or the restore below would give another
    // size.
    EXPECT_EQ(window->geometry(), maximised);
    window->changeshowrecode();
    window->showMaxRestore();
    EXPECT_EQ(window->geometry(), before);
    EXPECT_FALSE(window->share_panel_shown());
    window->slot_fs_from();
    EXPECT_TRUE(window->share_panel_shown());
}

TEST_F(ChatWindowTest, MessageAndRecordPanesShowThePanePicture)
{
    // The expected colour is read from the picture itself, so a new picture needs no change here.
    // A missing picture gives an invalid colour, which the next line catches.
    const QColor pane = QImage(QStringLiteral(":/images/chitchat/sys_chitchat_form_middle_right.png")).pixelColor(0, 0);
    ASSERT_TRUE(pane.isValid());
    DK_Chitchat_From* window = open(wang);
    window->show();
    window->changeshowrecode();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (QTextBrowser* view : {window->message_view(), window->history_view()}) {
        ASSERT_TRUE(view->isVisible());
        // An empty corner of the view, away from any text.
        const QPoint spot = view->mapTo(window, QPoint(view->width() - 6, view->height() - 6));
        // The pixel is taken from the window and not from the view alone, so whatever lies behind
        // a transparent view is part of it.
        const QImage shot = window->grab(QRect(spot, QSize(1, 1))).toImage();
        EXPECT_EQ(shot.pixelColor(0, 0).name().toStdString(), pane.name().toStdString());
    }
    const QColor window_colour = QImage(QStringLiteral(":/images/chitchat/sys_chitchat_form_bg.png")).pixelColor(0, 0);
    EXPECT_NE(window_colour.name().toStdString(), pane.name().toStdString())
        << "the window's own picture differs, so the test tells the two apart";
}
