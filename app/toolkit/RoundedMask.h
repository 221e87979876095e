#pragma once
// Cuts a window's corners along arcs: the mask covers the widget's current size, so call it again
// whenever the size changes (from resizeEvent for windows that follow their layout).

#include <QtGlobal>

class QWidget;

void set_rounded_mask(QWidget* widget, qreal radius);
