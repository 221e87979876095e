#pragma once
// Small widget functions every window shares: backgrounds from pictures or colours through a fresh
// palette, and layouts without margins or spacing (the program fixes every size in code).

#include <QString>

class QGridLayout;
class QHBoxLayout;
class QPixmap;
class QVBoxLayout;
class QWidget;

// kind: 0 window role, 1 base role, 2 dark role.
// A non-empty path that does not load returns false and changes nothing. An empty path sets a transparent
// brush and leaves automatic filling as it was.
bool set_widget_background(QWidget* widget, const QString& picture_path, int kind);
bool set_widget_background_pixmap(QWidget* widget, const QPixmap& pixmap);
// A kind other than 0, 1 and 2 sets the default palette without a colour; automatic filling is turned on
// either way. All return true.
bool set_widget_color(QWidget* widget, int red, int green, int blue, int kind);
bool set_widget_color_alpha(QWidget* widget, int red, int green, int blue, int alpha, int kind);

bool clear_grid_spacing(QGridLayout* layout);
bool clear_hbox_spacing(QHBoxLayout* layout);
bool clear_vbox_spacing(QVBoxLayout* layout);
