/*
 * Draws a filled rounded rectangle into a one-bit bitmap and makes it the widget's mask: color1
 * pixels stay visible, color0 corners are cut off.
 */
#include "toolkit/RoundedMask.h"

#include <QBitmap>
#include <QPainter>
#include <QWidget>

void set_rounded_mask(QWidget* widget, qreal radius)
{
    if (widget->width() <= 0 || widget->height() <= 0)
        return;
    QBitmap mask(widget->size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(mask.rect(), radius, radius, Qt::AbsoluteSize);
    painter.end();
    widget->setMask(mask);
}
