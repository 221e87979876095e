/*
 * Drives the chat manager with its windows, tray icon and popup, while the sender, the friend
 * list, the clock and the cursor come from the test. A message enters through message_arrived,
 * often on a worker thread, and its sender is looked up among the friends; the window for it is
 * made later by the event loop, so tests wait before they look at it. Such a window stays hidden
 * and is listed as unread, which feeds the tray's blinking and the popup's rows, until it is
 * shown. The manager's timer is off, so tests call tick() themselves.
 */
#include "../common/SettingsFixture.h"
#include "../support/RecordingShell.h"
#include "ChatTestSupport.h"
#include "core/PeerActions.h"
#include "messaging/chat/C_MessageBox.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "messaging/chat/DK_Small_friendlist.h"
#include "toolkit/C_DKTextEdit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <map>
#include <memory>
#include <thread>

namespace {

// One side of a conversation: a manager with its own user, its friends, a tray and a driven clock.
struct Side {
    // The hooks below capture this, so a Side has to stay at the address where it was built.
    Side(const UserInformation_Model& me, std::vector<UserInformation_Model> friends_in)
        : own(me)
        , friends(std::move(friends_in))
    {
        Chitchat_Manage::Options options;
        options.run_timer = false;
        // Sent messages are recorded first and passed on only if the test has set deliver_to;
        // otherwise they end here.
        options.send = [this](const dk_Chitchat_MSG& m) {
            sent.push_back(m);
            if (deliver_to)
                deliver_to(m);
        };
        options.play_message_sound = [] {};
        options.find_friend = [this](const std::string& key, UserInformation_Model& o, UserInformation_Model& p) {
            for (const auto& f : friends) {
                if (!f.instance_id().empty() && f.account() + f.instance_id() == key) {
                    o = own;
                    p = f;
                    return true;
                }
            }
            return false;
        };
        // Cursor and clock are read from the members at each call, so a test moves them by plain
        // assignment and the next tick sees the change.
        options.cursor_position = [this] { return cursor; };
        options.now_ms = [this] { return now; };
        // A fixed desktop makes the popup's position a matter of arithmetic, whatever screen the
        // test runs on.
        options.desktop = QRect(0, 0, 1280, 800);
        manager = std::make_unique<Chitchat_Manage>(options);
        manager->set_tray(&tray);
    }

    // Returns null for no window and also for two or more, so a wait on it does not pass if a
    // message opened one window too many.
    DK_Chitchat_From* only_window()
    {
        auto windows = manager->chat_windows_copy();
        return windows.size() == 1 ? windows.front() : nullptr;
    }

    UserInformation_Model own;
    std::vector<UserInformation_Model> friends;
    IconTray tray;
    QPoint cursor{0, 0};
    int now = 1000;
    std::vector<dk_Chitchat_MSG> sent;
    std::function<void(const dk_Chitchat_MSG&)> deliver_to;
    // Declared last so that it is destroyed first, while the tray and the members its hooks use
    // still exist.
    std::unique_ptr<Chitchat_Manage> manager;
};

dk_Chitchat_MSG message_from(const UserInformation_Model& sender, const QString& text)
{
    dk_Chitchat_MSG m;
    m.set_kind(1);
    m.set_text(to_gbk(text));
    m.set_sender_nickname(sender.nickname());
    m.set_time_text("10:00:00");
    // Built the same way as the key that find_friend compares; a difference here would make the
    // sender a stranger.
    m.set_sender_key(sender.account() + sender.instance_id());
    m.set_sender_instance_id(sender.instance_id());
    return m;
}

class ChatManagerTest : public DataFolderTest {
protected:
    UserInformation_Model me = chat_user(QStringLiteral("me@x.cn"), QStringLiteral("我"), "INST-ME");
    UserInformation_Model wang = chat_user(QStringLiteral("wang@x.cn"), QStringLiteral("老王"), "INST-W");
    UserInformation_Model li = chat_user(QStringLiteral("li@x.cn"), QStringLiteral("小李"), "INST-L");
    UserInformation_Model zhao = chat_user(QStringLiteral("zhao@x.cn"), QStringLiteral("赵"), "INST-Z");
};

// The program's host for the friend actions, on the manager of a side: chat windows are the manager's.
class ManagerHost : public PeerActionsHost {
public:
    // The manager is held by reference, so the host has to be taken out of PeerActions before the
    // manager goes.
    ManagerHost(Chitchat_Manage& manager, UserInformation_Model own) : manager_(manager), own_(std::move(own)) {}
    UserInformation_Model own_record() override { return own_; }
    UserInformation_Model friend_by_machine(const std::string&) override { return {}; }
    void start_transfer(const VL_File_Transfer_Data&, int, int) override {}
    QWidget* find_chat_window(const std::string& key) override { return manager_.find_chat_window(key); }
    void show_chat_window(QWidget* window) override
    {
        manager_.show_chat_window(qobject_cast<DK_Chitchat_From*>(window));
    }
    void open_chat_window(const UserInformation_Model& own, const UserInformation_Model& peer,
                          bool store_house) override
    {
        manager_.open_chat_window(own, peer, false, store_house);
    }
    void switch_chat_window(QWidget*, int, const std::string&) override {}
    void open_user_information(int) override {}
    // The look-ups run the events that make the window, without waiting.
    void pause_ms(int) override { QCoreApplication::processEvents(); }

private:
    Chitchat_Manage& manager_;
    UserInformation_Model own_;
};

// cacheKey is shared by copies of one icon and differs between icons built separately, even from
// equal pictures. This therefore asks whether the tray holds the very icon the manager handed out.
bool same(const QIcon& a, const QIcon& b)
{
    return a.cacheKey() == b.cacheKey();
}

} // namespace

TEST_F(ChatManagerTest, TwoMessagesFromWorkersBeforeTheWindowExistsReachTheSameHeldWindow)
{
    Side side(me, {wang});
    std::thread worker([&] {
        side.manager->message_arrived(message_from(wang, QStringLiteral("一")));
        side.manager->message_arrived(message_from(wang, QStringLiteral("二")));
    });
    // The main thread is blocked here and runs no events, so both messages are in before a window
    // can be made. The second one must not lead to a second window.
    worker.join();
    ASSERT_TRUE(wait_until(
        [&] { return side.only_window() && side.only_window()->unread_count() == 2; }, std::chrono::seconds(10)));
    DK_Chitchat_From* window = side.only_window();
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(window->held_hidden());
    const auto unread = side.manager->unread_copy();
    // The unread list has one entry for a window, not one for a message; the number of messages is
    // kept by the window.
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread.front().chat_window, window);
    EXPECT_EQ(unread.front().title, wang.nickname());
    EXPECT_EQ(window->recent_copy().size(), 2u);

    // A stranger opens nothing.
    side.manager->message_arrived(message_from(zhao, QStringLiteral("who")));
    // The stranger's message went in just before this one, so waiting for the third count gives a
    // wrongly opened window time to appear before the windows are counted.
    side.manager->message_arrived(message_from(wang, QStringLiteral("三")));
    ASSERT_TRUE(wait_until([&] { return window->unread_count() == 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(side.manager->chat_windows_copy().size(), 1u);
}

TEST_F(ChatManagerTest, DeliveryToAWindowNotListedIsDroppedAndAClosedWindowIsNeverFoundAgain)
{
    Side side(me, {wang});
    // Built directly, so the manager never put it in its list, although the window knows the
    // manager and both users.
    DK_Chitchat_From stray(side.manager.get());
    stray.set_chat_users(me, wang);
    // Delivery goes by the manager's list, not by the pointer it is given: the users match and the
    // message is still dropped.
    side.manager->deliver_message(&stray, message_from(wang, QStringLiteral("lost")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(stray.recent_copy().empty());

    side.manager->open_chat_window(me, wang, false, false);
    ASSERT_TRUE(wait_until([&] { return side.only_window() != nullptr; }, std::chrono::seconds(10)));
    DK_Chitchat_From* first = side.only_window();
    EXPECT_FALSE(first->isHidden());
    EXPECT_EQ(side.manager->find_chat_window("wang@x.cnINST-W"), first);
    first->showClose();
    EXPECT_EQ(side.manager->find_chat_window("wang@x.cnINST-W"), nullptr);
    side.manager->message_arrived(message_from(wang, QStringLiteral("again")));
    // The closed window stays in the list, so the new one makes two. Only the search by key passes
    // over it.
    ASSERT_TRUE(wait_until([&] { return side.manager->chat_windows_copy().size() == 2; }, std::chrono::seconds(10)));
    DK_Chitchat_From* second = side.manager->find_chat_window("wang@x.cnINST-W");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The new window was made by a message and not by a request to open the chat, so it starts out
    // held.
    EXPECT_TRUE(second->held_hidden());
}

TEST_F(ChatManagerTest, TrayBlinksSenderPictureAndBlankEvery400msUntilActivated)
{
    Side side(me, {wang});
    // The blink phase moves on even when nothing is unread, so this tick takes it from 0 to 1.
    side.manager->tick();
    EXPECT_TRUE(same(side.tray.last, side.manager->normal_icon()));

    side.manager->message_arrived(message_from(wang, QStringLiteral("hi")));
    ASSERT_TRUE(wait_until(
        [&] { return side.only_window() && side.only_window()->unread_count() == 1; }, std::chrono::seconds(10)));
    const QIcon sender = side.manager->blink_icon();
    ASSERT_FALSE(sender.isNull());
    EXPECT_EQ(sender.pixmap(60).toImage(), side.only_window()->avatar_pixmap().toImage());

    // 200 ms ticks; the first tick above left the phase at 1, so these run 2, 3, 0, 1, ...
    std::string phases;
    // Phases 0 and 1 show the sender, 2 and 3 the blank icon, so each picture lasts two ticks of
    // 200 ms. The eight ticks run 2, 3, 0, 1, 2, 3, 0, 1, which gives "__SS__SS" and ends at phase
    // 1 again. A '?' would mean that the tray had some third icon.
    for (int i = 0; i < 8; ++i) {
        side.manager->tick();
        phases += same(side.tray.last, sender) ? 'S' : same(side.tray.last, side.manager->blank_icon()) ? '_' : '?';
    }
    EXPECT_EQ(side.manager->blink_tick(), 1);
    EXPECT_EQ(phases, "__SS__SS");

    EXPECT_TRUE(side.manager->show_pending_windows());
    EXPECT_FALSE(side.only_window()->isHidden());
    EXPECT_FALSE(side.only_window()->held_hidden());
    EXPECT_TRUE(side.manager->unread_copy().empty());
    // Four ticks go through all the phases, so blinking left over in one of them would be noticed.
    for (int i = 0; i < 4; ++i) {
        side.manager->tick();
        EXPECT_TRUE(same(side.tray.last, side.manager->normal_icon()));
    }
    // The result tells whether there was a window to show; the only one was taken off the list by
    // the first call.
    EXPECT_FALSE(side.manager->show_pending_windows());
}

TEST_F(ChatManagerTest, PopupShowsWhileTheCursorRestsOnTheTrayAndHides1400msAfterItLeft)
{
    Side side(me, {wang});
    DK_Small_friendlist* popup = side.manager->popup();
    // Nothing unread: the flag is set, no popup.
    side.cursor = side.tray.area.center();
    side.manager->tick();
    EXPECT_TRUE(side.manager->popup_shown());
    EXPECT_TRUE(popup->isHidden());
    side.cursor = QPoint(0, 0);
    // One millisecond past the limit of 1400, so a single tick is enough to drop the flag.
    side.now += 1401;
    side.manager->tick();
    EXPECT_FALSE(side.manager->popup_shown());

    side.manager->message_arrived(message_from(wang, QStringLiteral("hi")));
    ASSERT_TRUE(wait_until(
        [&] { return side.only_window() && side.only_window()->unread_count() == 1; }, std::chrono::seconds(10)));
    // The tray's edges count as on the icon.
    side.cursor = side.tray.area.topLeft() + QPoint(side.tray.area.width(), side.tray.area.height());
    // The cursor is one pixel beyond the last column and row of the icon, where QRect::contains
    // would already say no.
    side.manager->tick();
    EXPECT_FALSE(popup->isHidden());
    // The popup keeps 15 pixels from the right edge of the desktop and stands on its bottom edge.
    EXPECT_EQ(popup->pos(), QPoint(1280 - popup->width() - 15, 800 - popup->height()));

    side.cursor = QPoint(0, 0);
    // The time counts from the last tick that saw the cursor on the tray, not from the first that
    // missed it. That tick was at 2401: at 3801 exactly 1400 ms have passed and the popup stays,
    // at 3802 it hides.
    side.now += 1400;
    side.manager->tick();
    EXPECT_FALSE(popup->isHidden());
    side.now += 1;
    side.manager->tick();
    EXPECT_TRUE(popup->isHidden());
    EXPECT_FALSE(side.manager->popup_shown());
}

TEST_F(ChatManagerTest, PopupListsHeldWindowsWithCountsAndItsHeightFollowsTheRows)
{
    Side side(me, {wang, li, zhao});
    DK_Small_friendlist* popup = side.manager->popup();
    popup->refresh();
    // refresh only marks the rows as out of date, so two calls end in one rebuild: the first
    // rebuild_if_stale below does the work, the second finds nothing to do.
    popup->refresh();
    EXPECT_TRUE(popup->rebuild_if_stale());
    EXPECT_FALSE(popup->rebuild_if_stale());
    EXPECT_EQ(popup->height(), 60);
    EXPECT_TRUE(popup->rows().empty());

    for (int i = 0; i < 12; ++i)
        side.manager->message_arrived(message_from(li, QStringLiteral("m%1").arg(i)));
    side.manager->message_arrived(message_from(wang, QStringLiteral("w")));
    side.manager->message_arrived(message_from(zhao, QStringLiteral("z")));
    ASSERT_TRUE(wait_until([&] { return side.manager->unread_copy().size() == 3; }, std::chrono::seconds(10)));
    // A window can be in the unread list before its message is counted, so the last sender's count
    // is awaited as well.
    ASSERT_TRUE(wait_until(
        [&] {
            auto w = side.manager->find_chat_window("zhao@x.cnINST-Z");
            return w && w->unread_count() == 1;
        },
        std::chrono::seconds(10)));
    const int before = popup->rebuilds();
    EXPECT_TRUE(popup->rebuild_if_stale());
    EXPECT_EQ(popup->rebuilds(), before + 1);
    // The empty popup is 60 high and each row adds 30: three rows give 150, and the two left after
    // the click give 120.
    EXPECT_EQ(popup->height(), 150);
    ASSERT_EQ(popup->rows().size(), 3u);
    // Rows stand in the order in which the senders first wrote, and the twelve messages from one
    // friend share a single row.
    auto row = popup->rows().begin();
    EXPECT_EQ((*row)->name_text(), QStringLiteral("小李"));
    EXPECT_EQ((*row)->count_text(), QStringLiteral("(12)"));
    EXPECT_EQ((*++row)->name_text(), QStringLiteral("老王"));
    EXPECT_EQ((*++row)->name_text(), QStringLiteral("赵"));

    // Clicking a row shows its window; the rebuilt popup no longer lists it.
    DK_Chitchat_From* li_window = popup->rows().front()->chat_window;
    // Shown first, since a popup that was never visible would pass the hidden check after the
    // click without proving anything.
    popup->show();
    QTest::mouseClick(popup->rows().front(), Qt::LeftButton);
    EXPECT_TRUE(popup->isHidden());
    EXPECT_FALSE(li_window->isHidden());
    EXPECT_TRUE(popup->rebuild_if_stale());
    EXPECT_EQ(popup->rows().size(), 2u);
    EXPECT_EQ(popup->height(), 120);
}

TEST_F(ChatManagerTest, LogoutClosesEveryWindowAndEmptiesTheUnreadList)
{
    Side side(me, {wang, li});
    side.manager->open_chat_window(me, li, false, false);
    // One window is open and the other is held for an unread message, so logging out has to deal
    // with both kinds.
    side.manager->message_arrived(message_from(wang, QStringLiteral("hi")));
    ASSERT_TRUE(wait_until([&] { return side.manager->unread_copy().size() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(side.manager->close_all_windows());
    EXPECT_TRUE(side.manager->unread_copy().empty());
    // Without unread messages there is no sender's picture left for the tray to blink.
    EXPECT_TRUE(side.manager->blink_icon().isNull());
    const auto windows = side.manager->chat_windows_copy();
    // Closing does not take the windows off the list: both are still there, marked closed and
    // hidden, while the searches by key below no longer find them.
    EXPECT_EQ(windows.size(), 2u);
    for (DK_Chitchat_From* w : windows) {
        EXPECT_TRUE(w->is_closed());
        EXPECT_TRUE(w->isHidden());
    }
    EXPECT_EQ(side.manager->find_chat_window("wang@x.cnINST-W"), nullptr);
    EXPECT_EQ(side.manager->find_chat_window("li@x.cnINST-L"), nullptr);
}

// Two clients in one process, each manager's sender handing its messages to the other's entry point from a
// worker thread, as the peer engine's connection threads will.
TEST_F(ChatManagerTest, TwoClientsChatThroughTheirWindows)
{
    UserInformation_Model a_user = chat_user(QStringLiteral("a@x.cn"), QStringLiteral("阿甲"), "INST-A");
    UserInformation_Model b_user = chat_user(QStringLiteral("b@x.cn"), QStringLiteral("阿乙"), "INST-B");
    // Each side has the other as its only friend, so the sender key of a message is found on the
    // receiving side.
    Side a(a_user, {b_user});
    Side b(b_user, {a_user});
    std::vector<std::thread> workers;
    a.deliver_to = [&](const dk_Chitchat_MSG& m) {
        // The thread gets its own copy, because the reference is only known to hold during the
        // send call. It also refers to the other side, so it has to end before that side is
        // destroyed.
        workers.emplace_back([&b, copy = dk_Chitchat_MSG(m)] { b.manager->message_arrived(copy); });
    };
    b.deliver_to = [&](const dk_Chitchat_MSG& m) {
        workers.emplace_back([&a, copy = dk_Chitchat_MSG(m)] { a.manager->message_arrived(copy); });
    };

    a.manager->open_chat_window(a_user, b_user, false, false);
    ASSERT_TRUE(wait_until([&] { return a.only_window() != nullptr; }, std::chrono::seconds(10)));
    DK_Chitchat_From* a_window = a.only_window();
    // The angle brackets have to reach the other window as text; read as markup they would be
    // missing from its plain text.
    a_window->input_box()->text_edit()->setPlainText(QStringLiteral("你好 <乙>"));
    QTest::keyClick(a_window->input_box()->text_edit(), Qt::Key_Enter, Qt::ControlModifier);

    ASSERT_TRUE(
        wait_until([&] { return b.only_window() && b.only_window()->unread_count() == 1; }, std::chrono::seconds(10)));
    DK_Chitchat_From* b_window = b.only_window();
    EXPECT_TRUE(b_window->isHidden());
    // The message is already in the view although the window has not been shown, so showing it
    // later has nothing to add.
    EXPECT_TRUE(b_window->message_view()->toPlainText().contains(QStringLiteral("你好 <乙>")));
    b.manager->popup()->rebuild_if_stale();
    ASSERT_EQ(b.manager->popup()->rows().size(), 1u);
    EXPECT_EQ(b.manager->popup()->rows().front()->name_text(), QStringLiteral("阿甲"));
    EXPECT_EQ(b.manager->popup()->rows().front()->count_text(), QStringLiteral("(1)"));
    // This is B's first tick, which brings the phase to 1, one of the two phases with the sender's
    // picture.
    b.manager->tick();
    EXPECT_TRUE(same(b.tray.last, b.manager->blink_icon()));

    EXPECT_TRUE(b.manager->show_pending_windows());
    EXPECT_FALSE(b_window->isHidden());
    // The reply skips the input box and its key handling, which the first message has already gone
    // through.
    b_window->send_text(QStringLiteral("收到"));
    ASSERT_TRUE(wait_until([&] { return a_window->message_view()->toPlainText().contains(QStringLiteral("收到")); },
        std::chrono::seconds(10)));
    // A's window was open: nothing unread there.
    EXPECT_EQ(a_window->unread_count(), 0);
    EXPECT_TRUE(a.manager->unread_copy().empty());
    EXPECT_EQ(a.manager->chat_windows_copy().size(), 1u);
    // A std::thread destroyed while still joinable ends the program, so all of them are joined
    // before the vector goes.
    for (auto& w : workers)
        w.join();
}

TEST_F(ChatManagerTest, OpeningTheChatWithAFriendFindsItsWindowAndTheOneHeldForUnreadMessages)
{
    UserInformation_Model own = chat_user(QStringLiteral("me@x.cn"), QStringLiteral("我"), "@C++3381|ME0A");
    UserInformation_Model friend_a = chat_user(QStringLiteral("wang@x.cn"), QStringLiteral("老王"), "@C++3381|W0A");
    UserInformation_Model friend_b = chat_user(QStringLiteral("li@x.cn"), QStringLiteral("小李"), "@C++3381|L0A");
    friend_a.set_friend_kind(2);
    friend_b.set_friend_kind(2);
    Side side(own, {friend_a, friend_b});
    // PeerActions is one object for the whole process, so the host set here would outlast the test
    // if it were not removed at the end.
    PeerActions::instance().set_host(std::make_shared<ManagerHost>(*side.manager, own));

    // A friend's message (a share notice, say) is held in a hidden window: opening the chat shows that window.
    side.manager->message_arrived(message_from(friend_a, QStringLiteral("  共享了文件《相册》(所有权限)")));
    ASSERT_TRUE(wait_until(
        [&] { return side.only_window() && side.only_window()->unread_count() == 1; }, std::chrono::seconds(10)));
    DK_Chitchat_From* held = side.only_window();
    // The request finds the held window by its key and has it shown, which also clears its unread
    // entry; opening without that search would leave two windows for one friend.
    EXPECT_TRUE(PeerActions::instance().open_chat_checked(friend_a, 0));
    EXPECT_EQ(side.manager->chat_windows_copy().size(), 1u);
    EXPECT_FALSE(held->isHidden());
    EXPECT_FALSE(held->held_hidden());
    EXPECT_TRUE(side.manager->unread_copy().empty());

    // A chat not open yet is made, found, and found again on the next request.
    EXPECT_TRUE(PeerActions::instance().open_chat_checked(friend_b, 0));
    EXPECT_TRUE(PeerActions::instance().open_chat_checked(friend_b, 1));
    EXPECT_TRUE(PeerActions::instance().open_chat_checked(friend_a, 1));
    // Four requests for two friends end in two windows, so the repeated ones reused what was
    // there.
    EXPECT_EQ(side.manager->chat_windows_copy().size(), 2u);
    // The host refers to the manager of side, which is destroyed when the test returns.
    PeerActions::instance().set_host(nullptr);
}

// A chat window opens over the main window, wherever that stands, not at the screen's centre; moved by the
// user, it stays where it was put when shown again.
TEST_F(ChatManagerTest, AChatWindowOpensOverTheMainWindow)
{
    // The manager takes a shell, and this one is a real widget too, so it has a position for the
    // chat window to follow.
    struct ShellWindow : QWidget, RecordingShell {};
    ShellWindow main_window;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QRect placed(0, 0, 560, 560);
    // Moved off the screen's centre by 40 and 20 pixels: a chat window centred on the screen would
    // be about 60 away by manhattanLength and fail the limit of 1 below.
    placed.moveCenter(screen.center() + QPoint(40, 20));
    main_window.setGeometry(placed);
    main_window.show();

    Chitchat_Manage::Options options;
    options.run_timer = false;
    options.send = [](const dk_Chitchat_MSG&) {};
    options.shell = &main_window;
    Chitchat_Manage manager(options);
    // Called directly on the main thread, so the window exists on return and no wait is needed.
    manager.slot_addfromtomain(me, wang, false, false);
    ASSERT_EQ(manager.chat_windows_copy().size(), 1u);
    DK_Chitchat_From* chat = manager.chat_windows_copy().front();
    ASSERT_TRUE(chat->isVisible());
    // One pixel is allowed because the centre of a rectangle is rounded to whole pixels.
    EXPECT_LE((chat->frameGeometry().center() - main_window.frameGeometry().center()).manhattanLength(), 1)
        << chat->x() << "," << chat->y();

    chat->hide();
    // Moved while hidden, to a corner far from the main window, so placing it anew on the next
    // show would be seen in its position.
    chat->move(screen.topLeft() + QPoint(10, 10));
    manager.show_chat_window(chat);
    EXPECT_EQ(chat->pos(), screen.topLeft() + QPoint(10, 10));
    chat->close();
}
