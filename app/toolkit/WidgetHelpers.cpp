/*
 * Gives widgets a background through their palette and strips layouts of margins and spacing. The
 * background functions start from the application's palette, change at most one role and replace
 * the widget's whole palette, so colours set on the widget before are lost. Where a kind is given,
 * one shared mapping turns it into the role.
 */
#include "toolkit/WidgetHelpers.h"

#include <QApplication>
#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Kinds other than 1 and 2 fall back to the window role; the colour function filters unknown kinds
// out before asking.
QPalette::ColorRole role_of_kind(int kind)
{
    switch (kind) {
    case 1:
        return QPalette::Base;
    case 2:
        return QPalette::Dark;
    default:
        return QPalette::Window;
    }
}

} // namespace

bool set_widget_background(QWidget* widget, const QString& picture_path, int kind)
{
    if (widget == nullptr)
        return false;
    QPalette palette = QApplication::palette();
    if (picture_path.isEmpty()) {
        palette.setBrush(role_of_kind(kind), QBrush(Qt::transparent));
        widget->setPalette(palette);
        return true;
    }
    const QPixmap picture(picture_path);
    // Checked before the widget is touched, so a failed load leaves its old background in place.
    if (picture.isNull())
        return false;
    palette.setBrush(role_of_kind(kind), QBrush(picture));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return true;
}

bool set_widget_background_pixmap(QWidget* widget, const QPixmap& pixmap)
{
    QPalette palette = QApplication::palette();
    // Uses the role the widget itself paints its background with, so no kind is needed. The widget
    // must not be null.
    palette.setBrush(widget->backgroundRole(), QBrush(pixmap));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    return true;
}

bool set_widget_color(QWidget* widget, int red, int green, int blue, int kind)
{
    return set_widget_color_alpha(widget, red, green, blue, 255, kind);
}

bool set_widget_color_alpha(QWidget* widget, int red, int green, int blue, int alpha, int kind)
{
    QPalette palette = QApplication::palette();
    // Only the three kinds name a role; any other kind leaves the default palette.
    if (kind >= 0 && kind <= 2)
        palette.setColor(role_of_kind(kind), QColor(red, green, blue, alpha));
    widget->setPalette(palette);
    // Without automatic filling, a plain child widget would not paint the palette's background.
    widget->setAutoFillBackground(true);
    return true;
}

bool clear_grid_spacing(QGridLayout* layout)
{
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setHorizontalSpacing(0);
    layout->setVerticalSpacing(0);
    return true;
}

bool clear_hbox_spacing(QHBoxLayout* layout)
{
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return true;
}

bool clear_vbox_spacing(QVBoxLayout* layout)
{
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return true;
}
