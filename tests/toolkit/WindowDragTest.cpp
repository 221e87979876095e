/*
 * Plays press, move and release sequences on a handle and checks where WindowDrag leaves the
 * window. The drag helper sends the three events in order; the tests vary the top edge, whether
 * moving is allowed, and whether the handle sees the mouse events too.
 */
#include "MouseEvents.h"
#include "toolkit/WindowDrag.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A handle that counts the mouse events that reach it.
class CountingHandle : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;
    int moves = 0;
    int releases = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseMoveEvent(QMouseEvent*) override { ++moves; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

// The point inside the handle stays at (5, 5) while the screen point goes from one place to the
// other; the window is expected to shift by that difference.
void drag(QWidget* handle, QPoint from, QPoint to)
{
    send_mouse(handle, QEvent::MouseButtonPress, QPoint(5, 5), from);
    send_mouse(handle, QEvent::MouseMove, QPoint(5, 5), to);
    send_mouse(handle, QEvent::MouseButtonRelease, QPoint(5, 5), to);
}

} // namespace

TEST(WindowDrag, AHandleMovesItsWindowAndTheTopComesBackToTheEdge)
{
    // The window starts at (50, 60). Dragging from (100, 70) to (130, 5) shifts it by (30, -65) to
    // (80, -5), and the top is then held at 0. With the edge at 24, a drag to (130, 30) gives a
    // top of 20, raised to 24.
    struct Case {
        const char* name;
        int top_edge;
        QPoint to;
        QPoint expected;
    } cases[] = {
        {"inside the screen", 0, {200, 170}, {150, 160}},
        {"above the screen", 0, {130, 5}, {80, 0}},
        {"above a panel at the top", 24, {130, 30}, {80, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* handle = new QWidget(&window);
        window.move(50, 60);
        (new WindowDrag(handle, &window))->set_top_edge(c.top_edge);
        drag(handle, {100, 70}, c.to);
        EXPECT_EQ(window.pos(), c.expected);
    }
}

TEST(WindowDrag, AWindowThatMayNotMoveStaysAndMovesAfterThePressOnlyWhileHeld)
{
    QWidget window;
    window.move(50, 60);
    bool movable = false;
    auto* drag_filter = new WindowDrag(&window);
    // The lambda reads the local flag by reference, so setting it later takes effect without a new
    // call.
    drag_filter->set_movable([&] { return movable; });
    drag(&window, {100, 70}, {300, 300});
    EXPECT_EQ(window.pos(), QPoint(50, 60));

    movable = true;
    send_mouse(&window, QEvent::MouseMove, QPoint(5, 5), QPoint(300, 300));
    EXPECT_EQ(window.pos(), QPoint(50, 60)) << "no press, no drag";
    drag(&window, {100, 70}, {110, 90});
    EXPECT_EQ(window.pos(), QPoint(60, 80));
    EXPECT_FALSE(drag_filter->is_dragging());
}

TEST(WindowDrag, TheHandleGetsTheMouseOnlyWhenItSharesIt)
{
    for (bool share : {false, true}) {
        SCOPED_TRACE(share ? "shared" : "taken");
        QWidget window;
        auto* handle = new CountingHandle(&window);
        auto* drag_filter = new WindowDrag(handle, &window);
        if (share)
            drag_filter->share_events();
        drag(handle, {100, 70}, {110, 80});
        // The window was not moved beforehand, so its position is the bare shift, the same whether
        // events are shared or not.
        EXPECT_EQ(window.pos(), QPoint(10, 10));
        EXPECT_EQ(handle->presses, share ? 1 : 0);
        EXPECT_EQ(handle->moves, share ? 1 : 0);
        EXPECT_EQ(handle->releases, share ? 1 : 0);
    }
}
