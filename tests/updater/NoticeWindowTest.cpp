// The download notice: its picture bar, its close button and its dragging.

#include "DK_Schedule.h"
#include "Down_loading_show.h"
#include "My_button.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

// Each test builds the widget on its own stack, drives it through setters or Qt events delivered
// directly, and then reads back geometry, visibility or frame numbers. The bar is tested alone
// first, then inside the notice window, where the same width arithmetic must come out again.
// Closing and dragging go through the window's event handling, so the order of events matters: a
// press sets up what the following moves and release depend on. The button test counts signals
// with spies opened before the first event.
TEST(DkSchedule, FillFollowsThePercentage)
{
    QWidget parent;
    DK_Schedule bar(&parent, 373, 11);
    parent.show();
    struct Case {
        int percent;
        bool left, middle, right;
        // Expected width is 373 * percent / 100 in whole numbers, less 6 for the two end pieces.
        // At 2 percent 746 / 100 gives 7, leaving 1; at 1 percent the 3 left over is too little
        // for both ends, so the left one shows alone.
        int middle_width;  // -1: not looked at
    };
    // Percentages outside 0 to 100 behave like the nearest limit: 250 gives the full 367 and -5
    // shows nothing.
    const Case cases[] = {
        {0, false, false, false, -1},
        {1, true, false, false, 0},      // v 3
        {2, true, true, true, 1},        // v 7
        {40, true, true, true, 149 - 6}, // v 149
        {100, true, true, true, 367},
        {250, true, true, true, 367},
        {-5, false, false, false, -1},
    };
    for (const Case& c : cases) {
        bar.set_value(c.percent);
        EXPECT_EQ(bar.fill_left()->isVisibleTo(&bar), c.left) << c.percent;
        EXPECT_EQ(bar.fill_middle()->isVisibleTo(&bar), c.middle) << c.percent;
        EXPECT_EQ(bar.fill_right()->isVisibleTo(&bar), c.right) << c.percent;
        if (c.middle_width >= 0) {
            EXPECT_EQ(bar.fill_middle_width(), c.middle_width) << c.percent;
        }
    }
    EXPECT_EQ(bar.width(), 373 + 18);
    EXPECT_EQ(bar.height(), 11);
    // A picture that cannot be loaded must be reported through the return value.
    EXPECT_FALSE(bar.set_picture(bar.fill_left(), QStringLiteral(":/images/none.png"), 0));
}

TEST(DownloadingShow, BuildsWholeAndShowsThePercent)
{
    Down_loading_show window;
    EXPECT_EQ(window.size(), QSize(409, 147));
    window.show();
    window.set_percent(40);
    EXPECT_TRUE(window.percent_label()->text().contains(QStringLiteral(">40%</font>")));
    // 373 * 40 / 100 is 149 in whole numbers, so the middle piece is 143 wide, as in the bar's own
    // test.
    EXPECT_EQ(window.schedule()->fill_middle_width(), 373 * 40 / 100 - 6);
    EXPECT_EQ(window.close_button()->geometry(), QRect(361, 0, 48, 30));
    // Opened whole on the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->availableGeometry().contains(window.frameGeometry()));
}

TEST(DownloadingShow, CloseButtonClosesOnce)
{
    Down_loading_show window;
    window.show();
    QSignalSpy clicks(window.close_button(), &My_button::clicked);
    QTest::mouseClick(window.close_button(), Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_TRUE(window.closing());
    // A second click while it fades or after it closed starts nothing new.
    QTest::mouseClick(window.close_button(), Qt::LeftButton);
    EXPECT_TRUE(window.closing());
    // Without a visible fade the window must already be hidden when the click returns; with one,
    // the event loop has to run until the fade ends.
    if (!Down_loading_show::fades_visible()) {
        EXPECT_FALSE(window.isVisible());
    } else {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 60000));
    }
}

TEST(DownloadingShow, ReleaseAboveTheScreenPullsTheWindowDown)
{
    Down_loading_show window;
    window.show();
    window.move(100, 100);
    // The window stands at (100, 100) and is pressed at global (110, 110), so the pointer holds it
    // 10 pixels in from its corner.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(110, 110), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    // The window follows the global position less that grip: (150, 40) gives (140, 30). The local
    // position stays at (10, 10) in all these events and must not matter.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(150, 40), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    EXPECT_EQ(window.pos(), QPoint(140, 30));
    QMouseEvent higher(QEvent::MouseMove, QPointF(10, 10), QPointF(150, -20), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(&window, &higher);
    EXPECT_EQ(window.pos(), QPoint(140, -30));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(150, -20), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &release);
    // During the drag a negative y is allowed; the release brings y from -30 to 0 and leaves x at
    // 140.
    EXPECT_EQ(window.pos(), QPoint(140, 0));
}

TEST(MyButton, FramesAndALeaveThatCancelsTheClick)
{
    // Three frames side by side in 90 pixels make a button 30 wide.
    QPixmap strip(90, 20);
    strip.fill(Qt::gray);
    My_button button(3);
    button.set_pixmap(strip);
    EXPECT_EQ(button.size(), QSize(30, 20));
    QSignalSpy clicks(&button, &My_button::clicked);
    QSignalSpy ids(&button, &My_button::Dclicked);

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.current_frame(), 2);
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(button.current_frame(), 3);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.pressed());
    EXPECT_EQ(button.current_frame(), 1);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);

    // A whole click after the cancelled one must still count, and both spies end at one because
    // the earlier press added nothing.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(ids.count(), 1);
}
