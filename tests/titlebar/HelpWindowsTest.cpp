// The help tour and the guide: which page each button and topic leads to, the guide's selection, and where the
// guide stands.

#include "TitleBarHelpers.h"

#include "mainwindow/HelpWindows.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"

#include <QLabel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

TEST_F(MainWindowTest, TourButtonsLeadThroughTheTour)
{
    MainWidget& w = build();
    set_own_state(w, 1);
    MainMiddle* stack = w.getMainMiddle();
    DK_Help_Widget* help = stack->get_help_page();
    TitleBar* bar = w.get_title_bar();
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(help->page(n)->size(), QSize(848, 476));

    struct Case {
        int page;     // shown before the click
        long id;
        int tour;     // the tour page after it, 0 none
        int nav;      // the title bar's state afterwards
        bool cleared; // the guide's selection was cleared
    };
    const Case cases[] = {
        {1, 1, 2, 4, false},   {2, 2, 0, 0, true},    {3, 3, 0, 0, true},     {4, 4, 5, 4, false},
        {5, 5, 6, 4, false},   {6, 601, 0, 0, false}, {6, 602, 0, 1, false},  {7, 7, 8, 4, false},
        {7, 701, 6, 4, false}, {8, 8, 0, 0, true},    {8, 801, 6, 4, false},  {9, 9, 0, 3, true},
        {4, 555, 0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        w.show_help_page(c.page);
        ASSERT_EQ(help->current_sub_page(), c.page);
        w.get_help_window()->set_selected(2);
        My_button* button = help->tour_button(c.id);
        if (c.id != 555) {
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->parentWidget(), help->page(c.page)) << "the button lies on its page";
            EXPECT_FALSE(button->strip().isNull());
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            help->slot_click(c.id);
        }
        EXPECT_EQ(help->current_sub_page(), c.tour);
        EXPECT_EQ(bar->nav_state(), c.nav);
        EXPECT_EQ(w.get_help_window()->selected(), c.cleared ? 0 : 2);
    }
}

// The tour's "邀请好友" and the main window's add-friend opener both end on the friends page with the
// add-friend panel in front, whatever panel was shown before; signed out, the opener leads to the login.
TEST_F(MainWindowTest, InviteTopicAndAddFriendOpenerShowTheAddFriendPanel)
{
    MainWidget& w = build();
    set_own_state(w, 1);
    Mian_right* right = w.getMainMiddle()->get_mian_right();
    DK_Help_Widget* help = w.getMainMiddle()->get_help_page();
    const std::function<void()> openers[] = {
        [&] {
            w.show_help_page(2);
            QTest::mouseClick(help->tour_button(2), Qt::LeftButton);
        },
        [&] { w.open_add_friend(); },
    };
    for (const auto& open : openers) {
        w.slot_show_printsharepage();
        right->switch_page(3);
        ASSERT_TRUE(right->page(1)->isHidden());
        open();
        EXPECT_EQ(w.get_title_bar()->nav_state(), 0) << "the friends page";
        EXPECT_EQ(right->current_page(), 1);
        EXPECT_FALSE(right->page(1)->isHidden());
        EXPECT_TRUE(right->page(3)->isHidden());
    }

    set_own_state(w, 0);
    right->switch_page(2);
    w.open_add_friend();
    EXPECT_EQ(right->current_page(), 2) << "nothing changes behind the login";
    ASSERT_NE(w.existing_login_window(), nullptr);
    EXPECT_FALSE(w.existing_login_window()->isHidden());
}

TEST_F(MainWindowTest, HelpButtonRestartsTheTourAndPlacesTheGuide)
{
    MainWidget& w = build();
    MainMiddle* stack = w.getMainMiddle();
    DK_Help_Widget* help = stack->get_help_page();
    w.show();
    w.show_help_page(8);
    EXPECT_EQ(help->current_sub_page(), 8);
    w.slot_show_helpwidget();
    EXPECT_EQ(help->current_sub_page(), 1) << "the help button always starts at page 1";
    EXPECT_FALSE(help->isHidden());
    EXPECT_EQ(w.get_title_bar()->nav_state(), 4);
    DK_Help_From* guide = w.get_help_window();
    ASSERT_NE(guide, nullptr);
    EXPECT_FALSE(guide->isHidden());
    EXPECT_EQ(guide->size(), QSize(231, 252));
    EXPECT_EQ(guide->windowTitle(), "帮助");
    // The screen is 1366 wide and the window centred: room on the left.
    EXPECT_EQ(guide->pos(), QPoint(w.x() - 231, w.y()));

    // No room on the left: the guide goes right.
    w.apply_geometry(QRect(100, 50, MainWidget::kWidth, MainWidget::kHeight));
    w.slot_show_helpwidget();
    EXPECT_EQ(guide->pos(), QPoint(100 + MainWidget::kWidth, 50));

    // From a maximised window the window is restored first.
    w.apply_geometry(QRect(258, 64, MainWidget::kWidth, MainWidget::kHeight));
    w.showMaxRestore();
    ASSERT_TRUE(w.is_maximised());
    w.slot_show_helpwidget();
    EXPECT_FALSE(w.is_maximised());
    EXPECT_EQ(w.geometry(), QRect(258, 64, MainWidget::kWidth, MainWidget::kHeight));
    EXPECT_EQ(guide->pos(), QPoint(258 - 231, 64));
}

TEST_F(MainWindowTest, GuideTopicsSelectAndOpenTheirTourPage)
{
    MainWidget& w = build();
    DK_Help_Widget* help = w.getMainMiddle()->get_help_page();
    DK_Help_From* guide = w.get_help_window();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isHidden()) << "made hidden at start";
    const int tour[] = {1, 2, 3, 4, 7, 9};
    const char* const labels[] = {"1.开始", "2.邀请好友", "3.聊天办公", "4.文件共享", "5.文件传输", "6.打印共享"};
    for (int id = 1; id <= 6; ++id) {
        SCOPED_TRACE(id);
        C_Button_Text* topic = guide->topic_button(id);
        EXPECT_EQ(topic->caption_label()->text(), labels[id - 1]);
        QTest::mouseClick(topic->picture_button(), Qt::LeftButton);
        EXPECT_EQ(help->current_sub_page(), tour[id - 1]);
        EXPECT_EQ(w.get_title_bar()->nav_state(), 4);
        EXPECT_FALSE(w.isHidden());
        EXPECT_EQ(guide->selected(), id);
        for (int other = 1; other <= 6; ++other) {
            My_button* b = guide->topic_button(other)->picture_button();
            EXPECT_EQ(b->is_clickable(), other != id);
            EXPECT_EQ(b->current_frame(), other == id ? 2 : 1);
        }
    }
    // A selected topic cannot be chosen again until something clears it.
    help->show_page(3);
    QTest::mouseClick(guide->topic_button(6)->picture_button(), Qt::LeftButton);
    EXPECT_EQ(help->current_sub_page(), 3);
    w.slot_showsimpel();
    EXPECT_TRUE(guide->isHidden());
    EXPECT_EQ(guide->selected(), 0);
    w.slot_showall();

    // Closing the guide while signed out leads to the login window.
    guide->show();
    guide->set_selected(4);
    QTest::mouseClick(guide->close_button(), Qt::LeftButton);
    EXPECT_TRUE(guide->isHidden());
    EXPECT_EQ(guide->selected(), 0);
    ASSERT_NE(w.existing_login_window(), nullptr);
    EXPECT_FALSE(w.existing_login_window()->isHidden());
}

TEST_F(MainWindowTest, TourPicturesWaitForTheirPagesToBeShown)
{
    MainWidget& w = build();
    DK_Help_Widget* help = w.getMainMiddle()->get_help_page();
    // Built at start-up, but no tour picture is decoded before its page is on screen.
    for (int n = 1; n <= 9; ++n)
        EXPECT_TRUE(help->page(n)->styleSheet().isEmpty()) << n;
    w.show_window(true);
    w.show_help_page(3);
    ASSERT_TRUE(help->page(3)->isVisible());
    EXPECT_TRUE(help->page(3)->styleSheet().contains(QStringLiteral("sys_help_bigimage_3.png")));
    EXPECT_TRUE(help->page(5)->styleSheet().isEmpty());
}
