#pragma once
// Which texts of a window do not fit their widget: a label's or button's text measured with its own font
// (QFontMetrics, or the rich-text layout) against the room its geometry leaves.

#include <QString>
#include <QStringList>

class QWidget;

// One line per clipped text: "<class> '<text>' needs N px, has M px"; empty when every text fits. Only widgets
// visible inside window count (not those inside a parent fixed at no height or width, which never shows); a
// label that its parents cut off sideways has only the part that shows.
QStringList clipped_texts(QWidget* window);
