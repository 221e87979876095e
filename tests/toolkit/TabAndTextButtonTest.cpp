/*
 * Checks how the toolkit's clickable labels answer state changes, new texts and mouse events. The
 * tab tests set a position and a state, then read one pixel of the rendered widget to learn which
 * picture it draws. The signal tests send enter, press, release and leave events through the
 * helpers of MouseEvents.h and check the count or the order of the signals that follow. At the end
 * one template runs the same click rules over a tab, a text button and a picture button, so a
 * change to one of them that breaks the shared behaviour shows up here.
 */
#include "MouseEvents.h"
#include "toolkit/C_TBar.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/C_TextButton_A.h"
#include "toolkit/My_button.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The test pictures are plain colours, so one pixel tells which one the tab shows.
const QColor kNormal(128, 128, 128);
const QColor kSelected(255, 128, 0);
const QColor kLeftmostSelected(128, 0, 255);

QColor tab_colour(C_TBar& tab)
{
    // The fixed size stays on the tab after the call. grab() renders the widget without it being
    // shown.
    tab.setFixedSize(90, 30);
    return tab.grab().toImage().pixelColor(2, 2);
}

} // namespace

TEST(CTBar, PictureByStateAndPosition)
{
    struct Case {
        int position; // -1: never given
        int state;
        const char* picture;
        QColor colour;
    } cases[] = {
        {0, 2, ":/images/transmittal_bar_0.png", kLeftmostSelected},
        {1, 2, ":/images/transmittal_bar.png", kSelected},
        {2, 2, ":/images/transmittal_bar.png", kSelected},
        {-1, 2, ":/images/transmittal_bar.png", kSelected},
        {0, 0, ":/images/transmittal_bar_b.png", kNormal},
        {2, 0, ":/images/transmittal_bar_b.png", kNormal},
    };
    for (const Case& c : cases) {
        C_TBar tab;
        // A position of -1 is not passed on, so that row checks a tab without a position: it must
        // not count as the leftmost one.
        if (c.position >= 0)
            tab.set_position(c.position);
        // Selecting first makes state 0 a real change back; otherwise the background of a new tab
        // could pass the check by itself.
        tab.set_state(2);
        tab.set_state(c.state);
        EXPECT_EQ(tab.background_path(), c.picture) << c.position << " " << c.state;
        EXPECT_EQ(tab_colour(tab), c.colour) << c.position << " " << c.state;
    }
}

TEST(CTBar, OtherStatesKeepThePicture)
{
    C_TBar tab;
    tab.set_position(1);
    tab.set_state(2);
    tab.set_state(1);
    EXPECT_EQ(tab.state(), 1);
    EXPECT_EQ(tab_colour(tab), kSelected);
}

TEST(CTBar, NormalPictureReplacedShowsAtNextNormalState)
{
    C_TBar tab;
    tab.set_normal_image(":/images/transmittal_bar_0.png");
    EXPECT_EQ(tab_colour(tab), kNormal);
    // The tab is in state 0 already, as the click test below reads it, so set_state must apply the
    // picture even when the number stays the same.
    tab.set_state(0);
    EXPECT_EQ(tab_colour(tab), kLeftmostSelected);
    // A picture that does not load keeps the background.
    tab.set_normal_image(":/images/no_such_picture.png");
    tab.set_state(0);
    EXPECT_EQ(tab.background_path(), ":/images/transmittal_bar_0.png");
    EXPECT_EQ(tab.state(), 0);
}

TEST(CTBar, ClickEmitsClickedThenPositionAndSelectsNothing)
{
    C_TBar tab;
    tab.set_position(2);
    QStringList order;
    // Both slots append to one list, which proves the order of the signals; two spies would give
    // only their counts.
    QObject::connect(&tab, &C_TBar::clicked, [&] { order << "clicked"; });
    QObject::connect(&tab, &C_TBar::Dclicked, [&](int position) { order << QString::number(position); });
    send_enter(&tab);
    send_click(&tab);
    EXPECT_EQ(order, QStringList({"clicked", "2"}));
    EXPECT_EQ(tab.state(), 0);
    EXPECT_EQ(tab.caption_label()->text(), "标签页面");
}

TEST(CTBar, NotClickableEmitsNothing)
{
    C_TBar tab;
    tab.set_clickable(false);
    EXPECT_EQ(tab.cursor().shape(), Qt::ArrowCursor);
    QSignalSpy clicked(&tab, &C_TBar::clicked);
    QSignalSpy in(&tab, &C_TBar::mouseIn);
    QSignalSpy down(&tab, &C_TBar::dowm_clicked);
    send_enter(&tab);
    send_click(&tab);
    // Counts cannot be negative, so a sum of 0 means that each of the three signals stayed silent.
    EXPECT_EQ(clicked.count() + in.count() + down.count(), 0);
    tab.set_clickable(true);
    EXPECT_EQ(tab.cursor().shape(), Qt::PointingHandCursor);
}

TEST(CTextButton, UnderlinedOnlyWhileTheMouseIsOver)
{
    C_TextButton button;
    button.set_text("刷新");
    EXPECT_EQ(button.text(), "刷新");
    send_enter(&button);
    EXPECT_EQ(button.text(), "<u>刷新</u>");
    send_leave(&button);
    EXPECT_EQ(button.text(), "刷新");
    EXPECT_EQ(button.stored_text(), "刷新");
}

TEST(CTextButton, NewTextWhileHoveredIsPlainUntilNextEnter)
{
    C_TextButton button;
    button.set_text("刷新");
    send_enter(&button);
    button.set_text("<b>更多</b>");
    EXPECT_EQ(button.text(), "<b>更多</b>");
    // The underline is added on enter, so the mouse has to leave and come back before the new text
    // gets it.
    send_leave(&button);
    send_enter(&button);
    EXPECT_EQ(button.text(), "<u><b>更多</b></u>");
}

TEST(CTextButton, ClickSignalsCarryTheId)
{
    C_TextButton button;
    QSignalSpy first(&button, &C_TextButton::Dclicked);
    send_click(&button);
    ASSERT_EQ(first.count(), 1);
    EXPECT_EQ(first.at(0).at(0).toInt(), 0);

    button.set_id(9);
    QStringList order;
    QObject::connect(&button, &C_TextButton::clicked, [&] { order << "clicked"; });
    QObject::connect(&button, &C_TextButton::Dclicked, [&](int id) { order << QString::number(id); });
    send_click(&button);
    EXPECT_EQ(order, QStringList({"clicked", "9"}));

    button.set_clickable(false);
    send_click(&button);
    send_enter(&button);
    EXPECT_EQ(order.size(), 2);
    // No text was set, so an enter that still worked would leave "<u></u>" here instead of an
    // empty string.
    EXPECT_EQ(button.text(), "");
}

TEST(CTextButtonA, KeepsItsTextOnHover)
{
    C_TextButton_A button;
    button.set_text("忘记密码");
    QSignalSpy in(&button, &C_TextButton::mouseIn);
    QSignalSpy clicked(&button, &C_TextButton::clicked);
    send_enter(&button);
    EXPECT_EQ(button.text(), "忘记密码");
    EXPECT_EQ(in.count(), 1);
    send_click(&button);
    EXPECT_EQ(clicked.count(), 1);
    send_press(&button);
    send_leave(&button); // a leave ends the press
    send_release(&button);
    EXPECT_EQ(clicked.count(), 1);
}

namespace {

// The same click rules for every clickable label of the toolkit.
template <class Widget>
void check_click_rules(const char* name)
{
    // Adds the widget's name to a failure message, since the same lines run for three types.
    SCOPED_TRACE(name);
    Widget widget;
    QSignalSpy clicked(&widget, &Widget::clicked);
    EXPECT_EQ(widget.cursor().shape(), Qt::PointingHandCursor);

    send_click(&widget);
    EXPECT_EQ(clicked.count(), 1);

    send_press(&widget); // a leave between press and release is no click
    send_leave(&widget);
    send_release(&widget);
    EXPECT_EQ(clicked.count(), 1);

    send_press(&widget); // nor is a press made while the widget was briefly not clickable
    widget.set_clickable(false);
    EXPECT_EQ(widget.cursor().shape(), Qt::ArrowCursor);
    widget.set_clickable(true);
    send_release(&widget);
    EXPECT_EQ(clicked.count(), 1);

    widget.set_clickable(false);
    send_click(&widget);
    EXPECT_EQ(clicked.count(), 1);
    widget.set_clickable(true);
    send_click(&widget);
    EXPECT_EQ(clicked.count(), 2);
}

// check_click_rules creates its widget without arguments, while My_button is given a frame count;
// this type supplies it.
struct PictureButton : My_button {
    PictureButton()
        : My_button(3)
    {
    }
};

} // namespace

TEST(ClickRules, TabsTextButtonsAndPictureButtonsAgree)
{
    check_click_rules<C_TBar>("C_TBar");
    check_click_rules<C_TextButton>("C_TextButton");
    check_click_rules<PictureButton>("My_button");
}
