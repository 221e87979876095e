// The main window's initialisation: the three ends without a network, and what a successful one builds.

#include "MainWindowFixture.h"

#include "mainwindow/MainMiddle.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "mainwindow/MainPanels.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "mainwindow/TitleBar.h"
#include "core/network/ManageNetObj.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

// Six runs: three ways to fail, each started by hand and by autostart. open() gives up as soon as
// find_network() reports a failure, before init(), start() and build(), so the checks below look
// for traces those steps would leave.
TEST_F(MainWindowTest, WithoutANetworkInitEndsWithItsMessageAndBuildsNothing)
{
    struct Case {
        const char* name;
        std::function<int(ManageNetObj&)> init;
        const char* message;
    };
    // The message is "code-" followed by the number the search ended with, so -100 reads
    // "code--100" and 4 reads "code-4". A throw shows 0, the number that otherwise means success,
    // which is why open() looks at the separate failed flag as well.
    const std::vector<Case> cases = {
        {"discovery finds no address", [](ManageNetObj& net) { return net.init(); }, "code--100"},
        {"manager init returns 4", [](ManageNetObj&) { return 4; }, "code-4"},
        {"manager init throws", [](ManageNetObj&) -> int { throw std::runtime_error("no adapter"); }, "code-0"},
    };
    for (const Case& c : cases) {
        for (const bool autostart : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (autostart ? ", autostart" : ""));
            // These recorders belong to the fixture and outlive one pass of the loop. Left
            // uncleared, the notice of a run by hand would still be there for the autostart run,
            // which expects none.
            notices.clear();
            cont_calls.clear();
            tray = nullptr;
            Services s = services();
            s.make_network_manager = [] {
                ManageNetObj::Services net;
                net.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
                net.sleep = [](int) {};
                return std::make_unique<ManageNetObj>(net);
            };
            s.init_network_manager = c.init;
            EXPECT_FALSE(open(s, autostart));
            MainWidget& widget = *window;
            EXPECT_TRUE(widget.no_network());
            if (autostart) {
                EXPECT_TRUE(notices.empty()) << "started by autostart nobody is asked";
            } else {
                // An assertion that ends the test, because the next line reads the first notice.
                ASSERT_EQ(notices.size(), 1u);
                EXPECT_EQ(notices[0], QStringLiteral("没有检测到网络，Varbolinte即将退出！") + QString::fromLatin1(c.message));
            }
            EXPECT_TRUE(cont_calls.empty()) << "VL_cont is not bound";
            EXPECT_EQ(widget.get_title_bar(), nullptr);
            EXPECT_EQ(program->peer_engine(), nullptr);
            // services() was asked for a tray, so a null pointer here means make_tray never ran.
            EXPECT_EQ(tray, nullptr);
            EXPECT_TRUE(program->pipe_path().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(pipe_path())) << "no pipe is served";
        }
    }
}

TEST_F(MainWindowTest, InitBindsTheLibraryBuildsTheHiddenWindowAndPutsUpTheTray)
{
    MainWidget& w = build();
    EXPECT_FALSE(w.no_network());
    EXPECT_TRUE(w.isHidden()) << "the window waits for a sign-in";

    // The number of calls is asserted before the list is indexed. The order matters too: the
    // library is loaded first, and the listener, the callbacks and the path follow.
    ASSERT_EQ(cont_calls.size(), 4u);
    EXPECT_EQ(cont_calls[0].name, "DLL_LoadDll");
    EXPECT_EQ(cont_calls[1].name, "DLL_Cont_listening");
    EXPECT_EQ(cont_calls[1].port, 9765);
    EXPECT_TRUE(cont_calls[1].function_given) << "the accept callback is the window's";
    EXPECT_EQ(cont_calls[2].name, "DLL_Set_All_CallBack");
    EXPECT_TRUE(cont_calls[2].function_given) << "the four callbacks in their order";
    EXPECT_EQ(cont_calls[3].name, "DLL_SetAppPath");
    EXPECT_EQ(QString::fromStdString(cont_calls[3].path), data_folder);
    EXPECT_TRUE(data_folder.endsWith(QLatin1Char('/')));

    // Masking with the three wanted flags leaves out the window type and other bits that Qt keeps
    // in the same value.
    EXPECT_EQ(w.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint),
              Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Varbolinte"));
    EXPECT_FALSE(w.windowIcon().isNull());
    ASSERT_NE(w.get_title_bar(), nullptr);
    EXPECT_EQ(w.get_title_bar()->height(), 93);
    ASSERT_NE(w.getMainMiddle(), nullptr);
    // isHidden() rather than isVisible(): while the main window itself is hidden no child is
    // visible, but a page that was not hidden explicitly still answers false here.
    EXPECT_FALSE(w.getMainMiddle()->get_mian_right()->isHidden()) << "the friends side is the first page";
    EXPECT_NE(program->peer_engine(), nullptr);
    EXPECT_EQ(program->pipe_path(), pipe_path());

    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->shown);
    EXPECT_EQ(tray->icons, 1);
    ASSERT_EQ(tray->menu, w.tray_menu());
    QStringList entries;
    // Separators carry no text, so they are written as "-". One list comparison then checks the
    // entries, their order and the place of the separator.
    for (QAction* action : tray->menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries, QStringList({"帮助 (&H)", "关于 (&A)", "-", "退出 (&Q)"}));
    EXPECT_FALSE(tray->menu->actions()[0]->icon().isNull());
}

TEST_F(MainWindowTest, WithoutATrayTheProgramRunsAndTheCloseButtonQuits)
{
    MainWidget& w = build(false);
    EXPECT_EQ(w.tray_icon(), nullptr);
    // Shown directly, as this test goes through no sign-in.
    w.show_window(true);
    EXPECT_TRUE(w.isVisible());
    // Nothing in a tray could bring a hidden window back, and a minimised one hides a running program.
    QTimer::singleShot(0, &w, [&w] { w.McloseHide(); });
    // The zero timer fires inside exec(), where a quit can end the loop; a quit asked for before
    // the loop runs would be lost. If the close button merely hid the window, this call would not
    // return.
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the close button ends the program through its normal quit";
    EXPECT_FALSE(w.isVisible());
    // The program object still exists here, so it was the quit that took the pipe down and not the
    // destructor.
    EXPECT_TRUE(program->pipe_path().isEmpty());
}

// The same two sign-ins with and without a tray. Autostart holds back the first showing just where
// a tray icon is there to bring the window up later.
TEST_F(MainWindowTest, StartedByAutostartTheFirstSignInStaysInTheTray)
{
    for (const bool with_tray : {true, false}) {
        SCOPED_TRACE(with_tray ? "tray" : "no tray");
        ASSERT_TRUE(open(services(with_tray), true));
        window->show_after_login();
        // With a tray the window must still be hidden, without one it must be showing, so the
        // expected value is with_tray itself.
        EXPECT_EQ(window->isHidden(), with_tray) << "the first sign-in";
        // Brings both passes to the same hidden state, so that the second sign-in alone accounts
        // for the window showing.
        window->hide();
        window->show_after_login();
        EXPECT_FALSE(window->isHidden()) << "a later sign-in shows the window";
        window.reset();
    }
}

// The chat windows' share browsers ask the program who the user is, where downloads go and which window
// carries transfers: a manager without it opens windows that browse as nobody and start no transfer.
TEST_F(MainWindowTest, TheChatWindowManagerWorksWithTheProgram)
{
    MainWidget& w = build();
    // Addresses are compared, so the chat manager and the static accessor must both lead to the
    // shell of this very program, not to one left from an earlier test.
    EXPECT_EQ(Chitchat_Manage::instance()->main_window(), &w.program().shell());
    EXPECT_EQ(ProgramShell::current(), &w.program().shell());
}
