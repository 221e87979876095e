/*
 * Tests a frameless dialog and a square box that can be moved and resized, comparing positions,
 * sizes and rendered pixels with fixed numbers. The dialog tests go through a small subclass that
 * fills in the content. Drags follow the order press, move, release, either by direct calls or by
 * mouse events sent to the title bar; the position is checked both before and after the release
 * where the two differ. The box's geometry rules are tried first as static functions over tables,
 * then on a live box inside a 400 by 400 parent.
 */
#include "MouseEvents.h"
#include "toolkit/DK_From_A.h"
#include "toolkit/DK_MoveBox.h"
#include "toolkit/My_button.h"
#include "toolkit/QDialogtopbar_A.h"

#include <QBitmap>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

class SampleDialog : public DK_From_A {
public:
    SampleDialog()
        : DK_From_A(300, 200)
    {
        // Called here and not left to the base constructor: while the base is being built, a
        // virtual call does not reach this override.
        build_content();
    }
    void build_content() override
    {
        auto* layout = new QVBoxLayout;
        layout->addWidget(new QLabel("content"));
        // setLayout gives the layout and the label to content, so neither needs deleting by hand
        // although both were made without a parent.
        content->setLayout(layout);
    }
};

} // namespace

TEST(DKFromA, FrameIsFixedMaskedAndModal)
{
    SampleDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(300, 200));
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_ShowModal));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(dialog.windowTitle(), "Varbolinte");
    EXPECT_EQ(dialog.title_bar()->size(), QSize(300, 30));
    // The corners are cut along 4-pixel arcs; the edges' middles stay.
    const QRegion mask = dialog.mask();
    // Coordinates start at 0, so the last column of a 300 by 200 dialog is 299 and the last row
    // 199.
    for (QPoint corner : {QPoint(0, 0), QPoint(299, 0), QPoint(0, 199), QPoint(299, 199)})
        EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    // Needed beside the corner check, because an empty mask contains no point at all and would
    // pass that one.
    for (QPoint edge : {QPoint(150, 0), QPoint(0, 100), QPoint(299, 100), QPoint(150, 199)})
        EXPECT_TRUE(mask.contains(edge)) << edge.x() << "," << edge.y();
    EXPECT_EQ(dialog.content->parentWidget(), &dialog);
}

TEST(DKFromA, BorderPicturesEachShowOnceAtTheEdges)
{
    // The stand-in borders: a navy edge line, green sides, magenta bottom corners, a cyan bottom edge.
    const QColor edge(0, 0, 128);
    const QColor side(0, 200, 0);
    const QColor corner(200, 0, 200);
    const QColor bottom(0, 200, 200);
    SampleDialog dialog;
    dialog.show();
    // The coordinates below suppose one image pixel for each widget pixel. On a scaled display the
    // image is larger, and the size assertion stops the test before it compares wrong places.
    const QImage frame = dialog.grab().toImage();
    ASSERT_EQ(frame.size(), QSize(300, 200));
    // Checks chosen pixels of one row. The message names x and y because many checks share the
    // same source line.
    auto row = [&](int y, std::initializer_list<std::pair<int, QColor>> expected) {
        for (const auto& [x, colour] : expected)
            EXPECT_EQ(frame.pixelColor(x, y), colour) << "x " << x << ", y " << y;
    };
    // Through the content: one 6-pixel border on each side, the edge line on the dialog's own edge.
    row(100, {{0, edge}, {1, side}, {5, side}, {294, side}, {298, side}, {299, edge}});
    // The borders take columns 0 to 5 and 294 to 299, so 6 and 293 are the outermost content
    // columns. A border drawn twice or stretched inwards would colour them.
    EXPECT_NE(frame.pixelColor(6, 100), edge);
    EXPECT_NE(frame.pixelColor(6, 100), side);
    EXPECT_NE(frame.pixelColor(293, 100), side);
    // The bottom band: the corner pieces once, the bottom edge between them.
    row(190, {{0, edge}, {1, corner}, {5, corner}, {6, bottom}, {150, bottom}, {293, bottom}, {294, corner},
              {298, corner}, {299, edge}});
    // Columns 6 and 293 are the two ends of the stretch between the corner pieces, so the edge
    // line must reach both without a gap.
    row(199, {{6, edge}, {150, edge}, {293, edge}});
}

TEST(DKFromA, TitleBarIsAClassOfItsOwn)
{
    // Class names, casts and style-sheet type selectors go by the meta-object.
    SampleDialog dialog;
    // Held as a plain QObject so that the checks ask the meta-object, not the static type. A class
    // without Q_OBJECT would report the name of its nearest base that has it.
    QObject* bar = dialog.title_bar();
    EXPECT_STREQ(bar->metaObject()->className(), "QDialogtopbar_A");
    EXPECT_EQ(qobject_cast<QDialogtopbar_A*>(bar), dialog.title_bar());
    EXPECT_TRUE(bar->inherits("QDialogtopbar_A"));
}

TEST(DKFromA, DragAboveTheScreenSnapsToTheTopOnRelease)
{
    SampleDialog dialog;
    dialog.move(50, 60);
    // Pressing at (100, 70) while the dialog is at (50, 60) sets the grab offset to (50, 10). Each
    // later position is the drag point less this offset.
    dialog.begin_drag_at(QPoint(100, 70));
    dialog.drag_to_point(QPoint(130, 10));
    EXPECT_EQ(dialog.pos(), QPoint(80, 0)); // 130 - 50 and 10 - 10
    // While the drag lasts the dialog may go above the screen: 5 - 10 gives -5. Only the release
    // brings the top back to 0, and it leaves x at 90.
    dialog.drag_to_point(QPoint(140, 5));
    EXPECT_EQ(dialog.pos(), QPoint(90, -5));
    dialog.end_drag_here();
    EXPECT_EQ(dialog.pos(), QPoint(90, 0));
    EXPECT_FALSE(dialog.is_dragging());
    // Moves after the release do nothing.
    dialog.drag_to_point(QPoint(500, 500));
    // A drag still active would have put the dialog at (450, 490).
    EXPECT_EQ(dialog.pos(), QPoint(90, 0));
}

TEST(DKFromA, DragInsideTheScreenKeepsThePlace)
{
    SampleDialog dialog;
    dialog.move(50, 60);
    dialog.begin_drag_at(QPoint(100, 70));
    dialog.drag_to_point(QPoint(200, 170));
    dialog.end_drag_here();
    // 200 - 50 and 170 - 10. The top is below the screen's edge, so the release has nothing to
    // correct.
    EXPECT_EQ(dialog.pos(), QPoint(150, 160));
}

TEST(DKFromA, TitleBarMouseDragsTheDialog)
{
    SampleDialog dialog;
    dialog.move(50, 60);
    QWidget* bar = dialog.title_bar();
    // The local point stays at (5, 5) on purpose. The offset must come from the global point,
    // (100, 70) - (50, 60) = (50, 10), which makes the move to (120, 5) end at (70, -5); an offset
    // of (5, 5) would give (115, 0).
    send_mouse(bar, QEvent::MouseButtonPress, QPoint(5, 5), QPoint(100, 70));
    send_mouse(bar, QEvent::MouseMove, QPoint(5, 5), QPoint(120, 5));
    EXPECT_EQ(dialog.pos(), QPoint(70, -5));
    send_mouse(bar, QEvent::MouseButtonRelease, QPoint(5, 5), QPoint(120, 5));
    EXPECT_EQ(dialog.pos(), QPoint(70, 0));
}

TEST(DKFromA, TitleIsHiddenAndCloseButtonCloses)
{
    SampleDialog dialog;
    dialog.set_title("添加好友");
    dialog.set_title_icon(":/images/anything.png");
    EXPECT_EQ(dialog.title_bar()->title_label()->text(), "添加好友");
    EXPECT_TRUE(dialog.title_bar()->title_label()->isHidden());
    EXPECT_EQ(dialog.title_bar()->close_button()->toolTip(), "关闭");
    EXPECT_FALSE(dialog.title_bar()->logo()->is_clickable());

    // Shown first, since a dialog that never appeared would be invisible at the end whether or not
    // the button closed it.
    dialog.show();
    QSignalSpy closed(&dialog, &DK_From_A::signalclose);
    send_click(dialog.title_bar()->close_button());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(DKMoveBox, MoveIsClampedToTheBounds)
{
    struct Case {
        QPoint global;
        QPoint expected;
    } cases[] = {
        {{150, 120}, {50, 20}},   // inside
        {{90, 120}, {0, 20}},     // past the left edge
        {{800, 120}, {300, 20}},  // past the right edge: bounds 400 - frame 100
        {{150, 50}, {50, 0}},     // past the top
        {{800, 900}, {300, 300}}, // past the bottom-right corner
    };
    // The corner is the global point less the press offset (100, 100), then each axis is held on
    // its own between 0 and 300. So (90, 120) gives (-10, 20), and only x is changed, to 0.
    for (const Case& c : cases) {
        const QPoint corner =
            DK_MoveBox::clamped_position(c.global, QPoint(100, 100), QSize(400, 400), QSize(100, 100));
        EXPECT_EQ(corner, c.expected) << c.global.x() << "," << c.global.y();
    }
}

TEST(DKMoveBox, ResizeStaysSquareWithinBoundsAndAtLeastTen)
{
    struct Case {
        QPoint global;
        QPoint frame_corner;
        int side;
    } cases[] = {
        {{180, 150}, {0, 0}, 150},    // smaller of 180 and 150
        {{5, 3}, {0, 0}, 10},         // too small
        {{-50, 200}, {0, 0}, 10},     // negative width
        {{900, 900}, {100, 250}, 150}, // largest square from the corner: min(300, 150)
        {{900, 120}, {350, 0}, 50},   // bounded width 50, height 120
    };
    // With the second argument at zero, the global point is itself the wanted width and height.
    // The frame corner takes away room on the right and below: from (350, 0) in 400 by 400, only
    // 50 columns are left.
    for (const Case& c : cases) {
        const int side = DK_MoveBox::resized_side(c.global, QPoint(0, 0), c.frame_corner, QSize(400, 400));
        EXPECT_EQ(side, c.side) << c.global.x() << "," << c.global.y();
    }
}

TEST(DKMoveBox, PressMoveResizeAndRelease)
{
    QWidget stage;
    stage.resize(400, 400);
    // Declared after its parent, so it is destroyed first and takes itself off the parent's child
    // list. In the other order the parent would delete an object that lives on the stack.
    DK_MoveBox box(&stage);
    box.setGeometry(0, 0, 100, 100);
    stage.show();
    QSignalSpy over(&box, &DK_MoveBox::overmove);

    // Move from the middle.
    box.press_at(QPoint(50, 50), QPoint(1050, 1050));
    EXPECT_EQ(box.mode(), DK_MoveBox::Moving);
    box.move_to(QPoint(1120, 1030));
    EXPECT_EQ(box.geometry(), QRect(70, 0, 100, 100)); // 1030 - 1050 is above the top
    // 2000 - 1050 = 950 on both axes, held at 400 - 100 = 300.
    box.move_to(QPoint(2000, 2000));
    EXPECT_EQ(box.frame_rect(), QRect(300, 300, 100, 100));
    box.release();
    EXPECT_EQ(box.mode(), DK_MoveBox::Idle);
    // Two moves but one signal: the result is reported at the release, not at each step.
    EXPECT_EQ(over.count(), 1);

    // Resize by the handle, past the bounds: the largest square from the corner.
    box.move_to(QPoint(0, 0)); // idle: nothing happens
    EXPECT_EQ(box.frame_rect(), QRect(300, 300, 100, 100));
    const QRect handle = box.corner_handle()->geometry();
    EXPECT_EQ(handle.size(), QSize(6, 6));
    // The local point alone chooses the mode: the handle's first pixel resizes, where (50, 50)
    // moved the box.
    box.press_at(handle.topLeft(), QPoint(500, 500));
    EXPECT_EQ(box.mode(), DK_MoveBox::Resizing);
    // The press at (500, 500) stands for the present side of 100, so this asks for 200 by 300. The
    // corner at (300, 300) leaves room for just 100, and the size stays.
    box.move_to(QPoint(600, 700));
    EXPECT_EQ(box.frame_rect(), QRect(300, 300, 100, 100));
    // 50 less in x and 40 less in y ask for 50 by 60; the smaller one becomes the side.
    box.move_to(QPoint(450, 460));
    EXPECT_EQ(box.frame_rect(), QRect(300, 300, 50, 50));
    EXPECT_EQ(box.size(), QSize(50, 50));
    box.release();
    EXPECT_EQ(over.count(), 2);
}

TEST(DKMoveBox, PressOnOuterRingStartsNothingButReleaseReports)
{
    QWidget stage;
    stage.resize(400, 400);
    DK_MoveBox box(&stage);
    box.setGeometry(10, 10, 100, 100);
    stage.show();
    QSignalSpy over(&box, &DK_MoveBox::overmove);
    // One point on each outermost pixel line of the 100 by 100 box, whose local coordinates run
    // from 0 to 99.
    for (QPoint ring : {QPoint(0, 50), QPoint(50, 0), QPoint(99, 50), QPoint(50, 99)}) {
        box.press_at(ring, ring + QPoint(10, 10));
        EXPECT_EQ(box.mode(), DK_MoveBox::Idle) << ring.x() << "," << ring.y();
        box.move_to(QPoint(300, 300));
        EXPECT_EQ(box.geometry(), QRect(10, 10, 100, 100));
        box.release();
    }
    // One signal for each of the four releases, although no move or resize was under way.
    EXPECT_EQ(over.count(), 4);
}
