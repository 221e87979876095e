/*
 * Moves a window by keeping the distance between mouse and window position constant from press to
 * release. The event filter turns the handle's mouse events into begin, move_to and end.
 */
#include "toolkit/WindowDrag.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

WindowDrag::WindowDrag(QWidget* handle, QWidget* window)
    : QObject(handle)
    , window_(window != nullptr ? window : handle->window())
{
    handle->installEventFilter(this);
}

void WindowDrag::begin(const QPoint& global_pos)
{
    // Window at (100, 100), press at (130, 110): the offset is (30, 10), so a mouse at (200, 150)
    // puts the window at (170, 140).
    offset_ = global_pos - window_->pos();
    dragging_ = true;
}

void WindowDrag::move_to(const QPoint& global_pos)
{
    if (dragging_ && (!movable_ || movable_()))
        window_->move(global_pos - offset_);
}

void WindowDrag::end()
{
    if (window_->y() < top_edge_)
        window_->move(window_->x(), top_edge_);
    dragging_ = false;
}

bool WindowDrag::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        begin(static_cast<QMouseEvent*>(event)->globalPos());
        break;
    case QEvent::MouseMove:
        move_to(static_cast<QMouseEvent*>(event)->globalPos());
        break;
    case QEvent::MouseButtonRelease:
        end();
        break;
    default:
        return false;
    }
    // Returning true keeps the event from the handle.
    return !share_;
}
