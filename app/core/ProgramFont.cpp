/*
 * Puts together the ordered family list and builds a font of a given pixel size from it. The order
 * matters, because later families serve only as fallbacks for the earlier ones.
 */
#include "core/ProgramFont.h"

QStringList program_font_families(const QString& system_family)
{
    // fonts-wqy-zenhei (installed with the program), fonts-wqy-microhei, fonts-noto-cjk, fonts-droid-fallback.
    QStringList families{QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("WenQuanYi Micro Hei"),
                         QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Droid Sans Fallback")};
    const QString own = system_family.simplified();
    if (!own.isEmpty() && !families.contains(own))
        families << own;
    families << QStringLiteral("DejaVu Sans") << QStringLiteral("sans-serif");
    // A system family of "DejaVu Sans" is in the list twice by now; the first entry stays, so it
    // keeps its place ahead of the fallback.
    families.removeDuplicates();
    return families;
}

QFont program_font(int pixel_size, const QString& system_family)
{
    const QStringList families = program_font_families(system_family);
    QFont font(families.first());
    font.setFamilies(families);
    font.setPixelSize(pixel_size);
    return font;
}
