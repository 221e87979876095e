// The footer's notice button and message-board link, the navigation bar's active-view marking, and the about
// window's version text and fade.

#include "../common/SettingsFixture.h"

#include "mainwindow/BottomBar.h"
#include "mainwindow/CustomizeMenus.h"
#include "mainwindow/DK_About.h"
#include "mainwindow/MainWidget.h"
#include "program/Program.h"
#include "toolkit/C_GundongMessage.h"
#include "toolkit/My_button.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QTest>

#include <vector>

namespace {

// isVisibleTo(&bar) answers whether the button would show once the footer does, so the test reads
// the button's state without putting a window on screen.
TEST(BottomBar, TheNoticeButtonShowsOnlyForACount)
{
    BottomBar bar(nullptr);
    EXPECT_FALSE(bar.notice_button()->isVisibleTo(&bar));
    bar.set_notice_count(3);
    EXPECT_TRUE(bar.notice_button()->isVisibleTo(&bar));
    EXPECT_EQ(bar.notice_button()->badge_count(), 3);
    // Going from 3 back to 0 covers the way back: a button that had only started out hidden would
    // pass the first check and fail here.
    bar.set_notice_count(0);
    EXPECT_FALSE(bar.notice_button()->isVisibleTo(&bar));
}

TEST(BottomBar, TheNoticeBarsArrowOpensTheMessageBoard)
{
    BottomBar bar(nullptr);
    std::vector<QUrl> opened;
    // The opener only records the address. click() runs its slots before it returns, so the vector
    // can be read on the next line without an event loop.
    bar.set_url_opener([&](const QUrl& url) { opened.push_back(url); });
    bar.notice_bar()->arrow_button()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].path(), QStringLiteral("/MsgBoard/msg_index"));
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("http"));
}

// A snapshot of the three view buttons. The arrays count from 0 while the bar numbers its buttons
// from 1, so slot i belongs to button i + 1.
struct Marks {
    int frames[3];
    bool clickable[3];
};

Marks marks(const CustomizeMenus& bar)
{
    Marks m{};
    for (int i = 0; i < 3; ++i) {
        m.frames[i] = bar.button(i + 1)->current_frame();
        m.clickable[i] = bar.button(i + 1)->is_clickable();
    }
    return m;
}

// Expects exactly one active button: view must be 1 to 3, and that button shows frame 2 and
// ignores clicks while the other two show frame 1 and accept them. For view 2 the frames are {1,
// 2, 1} and the clickable flags {true, false, true}.
void expect_active(const CustomizeMenus& bar, int view)
{
    const Marks m = marks(bar);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m.frames[i], i + 1 == view ? 2 : 1) << "button " << i + 1;
        EXPECT_EQ(m.clickable[i], i + 1 != view) << "button " << i + 1;
    }
}

TEST(CustomizeMenus, StartsWithTheIconViewAndTheListAndSearchHidden)
{
    CustomizeMenus bar;
    expect_active(bar, 1);
    // Entry number - 1 belongs to button number, so buttons 3 and 7 start out hidden. Button 3
    // still takes part in the marking checked above, which does not depend on visibility.
    const bool shown[] = {true, true, false, true, true, true, false};
    for (int number = 1; number <= 7; ++number)
        EXPECT_EQ(bar.button(number)->isVisibleTo(&bar), shown[number - 1]) << number;
    // Valid numbers are 1 to 7. Their neighbours on both sides give a null pointer, which a caller
    // must expect.
    EXPECT_EQ(bar.button(0), nullptr);
    EXPECT_EQ(bar.button(8), nullptr);
    EXPECT_EQ(bar.button(5)->frame_count(), 3);
    EXPECT_EQ(bar.button(2)->toolTip(), QStringLiteral("详细信息"));
}

TEST(CustomizeMenus, MarksTheActiveView)
{
    CustomizeMenus bar;
    // The bar starts on view 1, so the order 2, 3, 1 makes each step a real change and ends with
    // the return to the first view.
    for (int view : {2, 3, 1}) {
        bar.changezhuangtai(view);
        expect_active(bar, view);
    }
    // View 2 differs from the starting view, so a call that wrongly reset the bar would be noticed
    // in the loop below.
    bar.changezhuangtai(2);
    for (long other : {0L, 4L, -1L}) {
        bar.changezhuangtai(other);
        expect_active(bar, 2);
    }
}

TEST(CustomizeMenus, ClickingDetailsMarksItAndFreesTheIconButton)
{
    CustomizeMenus bar;
    std::vector<long> ids;
    QObject::connect(bar.button(2), &My_button::Dclicked, [&](long id) { ids.push_back(id); });
    QTest::mouseClick(bar.button(2), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // The signal carries the button's own number, which is also the view number. The test never
    // calls changezhuangtai here, so the marks checked next come from the bar's own handling of
    // the click.
    EXPECT_EQ(ids, std::vector<long>{2});
    expect_active(bar, 2);
    // The active view does not react to the mouse.
    QTest::mouseClick(bar.button(2), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(ids.size(), 1u);
}

TEST(CustomizeMenus, HidingTheNavigationHidesHomeAndBackOnly)
{
    CustomizeMenus bar;
    bar.hide_navigation();
    // Compared with the table of the starting state, only entries 4 and 5 have changed. Buttons 3
    // and 7 were hidden already.
    const bool shown[] = {true, true, false, false, false, true, false};
    for (int number = 1; number <= 7; ++number)
        EXPECT_EQ(bar.button(number)->isVisibleTo(&bar), shown[number - 1]) << number;
    bar.show_navigation();
    EXPECT_TRUE(bar.button(4)->isVisibleTo(&bar));
    EXPECT_TRUE(bar.button(5)->isVisibleTo(&bar));
}

// The first four digits become the four parts and the last two are dropped: 123456 gives 1, 2, 3,
// 4 and loses 56. Zeros are kept as parts, as in V4.0.0.0.
TEST(DK_About, VersionText)
{
    EXPECT_EQ(DK_About::version_text(338100), QStringLiteral("V3.3.8.1"));
    EXPECT_EQ(DK_About::version_text(400000), QStringLiteral("V4.0.0.0"));
    EXPECT_EQ(DK_About::version_text(123456), QStringLiteral("V1.2.3.4"));
}

// Google Test wants one fixture class per suite, so this empty class gives the window tests a
// suite name of their own on top of the data folder.
class AboutTest : public DataFolderTest {};

TEST_F(AboutTest, ShowsTheVersionAndFadesOut)
{
    DK_About about;
    about.show();
    EXPECT_EQ(about.size(), QSize(464, 310));
    EXPECT_TRUE(about.testAttribute(Qt::WA_TranslucentBackground));
    int version_labels = 0;
    // The angle brackets in the pattern match the version as the whole content of a markup
    // element, so a label that merely mentions it within a longer text does not count.
    for (QLabel* label : about.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral(">V3.3.8.1<")))
            ++version_labels;
    EXPECT_EQ(version_labels, 2);

    QPropertyAnimation* fade = about.fade();
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade->duration(), 8000);
    EXPECT_EQ(fade->startValue().toDouble(), 1.0);
    EXPECT_EQ(fade->endValue().toDouble(), 0.0);
    // Jumping to the full duration ends the animation at once, which spares the test eight seconds
    // of waiting. The window must be hidden by the time this call returns.
    fade->setCurrentTime(8000);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(AboutTest, OpeningItAgainReplacesTheWindow)
{
    Program program(Program::Services::program());
    MainWidget window(program, nullptr, false);
    window.openAbout();
    // A QPointer turns null when its object is destroyed, so the later isNull() check proves that
    // the first window was deleted and not just hidden.
    QPointer<DK_About> first = window.about_window();
    ASSERT_TRUE(first);
    // The old fade is moved halfway, so a current time of 0 after reopening can only belong to a
    // new animation.
    first->fade()->setCurrentTime(4000);
    window.openAbout();
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(window.about_window(), nullptr);
    EXPECT_EQ(window.about_window()->fade()->currentTime(), 0);
    EXPECT_TRUE(window.about_window()->isVisible());
}

} // namespace
