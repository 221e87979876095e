// The main window's slots: balloons from any thread, the window's geometry, maximising, dragging and the tray.

#include "MainWindowFixture.h"

#include "mainwindow/BottomBar.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "mainwindow/TitleBar.h"
#include "core/network/ManageNetObj.h"
#include "sharing/pages/PrinterVerificationFrom_TableView.h"
#include "sharing/pages/VL_Notice_Centre.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_Londing.h"
#include "toolkit/My_button.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

// Each balloon is posted from a worker thread and checked on the test's thread. A second balloon
// titled "end" follows every case, because a kind that shows nothing gives no event of its own to
// wait for.
TEST_F(MainWindowTest, BalloonsShowByKindForTheirTimeFromAnyThread)
{
    build();
    struct Case {
        int kind;
        int milliseconds; // 0: nothing shows
    };
    // Kinds 1, 2 and 3 differ in how long they stay; 9 and 0 stand for kinds that are dropped.
    const std::vector<Case> cases = {{1, 5000}, {2, 3000}, {3, 2000}, {9, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        tray->balloons.clear();
        std::thread worker([&] {
            window->post_balloon(c.kind, to_gbk(QStringLiteral("打印")), to_gbk(QStringLiteral("打印完成")), "x");
            // A balloon that always shows marks the end of this case's deliveries.
            window->post_balloon(1, "end", "end", "");
        });
        // The worker is joined before the wait, so both balloons have been posted and the lambda's
        // references to the loop variable are no longer in use.
        worker.join();
        ASSERT_TRUE(wait_until([&] { return !tray->balloons.empty() && tray->balloons.back().title == "end"; }));
        if (c.milliseconds == 0) {
            // The one balloon counted is the end marker itself.
            EXPECT_EQ(tray->balloons.size(), 1u) << "this kind shows nothing";
        } else {
            ASSERT_EQ(tray->balloons.size(), 2u);
            EXPECT_EQ(tray->balloons[0].title, QStringLiteral("打印"));
            EXPECT_EQ(tray->balloons[0].text, QStringLiteral("打印完成"));
            EXPECT_EQ(tray->balloons[0].milliseconds, c.milliseconds);
        }
    }

    // Each text is cut to 1024 bytes.
    tray->balloons.clear();
    // All three texts are longer than the limit, and the two that show are checked: 3000 and 1500
    // characters both come out as 1024. ASCII letters keep bytes and characters equal, so the
    // QString length can be compared directly.
    window->post_balloon(2, std::string(3000, 'T'), std::string(1500, 'x'), std::string(5000, 'f'));
    ASSERT_TRUE(wait_until([&] { return !tray->balloons.empty(); }));
    EXPECT_EQ(tray->balloons[0].title, QString(1024, QLatin1Char('T')));
    EXPECT_EQ(tray->balloons[0].text, QString(1024, QLatin1Char('x')));
}

// Follows one window through start, maximise, restore and close. The stack's width stays 2 below
// the window's: 848 in 850 and 1364 in 1366.
TEST_F(MainWindowTest, TheWindowStartsCentredAndMaximisesAndRestores)
{
    MainWidget& w = build();
    // The position is half of the space left over: (1366 - 850) / 2 = 258 and (728 - 600) / 2 =
    // 64.
    EXPECT_EQ(w.geometry(), QRect(258, 64, 850, 600)) << "centred in 1366 x 728";
    EXPECT_EQ(w.getMainMiddle()->width(), 848);

    w.show_window(true);
    EXPECT_TRUE(w.isVisible()) << "shown through its slot";
    // Moves away from the centre first, so that restoring to (100, 40) can be told from centring
    // again.
    w.move(100, 40);
    w.showMaxRestore();
    EXPECT_TRUE(w.is_maximised());
    EXPECT_EQ(w.geometry(), QRect(0, 0, 1366, 728));
    // The stack may take its new width only after events have run, so it is waited for, while the
    // window's own geometry is checked at once.
    ASSERT_TRUE(wait_until([&] { return w.getMainMiddle()->width() == 1364; }));
    EXPECT_EQ(w.getMainMiddle()->get_mian_right()->width(), 1364) << "the pages follow the stack";

    w.showMaxRestore();
    EXPECT_FALSE(w.is_maximised());
    EXPECT_EQ(w.geometry(), QRect(100, 40, 850, 600)) << "back where it was before maximising";
    ASSERT_TRUE(wait_until([&] { return w.getMainMiddle()->width() == 848; }));
    // Here the page is 2 pixels wider than the 848 of the stack that holds it.
    EXPECT_EQ(w.getMainMiddle()->get_mian_right()->width(), 850) << "never narrower than 850";

    w.McloseHide();
    EXPECT_TRUE(w.isHidden()) << "closing hides the window into the tray";
}

// The mouse events are built by hand with global positions, so the arithmetic does not depend on a
// real pointer.
TEST_F(MainWindowTest, DraggingByTheTitleBarKeepsTheTopOnTheScreen)
{
    MainWidget& w = build();
    w.show_window(true);
    auto event = [](QEvent::Type type, QPoint global) {
        return QMouseEvent(type, QPointF(10, 10), QPointF(global), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
    };
    QWidget* bar = w.get_title_bar();
    // The window stands at (258, 64), so a press at (300, 80) grips it at an offset of (42, 16).
    // Each move puts the window at the pointer less that offset: (350, 30) gives (308, 14).
    QMouseEvent press = event(QEvent::MouseButtonPress, QPoint(300, 80));
    QApplication::sendEvent(bar, &press);
    QMouseEvent move = event(QEvent::MouseMove, QPoint(350, 30));
    QApplication::sendEvent(bar, &move);
    EXPECT_EQ(w.pos(), QPoint(308, 14));
    QMouseEvent above = event(QEvent::MouseMove, QPoint(360, 0));
    QApplication::sendEvent(bar, &above);
    // During the drag the top may leave the screen: 0 - 16 = -16. Only the release corrects it,
    // and x stays as it was.
    EXPECT_EQ(w.pos(), QPoint(318, -16));
    QMouseEvent release = event(QEvent::MouseButtonRelease, QPoint(360, 0));
    QApplication::sendEvent(bar, &release);
    EXPECT_EQ(w.pos(), QPoint(318, 0)) << "a top above the screen comes down to 0";

    // A maximised window does not move.
    w.showMaxRestore();
    // The same press and move would take a window at (0, 0) to (50, -50) if dragging were still
    // allowed.
    QApplication::sendEvent(bar, &press);
    QApplication::sendEvent(bar, &move);
    EXPECT_EQ(w.pos(), QPoint(0, 0));
}

// The tray's answer depends on the signed-in state, on where the window is and on the kind of
// click, so the steps change one of these at a time.
TEST_F(MainWindowTest, ATrayClickBringsTheSignedInWindowBackOnTheScreen)
{
    MainWidget& w = build();
    // Nobody signed in: the click leaves the main window hidden (the login window answers it).
    tray->click(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(w.isHidden());

    // State 1 is what counts as signed in here. The user's record is changed on a copy and handed
    // back through the setter.
    UserInformation_Model own = w.get_manage_net_obj()->my_user_info_copy();
    own.set_state(1);
    w.get_manage_net_obj()->set_my_user_info(own);
    tray->click(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(w.isHidden());

    // Where a system parks a minimised window off the screen, it comes back centred at 850 x 600.
    w.move(-32000, -32000);
    tray->click(QSystemTrayIcon::Trigger);
    EXPECT_EQ(w.geometry(), QRect(258, 64, 850, 600));
    EXPECT_FALSE(w.isHidden());

    // The context menu is Qt's; a double click does not show the window.
    w.hide();
    // The window is hidden first, so a click that wrongly showed it would be noticed.
    tray->click(QSystemTrayIcon::DoubleClick);
    tray->click(QSystemTrayIcon::Context);
    EXPECT_TRUE(w.isHidden());
}

// Walks through the three pages by their slots and checks the title bar's state with each: 1 for
// the main page, 2 for the transfers and 0 for the friends.
TEST_F(MainWindowTest, NavigationAndTheBusyPanel)
{
    MainWidget& w = build();
    MainMiddle* stack = w.getMainMiddle();
    w.slot_show_mainpage();
    EXPECT_FALSE(stack->get_mian_left()->isHidden());
    EXPECT_EQ(w.get_title_bar()->nav_state(), 1);
    w.slot_show_tranpage();
    EXPECT_FALSE(stack->get_ftp_list()->isHidden());
    EXPECT_EQ(w.get_title_bar()->nav_state(), 2);

    // The friends page needs a signed-in user.
    w.slot_show_friendpage();
    // The refused call leaves the friends page hidden; the same call passes below once the state
    // is 1.
    EXPECT_TRUE(stack->get_mian_right()->isHidden());
    UserInformation_Model own = w.get_manage_net_obj()->my_user_info_copy();
    own.set_state(1);
    w.get_manage_net_obj()->set_my_user_info(own);
    w.slot_show_friendpage();
    EXPECT_FALSE(stack->get_mian_right()->isHidden());
    EXPECT_EQ(w.get_title_bar()->nav_state(), 0);

    C_Londing* panel = w.showjindutiao(QString(), 0);
    ASSERT_NE(panel, nullptr);
    // The panel is a child of the friends page but takes the size of the whole stack.
    EXPECT_EQ(panel->parentWidget(), stack->get_mian_right());
    EXPECT_EQ(panel->size(), stack->size());
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(w.showjindutiao(QString(), 1), panel) << "one panel, reused";
    w.unshowjindutiao();
    EXPECT_TRUE(panel->isHidden());
}

TEST_F(MainWindowTest, TheTraysExitEndsTheEventLoopAndThePipe)
{
    MainWidget& w = build();
    ASSERT_FALSE(program->pipe_path().isEmpty());
    // The timer fires only once exec runs, so the exit is triggered from inside the event loop it
    // has to end. The exit is found as the last action of the menu, so an entry added after it
    // would break this test.
    QTimer::singleShot(0, &w, [&] { w.tray_menu()->actions().last()->trigger(); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(tray->shown) << "the tray icon goes first";
    EXPECT_TRUE(program->pipe_path().isEmpty()) << "the pipe's thread ends with the event loop";
}

// Emits the table's signal directly, which tests the connection to the footer without any real
// requests.
TEST_F(MainWindowTest, TheNoticePagesRequestCountShowsOnTheFootersNoticeButton)
{
    MainWidget& w = build();
    PrinterVerificationFrom_TableView* table = w.getMainMiddle()->get_mian_right()->get_notice_centre()->table();
    My_button* button = w.get_bottom_bar()->notice_button();
    emit table->signal_request_count(2);
    // The window is never shown in this test, so isVisible would be false either way; isVisibleTo
    // asks whether the button would show if the footer did.
    EXPECT_TRUE(button->isVisibleTo(w.get_bottom_bar()));
    EXPECT_EQ(button->badge_count(), 2);
    emit table->signal_request_count(0);
    EXPECT_FALSE(button->isVisibleTo(w.get_bottom_bar()));
}
