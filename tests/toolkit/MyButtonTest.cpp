/*
 * Tests a button that shows one frame of a horizontal picture strip, its number badges, and
 * several related widgets. Each frame of the test strip has one flat colour, so the rendered
 * button tells which frame is on show. Enter, press, release and leave events drive the widgets,
 * while spies and connected lambdas record the signals and their order. The badge tests compare
 * whole rendered images or count pixels instead. The widgets differ in when they report a click:
 * the picture button at the release, the two icon widgets already at the press.
 */
#include "MouseEvents.h"
#include "toolkit/C_Button_Text.h"
#include "toolkit/C_Icon_Button.h"
#include "toolkit/C_Icon_Label_A.h"
#include "toolkit/My_button.h"
#include "toolkit/My_button_Style_A.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <algorithm>
#include <stdexcept>

namespace {

// Shared by the strip and by visible_frame: the index is the place in the strip, and the index
// plus one is the frame number.
const QColor kFrameColours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};

// A strip of three 30 by 30 frames: red, green, blue.
QPixmap three_frame_strip()
{
    // A new QPixmap has undefined pixels; the three fills of 30 columns cover all 90.
    QPixmap strip(90, 30);
    QPainter painter(&strip);
    for (int i = 0; i < 3; ++i)
        painter.fillRect(i * 30, 0, 30, 30, kFrameColours[i]);
    return strip;
}

// Which frame (1..3) the button shows, by the colour in its top-left corner.
int visible_frame(My_button& button)
{
    const QColor colour = button.grab().toImage().pixelColor(2, 2);
    for (int i = 0; i < 3; ++i)
        if (colour == kFrameColours[i])
            return i + 1;
    // None of the strip's colours. Zero cannot be taken for a frame, as these count from 1.
    return 0;
}

// Renders a 30 by 30 button, one half of a black 60 by 30 strip, with the given badge. On black,
// every pixel of another colour belongs to the badge.
QImage badge_image(int count, bool inline_style)
{
    QPixmap black(60, 30);
    black.fill(Qt::black);
    My_button button(2, nullptr);
    button.set_image(black);
    button.set_badge(count, inline_style);
    return button.grab().toImage();
}

} // namespace

TEST(MyButton, StripGivesOneFrameSize)
{
    My_button button(3);
    button.set_image(three_frame_strip());
    EXPECT_EQ(button.size(), QSize(30, 30));
    EXPECT_EQ(visible_frame(button), 1);
    // Before the first show_frame call the first frame is visible, yet the stored number is still
    // 0.
    EXPECT_EQ(button.current_frame(), 0);
}

TEST(MyButton, MouseShowsHoverPressHoverNormal)
{
    My_button button(3);
    button.set_image(three_frame_strip());
    QSignalSpy clicked(&button, &My_button::clicked);
    QSignalSpy in(&button, &My_button::mouseIn);
    QSignalSpy out(&button, &My_button::mouseOut);
    QSignalSpy down(&button, &My_button::dowm_clicked);

    send_enter(&button);
    EXPECT_EQ(visible_frame(button), 2);
    send_press(&button);
    EXPECT_EQ(visible_frame(button), 3);
    EXPECT_TRUE(button.is_pressed());
    send_release(&button);
    // Back to hover and not to normal, because the pointer has not left the button. Only the leave
    // brings frame 1 back.
    EXPECT_EQ(visible_frame(button), 2);
    EXPECT_FALSE(button.is_pressed());
    send_leave(&button);
    EXPECT_EQ(visible_frame(button), 1);

    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(out.count(), 1);
    EXPECT_EQ(down.count(), 1);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(MyButton, ReleaseEmitsIdThenClicked)
{
    My_button button(1);
    button.set_image(three_frame_strip());
    button.set_id(42);
    // Both receivers write to one list, which records the order between the two signals; separate
    // spies would give only the counts.
    QStringList order;
    QObject::connect(&button, &My_button::Dclicked, [&](long id) { order << QString("D%1").arg(id); });
    QObject::connect(&button, &My_button::clicked, [&] { order << "clicked"; });
    send_click(&button);
    EXPECT_EQ(order, QStringList({"D42", "clicked"}));
}

TEST(MyButton, ReleaseWithoutPressEmitsNothing)
{
    My_button button(3);
    QSignalSpy clicked(&button, &My_button::clicked);
    // This release has no press before it, and the one at the end has had its press cancelled. A
    // click therefore needs both events with no leave between them.
    send_release(&button);
    send_press(&button);
    send_leave(&button); // a leave clears the press
    send_release(&button);
    EXPECT_EQ(clicked.count(), 0);
}

TEST(MyButton, NotClickableIgnoresTheMouse)
{
    My_button button(3);
    button.set_image(three_frame_strip());
    button.set_clickable(false);
    QSignalSpy clicked(&button, &My_button::clicked);
    send_enter(&button);
    send_press(&button);
    EXPECT_EQ(visible_frame(button), 1);
    send_release(&button);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
}

TEST(MyButton, TwoFramePressKeepsHover)
{
    My_button button(2);
    QPixmap strip = three_frame_strip().copy(0, 0, 60, 30);
    button.set_image(strip);
    send_enter(&button);
    send_press(&button);
    // A strip of two frames has no pressed picture, so the press must leave the hover frame in
    // place.
    EXPECT_EQ(visible_frame(button), 2);
}

TEST(MyButton, OutOfRangeFrameShowsFirstAndKeepsNumber)
{
    for (int n : {0, 4, -7}) {
        My_button button(3);
        button.set_image(three_frame_strip());
        // Frame 2 comes first so that the fall back to frame 1 can be seen; from the starting
        // frame, a call that did nothing would look the same.
        button.show_frame(2);
        button.show_frame(n);
        EXPECT_EQ(visible_frame(button), 1) << n;
        EXPECT_EQ(button.current_frame(), n);
        // Refreshing draws again from the stored number, so it must take the same fallback and
        // must not replace that number with 1.
        button.refresh_frame();
        EXPECT_EQ(visible_frame(button), 1) << n;
        EXPECT_EQ(button.current_frame(), n);
    }
}

TEST(MyButton, MissingPictureGivesEmptyButton)
{
    My_button button(3);
    button.set_image_file(":/images/no_such_picture.png");
    EXPECT_EQ(button.size(), QSize(0, 0));
    button.show_frame(2); // nothing to cut from, and no crash
    // The number is stored even when there is no picture to show.
    EXPECT_EQ(button.current_frame(), 2);
}

TEST(MyButton, TextItemKeepsItsText)
{
    // A frame count of zero or below makes a text item. The events that would change the frame of
    // a picture button must leave its text alone.
    for (int frames : {0, -2}) {
        My_button item(frames);
        item.setText("notice");
        item.set_image(three_frame_strip()); // ignored: a text item has no strip
        send_enter(&item);
        send_press(&item);
        send_release(&item);
        send_leave(&item);
        EXPECT_EQ(item.text(), "notice");
    }
}

TEST(MyButton, BadgeTexts)
{
    struct Case {
        int count;
        bool inline_style;
        const char* text;
    } cases[] = {
        {5, true, "5"}, {42, true, "42"}, {99, true, "99"}, {100, true, "99"}, {250, true, "99"},
        {5, false, "5"}, {100, false, "100"}, {250, false, "250"},
    };
    // The inline style stops at 99, tested on both sides of the limit, while the circle style
    // keeps 250 in full.
    for (const Case& c : cases)
        EXPECT_EQ(My_button::badge_text(c.count, c.inline_style), c.text) << c.count << c.inline_style;
}

TEST(MyButton, InlineBadgeOfHundredIsDrawnAsNinetyNine)
{
    // A count of 0 draws no badge, which makes this the image to compare with.
    const QImage plain = badge_image(0, true);
    const QImage hundred = badge_image(100, true);
    EXPECT_NE(hundred, plain);
    EXPECT_EQ(hundred, badge_image(99, true));
    EXPECT_EQ(badge_image(250, true), hundred);
    // Gives the equalities above their meaning: a badge drawn without its number would satisfy
    // them for any count.
    EXPECT_NE(badge_image(42, true), hundred);
}

TEST(MyButton, CircleBadgeShowsFullCountInTheCorner)
{
    const QImage c99 = badge_image(99, false);
    const QImage c250 = badge_image(250, false);
    EXPECT_NE(c250, c99);
    // The circle sits in the 30 by 30 frame's bottom-right 18 by 18 corner, nothing outside it.
    int inside = 0;
    int outside = 0;
    // The conditional yields the counter itself, which ++ then raises. Coordinates from 12 on are
    // the last 18 of the 30 pixels.
    for (int y = 0; y < c250.height(); ++y)
        for (int x = 0; x < c250.width(); ++x)
            if (c250.pixelColor(x, y) != QColor(Qt::black))
                ++(x >= 12 && y >= 12 ? inside : outside);
    // The corner has 18 * 18 = 324 pixels. Asking for more than 100 demands a real badge there but
    // leaves room for smoothing and font differences.
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
}

TEST(MyButton, CircleBadgeDrawsEveryDigitInsideTheCircle)
{
    // The columns of white ink on the 21-pixel circle: one run per digit, and none on the picture's
    // outermost columns, where a digit running past the picture would be cut off.
    struct Case {
        int count;
        int digits;
    } cases[] = {{5, 1}, {99, 2}, {250, 3}};
    for (const Case& c : cases) {
        const QImage circle = My_button::circle_badge(c.count).toImage();
        ASSERT_EQ(circle.size(), QSize(21, 21));
        std::vector<bool> ink(21, false);
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 21; ++x) {
                const QColor colour = circle.pixelColor(x, y);
                // White needs bright green and blue, so a pure red pixel is not ink. The alpha
                // test leaves out pixels that are mostly transparent.
                if (colour.alpha() > 128 && colour.green() > 150 && colour.blue() > 150)
                    ink[static_cast<std::size_t>(x)] = true;
            }
        const int first = static_cast<int>(std::find(ink.begin(), ink.end(), true) - ink.begin());
        // Searching backwards, offset 0 is column 20, hence the subtraction. With no ink at all,
        // first is 21 and last is -1, and the digit count of 0 fails the case.
        const int last = 20 - static_cast<int>(std::find(ink.rbegin(), ink.rend(), true) - ink.rbegin());
        // A run starts at an inked column whose left neighbour is blank: ink in columns 3, 4 and 6
        // makes two runs. Digits that touch would count as one. Testing x == 0 first keeps x - 1
        // from wrapping around.
        int runs = 0;
        for (std::size_t x = 0; x < ink.size(); ++x)
            runs += ink[x] && (x == 0 || !ink[x - 1]) ? 1 : 0;
        EXPECT_GE(first, 1) << c.count;
        EXPECT_LE(last, 19) << c.count;
        EXPECT_LE(last - 20 + first, 2) << c.count << ": centred within two pixels";
        EXPECT_EQ(runs, c.digits) << c.count;
    }
}

TEST(MyButton, BadgeZeroRemovesBadgeAtRefresh)
{
    QPixmap black(60, 30);
    black.fill(Qt::black);
    My_button button(2);
    button.set_image(black);
    const QImage plain = button.grab().toImage();
    // No refresh_frame call follows; setting the badge must by itself change what is drawn next.
    // The same holds for removing it with 0.
    button.set_badge(7, true);
    EXPECT_NE(button.grab().toImage(), plain);
    button.set_badge(0, true);
    EXPECT_EQ(button.grab().toImage(), plain);
}

TEST(MyButton, ThrowingReceiverLeavesButtonUsable)
{
    My_button button(3);
    button.set_image(three_frame_strip());
    int calls = 0;
    QObject::connect(&button, &My_button::clicked, [&] {
        ++calls;
        throw std::runtime_error("receiver failed");
    });
    testing::internal::CaptureStdout();
    send_click(&button);
    // The second click shows that the first exception left no stuck press behind: the receiver
    // must be called again.
    send_click(&button);
    // One printed line for each click is the sign that the button caught the exception itself.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "catch_error\ncatch_error\n");
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(button.is_pressed());
}

TEST(MyButtonStyleA, ClickTogglesBetweenTwoAndThree)
{
    My_button_Style_A button(3);
    button.set_image(three_frame_strip());
    EXPECT_EQ(button.hint_text(), QString("请先开通文件仓库"));
    // A new button is in state -1 and does not toggle, so the test enters the cycle at 2. In this
    // cycle the state is also the number of the frame on show.
    button.set_state(2);
    EXPECT_EQ(visible_frame(button), 2);
    send_click(&button);
    EXPECT_EQ(button.state(), 3);
    EXPECT_EQ(visible_frame(button), 3);
    send_click(&button);
    EXPECT_EQ(button.state(), 2);
    EXPECT_EQ(visible_frame(button), 2);
}

TEST(MyButtonStyleA, LowStatesAndMouseChangeNothing)
{
    for (int state : {-1, 1}) {
        My_button_Style_A button(3);
        button.set_image(three_frame_strip());
        // -1 is what a new button reports, so that case is left as constructed.
        if (state != -1)
            button.set_state(state);
        send_enter(&button);
        send_click(&button);
        send_leave(&button);
        EXPECT_EQ(button.state(), state);
        // Unlike the plain picture button, this one shows no hover or pressed frame on mouse
        // events.
        EXPECT_EQ(visible_frame(button), 1);
    }
}

TEST(MyButtonStyleA, SecondConstructorDoesNotToggle)
{
    My_button_Style_A button("hint", 3);
    button.set_image(three_frame_strip());
    QSignalSpy clicked(&button, &My_button::clicked);
    button.set_state(2);
    send_click(&button);
    // The signal still goes out, so a receiver can set the state itself; only the built-in toggle
    // is absent.
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(button.state(), 2);
    EXPECT_EQ(button.hint_text(), "hint");
}

TEST(MyButtonStyleA, EqualStatePaintsNothing)
{
    My_button_Style_A button(3);
    button.set_image(three_frame_strip());
    button.set_state(2);
    button.show_frame(1); // the owner painted something else meanwhile
    button.set_state(2);
    // Frame 1 proves that the second set_state(2) stopped at the comparison; painting would have
    // brought frame 2 back.
    EXPECT_EQ(visible_frame(button), 1);
}

TEST(CButtonText, ClampsFramesAndEmitsClickedThenId)
{
    C_Button_Text button(nullptr, 3, ":/images/no_such_picture.png", "帮助", 4);
    button.adjustSize(); // a window never shown has no size of its own yet
    EXPECT_EQ(button.size(), QSize(60, 60));
    // The path given to the constructor has no picture behind it, so the strip is set directly on
    // the inner button.
    button.picture_button()->set_image(three_frame_strip());
    for (int n : {0, 4}) {
        button.show_frame(n);
        // An out-of-range number is replaced by 1 before it reaches the inner button, which on its
        // own would have stored 0 or 4.
        EXPECT_EQ(button.picture_button()->current_frame(), 1) << n;
    }
    button.show_frame(3);
    EXPECT_EQ(button.picture_button()->current_frame(), 3);

    QStringList order;
    QObject::connect(&button, &C_Button_Text::clicked, [&] { order << "clicked"; });
    QObject::connect(&button, &C_Button_Text::id_clicked, [&](int id) { order << QString::number(id); });
    send_click(button.picture_button());
    // The reverse of the picture button's order, where the id comes first. Receivers that use both
    // signals depend on this.
    EXPECT_EQ(order, QStringList({"clicked", "4"}));
    EXPECT_TRUE(button.set_clickable(false));
    EXPECT_TRUE(button.set_tip("tip"));
}

TEST(CIconLabelA, SelectedIgnoresTheMouse)
{
    C_Icon_Label_A entry("个人信息", nullptr, 7);
    QSignalSpy clicked(&entry, &C_Icon_Label_A::clicked);
    send_enter(&entry);
    EXPECT_EQ(entry.background_path(), ":/images/button_A_on.png");
    send_press(&entry);
    ASSERT_EQ(clicked.count(), 1);
    // The first argument of the first emission: the id given to the constructor.
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 7);

    entry.select();
    send_press(&entry);
    // On an unselected entry, a leave may change the background; here it must not replace the
    // selected picture.
    send_leave(&entry);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(entry.background_path(), ":/images/button_A_select.png");

    entry.unselect();
    send_press(&entry);
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(entry.background_path(), ":/images/button_A_out.png");
}

TEST(CIconButton, PressClicksAndHoverDarkens)
{
    C_Icon_Button button("安全设置");
    EXPECT_EQ(button.parentWidget(), nullptr);
    EXPECT_EQ(button.icon_label()->size(), QSize(18, 18));
    EXPECT_EQ(button.text_label()->text(), "安全设置");
    QSignalSpy clicked(&button, &C_Icon_Button::clicked);
    QSignalSpy pushed(&button, &QAbstractButton::pressed);
    send_press(&button);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(pushed.count(), 0); // the push button's own handling does not run
    // The click was reported at the press, so the release must not count it a second time.
    send_release(&button);
    EXPECT_EQ(clicked.count(), 1);
    send_enter(&button);
    EXPECT_EQ(button.palette().color(QPalette::Window), QColor(219, 219, 219));
    send_leave(&button);
    EXPECT_EQ(button.palette().color(QPalette::Window), QColor(237, 237, 237));
}
