/*
 * Forwards four events without calling QWidget's handlers; the event pointer belongs to Qt, so
 * slots must not keep it.
 */
#include "toolkit/C_QWidget.h"

C_QWidget::C_QWidget(QWidget* parent)
    : QWidget(parent)
{
}

void C_QWidget::mousePressEvent(QMouseEvent* event) { emit signalsMousePEvent(event); }
void C_QWidget::mouseReleaseEvent(QMouseEvent* event) { emit signalsMouseREvent(event); }
void C_QWidget::enterEvent(QEvent* event) { emit signalsenterEvent(event); }
void C_QWidget::leaveEvent(QEvent* event) { emit signalsleaveEvent(event); }
