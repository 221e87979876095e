#pragma once
// The program's one list of font families: Chinese-capable families Debian packages first (fontconfig names),
// so that Latin words inside Chinese text come from the same family, at the same weight, as the Chinese around
// them; then the desktop's own family and a Latin fallback.

#include <QFont>
#include <QString>
#include <QStringList>

// system_family: the desktop's general family (may be empty); it follows the Chinese families.
QStringList program_font_families(const QString& system_family = QString());
// The font of every window and of the chat's rich text, at pixel_size.
QFont program_font(int pixel_size, const QString& system_family = QString());
