/*
 * Carries one press from event to event: press sets pressed_, leaving or switching off clears it,
 * and release reports it once.
 */
#include "toolkit/ClickState.h"

#include <QWidget>

ClickState::ClickState(QWidget* widget)
    : widget_(widget)
{
    widget_->setCursor(Qt::PointingHandCursor);
}

void ClickState::set_clickable(bool on)
{
    clickable_ = on;
    if (!on)
        pressed_ = false;
    widget_->setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool ClickState::press()
{
    if (!clickable_)
        return false;
    pressed_ = true;
    return true;
}

bool ClickState::leave()
{
    if (!clickable_)
        return false;
    pressed_ = false;
    return true;
}

bool ClickState::release()
{
    return clickable_ && take_press();
}

bool ClickState::take_press()
{
    // Read before it is cleared, so a second release without a new press returns false.
    const bool was = pressed_;
    pressed_ = false;
    return was;
}
