/*
 * Runs a small state machine over the mouse: a press picks moving, resizing or nothing and records
 * a grab offset, each move applies that offset to the new global position, and a release returns
 * to idle and emits overmove. The arithmetic sits in two static functions that touch no widget.
 * The frame's position and size are kept in fields besides the widget's own geometry, so the owner
 * must set both alike before a drag starts.
 */
#include "toolkit/DK_MoveBox.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <algorithm>

DK_MoveBox::DK_MoveBox(QWidget* parent)
    : QLabel(parent)
    , owner_(parent)
{
    setStyleSheet(QStringLiteral(
        "border: 1px #6490b6; border-style:solid;background-image:url(:/images/information_move_dian.png);"));
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 0);
    grid->setRowMinimumHeight(1, 6);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);
    grid->setColumnMinimumWidth(1, 6);
    handle_ = new QLabel(this);
    handle_->setFixedSize(6, 6);
    // The box's style sheet has no selector and so reaches its children too; the handle needs its
    // own to drop the border and replace the picture.
    handle_->setStyleSheet(
        QStringLiteral("border: 0px;background-image:url(:/images/change_head_right_bottom_dian.png);"));
    handle_->setCursor(Qt::SizeFDiagCursor);
    grid->addWidget(handle_, 1, 1);
    setLayout(grid);
}

void DK_MoveBox::set_bounds(int width, int height)
{
    bounds_width_ = width;
    bounds_height_ = height;
}

void DK_MoveBox::set_frame_size(int width, int height)
{
    frame_width_ = width;
    frame_height_ = height;
}

void DK_MoveBox::set_frame_position(int x, int y)
{
    frame_x_ = x;
    frame_y_ = y;
    move(x, y);
}

QRect DK_MoveBox::frame_rect()
{
    // Built from the recorded fields, not from the widget's geometry.
    rect_ = QRect(frame_x_, frame_y_, frame_width_, frame_height_);
    return rect_;
}

QPoint DK_MoveBox::clamped_position(const QPoint& global, const QPoint& grab, const QSize& bounds,
                                    const QSize& frame)
{
    // With bounds 400, frame 100 and grab 250, a mouse at 700 gives 450, cut to 400 - 100 = 300; a
    // mouse at 200 gives -50, raised to 0. The frame must not be larger than the bounds, or the
    // upper limit itself is negative.
    int x = std::max(global.x() - grab.x(), 0);
    x = std::min(x, bounds.width() - frame.width());
    int y = std::max(global.y() - grab.y(), 0);
    y = std::min(y, bounds.height() - frame.height());
    return QPoint(x, y);
}

int DK_MoveBox::resized_side(const QPoint& global, const QPoint& grab, const QPoint& frame_corner,
                             const QSize& bounds)
{
    int width = global.x() - grab.x();
    int height = global.y() - grab.y();
    // Each side is first cut to the room right of or below the corner, then the smaller one wins.
    // With the corner at (350, 100), bounds 400 and a wanted 80 by 60, the width becomes 50 and so
    // does the side.
    if (frame_corner.x() + width > bounds.width())
        width = bounds.width() - frame_corner.x();
    if (frame_corner.y() + height > bounds.height())
        height = bounds.height() - frame_corner.y();
    return std::max(std::min(width, height), 10);
}

void DK_MoveBox::press_at(const QPoint& local, const QPoint& global)
{
    // The handle is a plain label that ignores the press, so Qt passes it on to the box in the
    // box's coordinates. It is tested first, since its points would otherwise count as the inside
    // and start a move.
    const QRect handle = handle_->geometry();
    const int x = local.x();
    const int y = local.y();
    if (x >= handle.x() && x < handle.x() + handle.width() && y >= handle.y() && y < handle.y() + handle.height()) {
        mode_ = Resizing;
        // The offset is taken from the size here, so that mouse minus grab gives the new size; for
        // a move it is taken from the position.
        grab_x_ = global.x() - width();
        grab_y_ = global.y() - height();
    } else if (x != 0 && y != 0 && x != width() - 1 && y != height() - 1) {
        // The outermost pixel on each side, where the border is drawn, starts nothing.
        mode_ = Moving;
        grab_x_ = global.x() - this->x();
        grab_y_ = global.y() - this->y();
        setCursor(Qt::SizeAllCursor);
    } else {
        mode_ = Idle;
    }
}

void DK_MoveBox::move_to(const QPoint& global)
{
    if (mode_ == Moving) {
        const QPoint corner = clamped_position(global, QPoint(grab_x_, grab_y_),
                                               QSize(bounds_width_, bounds_height_),
                                               QSize(frame_width_, frame_height_));
        frame_x_ = corner.x();
        frame_y_ = corner.y();
        // The widget keeps its own size while the limit above used the recorded one; if they
        // differ, the box stops short of the edge or passes it.
        setGeometry(frame_x_, frame_y_, width(), height());
    } else if (mode_ == Resizing) {
        const int side = resized_side(global, QPoint(grab_x_, grab_y_), QPoint(frame_x_, frame_y_),
                                      QSize(bounds_width_, bounds_height_));
        frame_width_ = side;
        frame_height_ = side;
        setGeometry(x(), y(), side, side);
        // Once a fixed size is set, setGeometry can no longer change the size, so later steps of a
        // resize take effect through this call.
        setFixedSize(side, side);
    }
}

void DK_MoveBox::release()
{
    if (mode_ == Moving)
        setCursor(Qt::ArrowCursor);
    mode_ = Idle;
    // Sent after every release, even when the press had started neither a move nor a resize.
    emit overmove();
}

void DK_MoveBox::mousePressEvent(QMouseEvent* event)
{
    press_at(event->pos(), event->globalPos());
}

void DK_MoveBox::mouseMoveEvent(QMouseEvent* event)
{
    move_to(event->globalPos());
}

void DK_MoveBox::mouseReleaseEvent(QMouseEvent*)
{
    release();
}
