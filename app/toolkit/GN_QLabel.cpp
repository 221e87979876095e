#include "toolkit/GN_QLabel.h"

GN_QLabel::GN_QLabel()
    : QLabel(nullptr)
{
}

// QWidget's handlers ignore the mouse events, so they travel on to the parent.
void GN_QLabel::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void GN_QLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
}

void GN_QLabel::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
}

void GN_QLabel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
}
