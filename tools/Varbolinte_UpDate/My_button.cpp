/*
 * Turns a QLabel into a button by cutting one frame at a time out of a picture strip. Mouse events
 * choose the frame and pressed_ links a press to its release; set_pixmap must come before the
 * frames matter, since it fixes the width they are cut by.
 */
#include "My_button.h"

#include <QMouseEvent>

My_button::My_button(int frame_count, QWidget* parent)
    : QLabel(parent)
    , frame_count_(frame_count)
{
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
}

void My_button::set_pixmap(const QPixmap& strip)
{
    frame_ = 0;
    strip_ = strip;
    // A strip 144 wide with 3 frames gives a button 48 wide; a count of 0 or less takes the whole
    // strip as one frame.
    const int width = frame_count_ > 0 ? strip_.width() / frame_count_ : strip_.width();
    setFixedSize(width, strip_.height());
    show_frame(1);
    frame_ = 0;
}

void My_button::show_frame(int n)
{
    // Keeps n as given, even when an out-of-range n shows frame 1.
    frame_ = n;
    if (n <= 0 || n > frame_count_)
        n = 1;
    if (strip_.isNull())
        return;
    setPixmap(strip_.copy((n - 1) * width(), 0, width(), height()));
}

void My_button::reset()
{
    if (frame_count_ == 2 || frame_count_ == 3) {
        show_frame(1);
    } else if (frame_count_ == -1) {
        setFrameShape(QFrame::NoFrame);
        setFixedHeight(20);
    }
    pressed_ = false;
}

void My_button::enterEvent(QEvent* event)
{
    QLabel::enterEvent(event);
    if (!enabled_)
        return;
    if (frame_count_ == 2 || frame_count_ == 3) {
        show_frame(2);
    } else if (frame_count_ == -1) {
        setFrameShape(QFrame::StyledPanel);
        setFixedHeight(22);
    }
    emit mouseIn();
}

void My_button::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    if (!enabled_)
        return;
    reset();
    emit mouseOut();
}

void My_button::mousePressEvent(QMouseEvent* event)
{
    // Accepted even when disabled, so a press here does not reach the parent and start dragging
    // its window.
    event->accept();
    if (!enabled_)
        return;
    if (frame_count_ == 3)
        show_frame(3);
    pressed_ = true;
    emit dowm_clicked();
}

void My_button::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!enabled_)
        return;
    if (frame_count_ == 2 || frame_count_ == 3)
        show_frame(2);
    if (pressed_) {
        // Cleared first, so slots already see pressed() as false.
        pressed_ = false;
        emit clicked();
        emit Dclicked(id_);
    }
}
