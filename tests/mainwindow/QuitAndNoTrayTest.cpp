// The program's normal quit and what stands in for the tray where there is none: SIGTERM ends the program
// through the quit, which saves the open chat windows' lines and removes the pipe's socket; without a tray an
// unread line shows on the friend's row and the friends button (the row's mark outlives a process ended without
// its quit), and balloons go to the desktop's notifications, else, where there is no notification service either,
// to the window's own toast. Also: a chat window's first line is counted, and a sign-out refreshes the
// local browser.

#include "MainWindowFixture.h"

#include "contacts/FriendTable.h"
#include "contacts/MixShowUser.h"
#include "contacts/NetWorkFrom.h"
#include "mainwindow/DesktopNotifications.h"
#include "core/network/ManageNetObj.h"
#include "core/records/ShareFile.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/TitleBar.h"
#include "messaging/chat/ChatHistory.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "qt/GbkCodec.h"
#include "sharing/lbrowse.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/C_showMessage.h"
#include "toolkit/My_button.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// The nickname is converted to GBK, while account and instance are passed on as given. State 1 is
// online; the restart test sets 0 for offline.
UserInformation_Model user(const std::string& account, const std::string& nickname, const std::string& instance)
{
    UserInformation_Model u;
    u.set_account(account);
    u.set_nickname(to_gbk(QString::fromStdString(nickname)));
    u.set_instance_id(instance);
    u.set_ip("127.0.0.3");
    u.set_state(1);
    return u;
}

// A main window whose chat-window manager sends nowhere (the lines are recorded).
class QuitAndNoTray : public MainWindowTest {
protected:
    // The manager is made here and installed as the shared instance before a window is built, so
    // the program under test finds this one, with its recording send and without sound or timer.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        Chitchat_Manage::Options options;
        options.run_timer = false;
        options.send = [this](const dk_Chitchat_MSG& m) { sent.push_back(m); };
        options.play_message_sound = [] {};
        options.desktop = QRect(0, 0, 1280, 800);
        manager = std::make_unique<Chitchat_Manage>(options);
        Chitchat_Manage::set_instance(manager.get());
    }
    void TearDown() override
    {
        // Window and program go while the manager still exists. The shared pointer is cleared
        // before the manager is freed, so instance() cannot hand out a dead object. The base
        // TearDown() then finds both pointers already empty.
        window.reset();
        program.reset();
        Chitchat_Manage::set_instance(nullptr);
        manager.reset();
        MainWindowTest::TearDown();
    }

    MainWidget& build_signed_in(bool with_tray)
    {
        // The desktop recorder is installed with a tray too, so a balloon that wrongly goes to the
        // desktop is caught.
        EXPECT_TRUE(open(with_desktop_notices(services(with_tray))));
        ManageNetObj* net = window->get_manage_net_obj();
        net->set_my_user_info(own);
        net->set_signed_in(true);
        // The list is replaced under its lock, as other threads may read it. Whatever friends were
        // there before are gone, and wang is the one row the table will get.
        net->lock_friend_list();
        net->friend_list() = {wang};
        net->unlock_friend_list();
        return *window;
    }

    Services with_desktop_notices(Services s)
    {
        s.notify_desktop = [this](const QString& title, const QString& text, int ms) {
            desktop_notices.push_back({title, text, ms});
            return true;
        };
        return s;
    }

    // Fetched through the current window at each call, so it stays right after a test has rebuilt
    // the window.
    Friend_Table* table() { return window->getMainMiddle()->get_mian_right()->get_network_from()->get_friend_pane()->table(); }

    void reload_friends()
    {
        window->getMainMiddle()->get_mian_right()->get_network_from()->get_friend_pane()->reload_table();
        // The fill ends apart from the call that starts it. First no fill may be running, then
        // events already posted to the table are delivered, and last the table must have nothing
        // pending and at least one row. With an empty friend list this would time out.
        ASSERT_TRUE(wait_until([&] { return table()->fills_running() == 0; }));
        QCoreApplication::sendPostedEvents(table());
        ASSERT_TRUE(wait_until([&] { return !table()->fill_pending() && !table()->friend_rows().empty(); }));
    }

    // Null while the friend has no row. Tests call it again after a reload instead of keeping the
    // pointer, since a rebuilt table may hold new rows.
    Friend_Table_Row* wang_row()
    {
        for (Friend_Table_Row* row : table()->friend_rows())
            if (row->user().account() == wang.account())
                return row;
        return nullptr;
    }

    dk_Chitchat_MSG from_wang(const QString& text)
    {
        dk_Chitchat_MSG m;
        m.set_kind(1);
        m.set_text(to_gbk(text));
        m.set_sender_nickname(to_gbk(QStringLiteral("老王")));
        m.set_time_text("09:10:11");
        m.set_sender_key(wang.account() + wang.instance_id());
        return m;
    }

    int friends_badge() const
    {
        return window->get_title_bar()->nav_button(TitleBar::NavFriends)->picture_button()->badge_count();
    }

    UserInformation_Model own = user("me@x.cn", "我自己", "INST-ME");
    UserInformation_Model wang = user("wang@x.cn", "老王", "INST-W");
    std::unique_ptr<Chitchat_Manage> manager;
    std::vector<dk_Chitchat_MSG> sent;
    std::vector<Balloon> desktop_notices;
};

} // namespace

TEST_F(QuitAndNoTray, SigtermQuitsNormallySavingTheChatWindowsAndRemovingThePipe)
{
    MainWidget& w = build_signed_in(true);
    // Must come before the raise: with the default action SIGTERM would end the whole test
    // process.
    ASSERT_TRUE(program->quit_on_signals());
    const QString pipe = program->pipe_path();
    ASSERT_FALSE(pipe.isEmpty());
    ASSERT_TRUE(QFile::exists(pipe));
    manager->slot_addfromtomain(own, wang, false, false);
    // The window opened last is at the back of the list, and here it is the one just added.
    DK_Chitchat_From* chat = manager->chat_windows_copy().back();
    // Taken before the quit, so that the file can be found once the window has closed.
    const QString history = chat->history_path();
    chat->send_text(QStringLiteral("退出前的最后一句"));

    // Raised from inside the event loop, so the signal meets a running program, and exec() returns
    // only if the handler leads to the quit.
    QTimer::singleShot(0, &w, [] { std::raise(SIGTERM); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the signal ends the event loop";
    EXPECT_TRUE(chat->is_closed());
    std::list<DK_Chitchat_MSG_Text> lines;
    // Read back from disk, which proves the line was written and not just kept in the window.
    ASSERT_TRUE(chat_history::load(history, lines));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(from_gbk(lines.back().text()), QStringLiteral("退出前的最后一句"));
    EXPECT_FALSE(QFile::exists(pipe)) << "the pipe's socket goes with the quit";
    // The window has not been destroyed yet, so the tray icon was taken down by the quit itself.
    EXPECT_FALSE(tray->shown);
}

TEST_F(QuitAndNoTray, WithoutATrayAnUnreadLineShowsOnTheFriendsRowAndButton)
{
    MainWidget& w = build_signed_in(false);
    reload_friends();
    ASSERT_NE(wang_row(), nullptr);
    // The starting state, so that the marks below are known to come from the two lines.
    EXPECT_EQ(wang_row()->unread_count(), 0);
    EXPECT_TRUE(wang_row()->unread_label()->isHidden());

    // The line opens a held window, as it would with a tray.
    manager->slot_addfromtomain(own, wang, true, false);
    DK_Chitchat_From* chat = manager->chat_windows_copy().back();
    manager->slot_recvmessage(chat, from_wang(QStringLiteral("在吗")));
    manager->slot_recvmessage(chat, from_wang(QStringLiteral("有空看一下")));
    // The marks follow the manager's count with a delay, so the test waits for the window's total
    // before it looks at row and button.
    ASSERT_TRUE(wait_until([&] { return w.unread_shown() == 2; }));
    EXPECT_EQ(wang_row()->unread_count(), 2);
    EXPECT_FALSE(wang_row()->unread_label()->isHidden());
    // With a single friend the button's number equals the row's: two lines, 2 on both.
    EXPECT_EQ(friends_badge(), 2);

    // A rebuilt friend list keeps the mark.
    reload_friends();
    ASSERT_NE(wang_row(), nullptr);
    EXPECT_EQ(wang_row()->unread_count(), 2);

    // Reading the window takes the marks away.
    manager->show_chat_window(chat);
    // Showing the chat window counts as reading it, and the total falls from 2 to 0 without
    // further action.
    ASSERT_TRUE(wait_until([&] { return w.unread_shown() == 0; }));
    EXPECT_EQ(wang_row()->unread_count(), 0);
    EXPECT_EQ(friends_badge(), 0);
}

// Each pass takes one unread line through two restarts: the mark comes back as 1 after the first,
// and once the chat has been opened it stays away after the second. The tray makes no difference
// to the row's mark, so both ways are run.
TEST_F(QuitAndNoTray, AnUnreadMarkSurvivesARestartUntilTheChatIsRead)
{
    for (const bool with_tray : {false, true}) {
        SCOPED_TRACE(with_tray);
        // The tray of the pass before went with its window, so the old pointer must not be used
        // again.
        tray = nullptr;
        build_signed_in(with_tray);
        reload_friends();
        manager->slot_addfromtomain(own, wang, true, false);
        manager->slot_recvmessage(manager->chat_windows_copy().back(), from_wang(QStringLiteral("在吗")));
        // Waiting for exactly 1 also shows that the pass before left no mark behind, as that would
        // add up to 2.
        ASSERT_TRUE(wait_until([&] { return wang_row() != nullptr && wang_row()->unread_count() == 1; }));

        // The process ends without a quit (SIGKILL alike) and starts again; the friend is offline now.
        auto restart = [&](int expected) {
            // Window and program are destroyed without asking for the quit, so whatever the quit
            // would have saved is missing. The mark can come back only if it was stored when the
            // line arrived.
            window.reset();
            program.reset();
            // Cleared first, because the assignment below frees the old manager while the shared
            // pointer would still lead to it.
            Chitchat_Manage::set_instance(nullptr);
            Chitchat_Manage::Options options;
            options.run_timer = false;
            options.send = [](const dk_Chitchat_MSG&) {};
            options.play_message_sound = [] {};
            manager = std::make_unique<Chitchat_Manage>(options);
            Chitchat_Manage::set_instance(manager.get());
            // The friend returns without an instance, although the line came under the key with
            // "INST-W". The mark therefore has to be found by the account.
            UserInformation_Model offline = wang;
            offline.set_state(0);
            offline.set_instance_id("");
            build_signed_in(with_tray);
            // build_signed_in() has put the online friend in the list, and this replaces him with
            // the offline one before the table is filled.
            window->get_manage_net_obj()->lock_friend_list();
            window->get_manage_net_obj()->friend_list() = {offline};
            window->get_manage_net_obj()->unlock_friend_list();
            // Marks are kept for each signed-in account, so they are loaded for the own account,
            // after the sign-in and before the rows are read.
            manager->load_unread_marks(own.account());
            reload_friends();
            // The null test comes first, as the row may not exist yet while the table fills.
            ASSERT_TRUE(wait_until([&] { return wang_row() != nullptr && wang_row()->unread_count() == expected; }));
            EXPECT_EQ(wang_row()->unread_label()->isHidden(), expected == 0);
            // The number on the friends button is checked just for the run without a tray, where
            // it stands in for the icon.
            if (!with_tray) {
                EXPECT_EQ(friends_badge(), expected);
            }
        };
        restart(1);

        // Back online, the user opens the chat: the line is read, and the next start shows no mark.
        manager->slot_addfromtomain(own, wang, false, false);
        // Opened with the third argument false, unlike the held window above, so the chat shows at
        // once and its line counts as read.
        ASSERT_TRUE(wait_until([&] { return wang_row()->unread_count() == 0; }));
        restart(0);
        window.reset();
    }
}

TEST_F(QuitAndNoTray, BalloonsGoToTheDesktopOnlyWhereThereIsNoTray)
{
    for (const bool with_tray : {true, false}) {
        SCOPED_TRACE(with_tray);
        desktop_notices.clear();
        tray = nullptr;
        MainWidget& w = build_signed_in(with_tray);
        w.post_balloon(1, to_gbk(QStringLiteral("传输完成")), to_gbk(QStringLiteral("报告.doc")), "");
        // Kind 9 is one the program does not show. It is posted second, and the counts of exactly
        // one below would catch it.
        w.post_balloon(9, "never", "shown", "");
        // Waits for either place, so a balloon that goes the wrong way fails at the checks below
        // instead of running into the timeout.
        ASSERT_TRUE(wait_until([&] { return !desktop_notices.empty() || (tray != nullptr && !tray->balloons.empty()); }));
        // Gives a second balloon that may still be queued its chance to appear before the
        // counting.
        QCoreApplication::processEvents();
        if (with_tray) {
            EXPECT_TRUE(desktop_notices.empty());
            ASSERT_EQ(tray->balloons.size(), 1u);
        } else {
            ASSERT_EQ(desktop_notices.size(), 1u);
            EXPECT_EQ(desktop_notices[0].title, QStringLiteral("传输完成"));
            EXPECT_EQ(desktop_notices[0].text, QStringLiteral("报告.doc"));
            // The time belongs to the kind of balloon; the caller passes none, and kind 1 gets
            // 5000 ms.
            EXPECT_EQ(desktop_notices[0].milliseconds, 5000);
        }
        window.reset();
    }
}

// The toasts on screen that hold the text.
std::vector<C_showMessage*> toasts_showing(const QString& text)
{
    // Toasts are windows of their own, so they are looked for among the top-level widgets. The
    // text is matched as a part, because the label holds the title too, and hidden toasts are
    // passed over.
    std::vector<C_showMessage*> found;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* toast = qobject_cast<C_showMessage*>(top); toast != nullptr && toast->isVisible() &&
                                                               toast->text_label()->text().contains(text))
            found.push_back(toast);
    return found;
}

TEST_F(QuitAndNoTray, ABalloonWithNeitherTrayNorNotificationServiceShowsInTheWindowForItsTime)
{
    // As under a window manager with neither: no tray (the offscreen platform has none) and no session bus, so
    // the desktop's notification service is not there either.
    const QString bus_name = QStringLiteral("missing-session-bus");
    // A socket path that does not exist gives a connection that is never up. It has a name of its
    // own, so the process's regular session bus is left alone.
    const QDBusConnection missing = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), bus_name);
    ASSERT_FALSE(missing.isConnected());
    Services s = services(false);
    // The lambda keeps its own copy of the connection and goes through the real notify(), whose
    // failure is what sends the balloon on to the window.
    s.notify_desktop = [missing](const QString& title, const QString& text, int milliseconds) {
        return DesktopNotifications::notify(missing, title, text, milliseconds);
    };
    ASSERT_TRUE(open(s));
    ASSERT_EQ(window->tray_icon(), nullptr);
    window->get_manage_net_obj()->set_my_user_info(own);
    window->get_manage_net_obj()->set_signed_in(true);
    window->show();

    const QString failed = QStringLiteral("打印机连接失败，请查看打印机是否在线");
    // The kind that must not show is posted first, so by the time the other one is up it has had
    // its chance.
    window->post_balloon(9, to_gbk(QStringLiteral("不显示")), to_gbk(QStringLiteral("这一种不显示")), "");
    window->post_balloon(1, to_gbk(QStringLiteral("打印机")), to_gbk(failed), "");
    ASSERT_TRUE(wait_until([&] { return !toasts_showing(failed).empty(); })) << "the balloon shows nowhere";
    // One more turn of the event loop, so a duplicate toast would be there to be counted.
    QCoreApplication::processEvents();
    const std::vector<C_showMessage*> shown = toasts_showing(failed);
    ASSERT_EQ(shown.size(), 1u);
    C_showMessage* toast = shown.front();
    EXPECT_TRUE(toast->text_label()->text().contains(QStringLiteral("打印机")));
    EXPECT_TRUE(toasts_showing(QStringLiteral("这一种不显示")).empty()) << "a kind the program does not show showed";
    // It looks like the tray's information balloon, success or failure alike; a toast that confirms what the user
    // did keeps its tick.
    EXPECT_EQ(toast->kind(), C_showMessage::Kind::Information) << "the balloon shows as a confirmation";
    // The same toast class in its other use, to show that the information look belongs to balloons
    // and has not become the look of all toasts.
    window->show_cursor_message(QStringLiteral("已复制"));
    ASSERT_NE(window->cursor_toast(), nullptr);
    EXPECT_EQ(window->cursor_toast()->kind(), C_showMessage::Kind::Confirmation);
    // As long as the tray's balloon of its kind, inside the window.
    ASSERT_NE(toast->fade_animation(), nullptr);
    EXPECT_EQ(toast->fade_animation()->duration(), 5000);
    // Both rectangles are in screen coordinates, since the toast is a top-level window, so they
    // can be compared directly.
    EXPECT_TRUE(window->frameGeometry().contains(toast->geometry()))
        << "toast at " << toast->x() << "," << toast->y() << " " << toast->width() << "x" << toast->height();
    // The window goes before the named connection is dropped, because its notifier still holds a
    // copy of it.
    window.reset();
    QDBusConnection::disconnectFromBus(bus_name);
}

// Use is counted by chat window, not by line: two lines from one window are both sent, but the
// counter moves from 0 to 1.
TEST_F(QuitAndNoTray, AChatWindowsFirstLineIsCountedOnce)
{
    MainWidget& w = build_signed_in(true);
    manager->slot_addfromtomain(own, wang, false, false);
    DK_Chitchat_From* chat = manager->chat_windows_copy().back();
    // Opening the window alone must not count.
    EXPECT_EQ(w.usage_counter(MainTimer::ChatMessage), 0);
    chat->send_text(QStringLiteral("一"));
    chat->send_text(QStringLiteral("二"));
    // Both lines reached the recording send, so the count of 1 below is not due to a line that
    // failed to go out.
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(w.usage_counter(MainTimer::ChatMessage), 1);
}

TEST_F(QuitAndNoTray, ASignOutLeavesNoShareOfTheSignedOutUserInTheBrowser)
{
    MainWidget& w = build_signed_in(true);
    // A real folder, so the share points at something that exists on disk.
    const QString folder = home() + QStringLiteral("/mine");
    ASSERT_TRUE(QDir().mkpath(folder));
    ShareFile share;
    share.file().set_path(to_gbk(folder));
    share.file().set_name("mine");
    // The share belongs to the signed-in account, which makes it one that has to vanish with the
    // sign-out.
    share.set_owner_email(own.account());
    ManageNetObj* net = w.get_manage_net_obj();
    ASSERT_TRUE(net->replace_share_files({share}));
    lbrowse* browser = w.getMainMiddle()->get_mian_left()->get_lbrowse();
    browser->load_share_list();
    browser->share();
    // Asserted before the sign-out: without one entry on show, the empty list at the end would
    // prove nothing.
    ASSERT_EQ(browser->get_level(), lbrowse::kShareList);
    ASSERT_EQ(browser->get_entries().size(), 1u);

    program->sign_out(false);
    // Lets a refresh that was queued by the sign-out run before the browser is looked at.
    QCoreApplication::processEvents();
    // The browser stays at the list of shares and is emptied there, rather than being left at
    // another level.
    EXPECT_EQ(browser->get_level(), lbrowse::kShareList);
    EXPECT_TRUE(browser->get_entries().empty()) << "the signed-out user's share is still listed";
}
