// The main window's page slots, its simple and full modes, the data-refresh bridge and the teardown.

#include "TitleBarHelpers.h"

#include "printing/AllDataDriverManager.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "contacts/NetWorkFrom.h"

#include "contacts/UserInformation.h"
#include "program/Program.h"
#include "sharing/pages/PrinterVerificationFrom_TableView.h"
#include "sharing/pages/VL_Notice_Centre.h"

#include <QApplication>
#include <QPointer>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

TEST_F(MainWindowTest, PageSlotsNeedASignedInUser)
{
    MainWidget& w = build();
    MainMiddle* stack = w.getMainMiddle();
    TitleBar* bar = w.get_title_bar();
    struct Case {
        void (MainWidget::*slot)();
        QWidget* page;
        int nav;
    };
    const Case cases[] = {
        {&MainWidget::slot_show_printsharepage, stack->get_print_page(), 3},
        {&MainWidget::slot_show_autobackup, stack->get_auto_backup_page(), 5},
        {&MainWidget::slot_show_printqueue, stack->get_print_history_page(), 6},
        {&MainWidget::slot_show_friendpage, stack->get_mian_right(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nav);
        set_own_state(w, 0);
        w.slot_show_mainpage();
        w.show();
        (w.*c.slot)();
        EXPECT_TRUE(c.page->isHidden()) << "signed out: the page does not change";
        EXPECT_EQ(bar->nav_state(), 1);
        ASSERT_NE(w.existing_login_window(), nullptr);
        EXPECT_FALSE(w.existing_login_window()->isHidden()) << "the login prompt opens";
        w.existing_login_window()->hide();

        set_own_state(w, 1);
        (w.*c.slot)();
        EXPECT_FALSE(c.page->isHidden());
        EXPECT_EQ(bar->nav_state(), c.nav);
        EXPECT_TRUE(w.existing_login_window()->isHidden());
    }

    // The settings slot wants exactly state 1.
    set_own_state(w, 0);
    w.slot_ShowSettingForm();
    EXPECT_EQ(w.user_information_window(), nullptr);
    set_own_state(w, 1);
    w.slot_ShowSettingForm();
    EXPECT_NE(w.user_information_window(), nullptr);
}

namespace {

// Where the friends column lies in the window.
QRect friends_column(MainWidget& w)
{
    QWidget* column = w.getMainMiddle()->get_mian_right()->get_network_from();
    return {column->mapTo(&w, QPoint(0, 0)), column->size()};
}

// How many pixels of the friends column the page stack shows (the stack clips its pages to itself).
int friends_column_in_view(MainWidget& w)
{
    return friends_column(w).intersected(w.getMainMiddle()->geometry()).width();
}

} // namespace

TEST_F(MainWindowTest, SimpleModeIsANarrowStripAtTheRightEdge)
{
    MainWidget& w = build();
    set_own_state(w, 1);
    w.show();
    const QRect normal = w.geometry();
    ASSERT_EQ(normal.width(), MainWidget::kWidth);
    // The stack is 2 pixels narrower than the window and its pages at least 850 wide: the full layout's column,
    // at the pages' right edge, loses those 2 pixels; the simple layout's, at their left edge, 1.
    const int whole = Mian_right::kFriendsWidth - 2;
    auto at_right = [&] { return friends_column_in_view(w) >= whole && friends_column(w).x() > 500; };
    auto at_left = [&] { return friends_column_in_view(w) >= whole && friends_column(w).x() <= 1; };
    EXPECT_TRUE(wait_until(at_right)) << friends_column(w).x();
    w.slot_showsimpel();
    EXPECT_TRUE(w.is_simple_mode());
    EXPECT_EQ(w.geometry(), QRect(normal.right() + 1 - 301, normal.y(), 301, normal.height()));
    EXPECT_EQ(w.getMainMiddle()->width(), 299);
    EXPECT_TRUE(w.getMainMiddle()->get_mian_right()->isVisible());
    EXPECT_TRUE(w.getMainMiddle()->get_mian_right()->get_network_from()->isVisible());
    EXPECT_TRUE(wait_until(at_left)) << friends_column(w).x() << " " << friends_column_in_view(w);
    w.showMaxRestore();
    EXPECT_EQ(w.width(), 301) << "no maximising in the simple layout";
    w.slot_showall();
    EXPECT_FALSE(w.is_simple_mode());
    EXPECT_EQ(w.geometry(), normal);
    EXPECT_FALSE(w.isHidden());
    EXPECT_TRUE(wait_until(at_right)) << friends_column(w).x();

    // From a maximised window the strip lies at the right edge of the normal window, not of the screen.
    w.showMaxRestore();
    ASSERT_TRUE(w.is_maximised());
    w.slot_showsimpel();
    EXPECT_FALSE(w.is_maximised());
    EXPECT_EQ(w.geometry(), QRect(normal.right() + 1 - 301, normal.y(), 301, normal.height()));
    w.slot_showall();
    EXPECT_EQ(w.geometry(), normal);

    // The floating transfer window's way back ends on the transfer records.
    w.slot_showsimpel();
    w.slot_TIP_showall();
    EXPECT_EQ(w.geometry(), normal);
    EXPECT_EQ(w.get_title_bar()->nav_state(), 2);
}

TEST_F(MainWindowTest, DataRefreshBridgeBothWays)
{
    MainWidget& w = build();
    AllDataDriverManager* queue = AllDataDriverManager::instance();
    ASSERT_EQ(w.data_driver(), queue);
    queue->clear_calls();

    w.slot_ui_refresh_request_to_data_driver(40);
    std::thread worker([&] { w.slot_ui_refresh_request_to_data_driver(10); });
    worker.join();
    EXPECT_TRUE(wait_until([&] { return queue->calls().size() == 2; }));
    EXPECT_EQ(queue->calls(), (std::vector<std::string>{"request 40", "request 10"}));

    w.slot_start_request_power();
    EXPECT_TRUE(queue->running());
    w.get_title_bar()->sign_out(0);
    EXPECT_FALSE(queue->running());

    // Answer 40 with the window hidden: the window and the friends side come up.
    set_own_state(w, 1);
    w.slot_show_mainpage();
    w.hide();
    queue->answer(10);
    EXPECT_TRUE(w.isHidden());
    queue->answer(40);
    EXPECT_FALSE(w.isHidden());
    EXPECT_EQ(w.get_title_bar()->nav_state(), 0);
    EXPECT_FALSE(w.getMainMiddle()->get_mian_right()->isHidden());
}

TEST(DataRefreshQueue, ThreadsAskingAtOnceGetOneQueue)
{
    std::vector<std::thread> threads;
    std::vector<AllDataDriverManager*> got(8, nullptr);
    std::vector<TraceLog*> logs(8, nullptr);
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            got[i] = AllDataDriverManager::instance();
            logs[i] = trace_log_instance();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(std::set<AllDataDriverManager*>(got.begin(), got.end()).size(), 1u);
    EXPECT_EQ(std::set<TraceLog*>(logs.begin(), logs.end()).size(), 1u);
}

TEST_F(MainWindowTest, TeardownWithTheGuideAndASettingsWindowOpen)
{
    std::set<QWidget*> shown_before;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            shown_before.insert(top);
    MainWidget& w = build();
    set_own_state(w, 1);
    w.slot_show_helpwidget();
    w.slot_ShowSettingForm();
    w.login_window()->show();
    w.slot_ui_refresh_request_to_data_driver(20);
    const std::vector<QPointer<QWidget>> opened = {w.get_help_window(), w.user_information_window(),
                                                   w.existing_login_window()};
    for (const QPointer<QWidget>& made : opened)
        ASSERT_FALSE(made.isNull());
    EXPECT_TRUE(w.user_information_window()->isVisible());
    EXPECT_TRUE(w.existing_login_window()->isVisible());
    window.reset();
    for (const QPointer<QWidget>& made : opened)
        EXPECT_TRUE(made.isNull()) << "each window goes with the main window";
    // The queue outlives the window; an answer now reaches nobody and brings no window back.
    AllDataDriverManager::instance()->answer(40);
    AllDataDriverManager::instance()->answer(20);
    QCoreApplication::processEvents();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible()) {
            EXPECT_EQ(shown_before.count(top), 1u) << top->metaObject()->className() << " shown after teardown";
        }
    }
}

// A picture the settings window uploaded shows in the title bar as well.
TEST_F(MainWindowTest, AnUploadedAvatarReachesTheTitleBar)
{
    MainWidget& w = build();
    set_own_state(w, 1);
    w.slot_ShowSettingForm();
    ASSERT_NE(w.user_information_window(), nullptr);
    w.user_information_window()->reload_avatar("uploaded-face.png");
    EXPECT_EQ(w.get_title_bar()->head_image_name(), QStringLiteral("uploaded-face.png"));
}

// The notice centre reloads once a sign-in has read what belongs to the account.
TEST_F(MainWindowTest, TheNoticeCentreReloadsWhenASignInsReadsAreDone)
{
    MainWidget& w = build();
    set_own_state(w, 1);
    Father_Table* notices = w.getMainMiddle()->get_mian_right()->get_notice_centre()->table();
    ASSERT_NE(notices, nullptr);
    const unsigned long long before = notices->fills_started();
    emit program->data_refresh_started();
    EXPECT_EQ(notices->fills_started(), before + 1);
}
