/*
 * Turns the command-line argument, the edition and a download address into the fields and file
 * names the updater works with. The functions keep no state and report unusable input by false or
 * an empty string, which callers must test before building a path.
 */
#include "UpdaterText.h"

#include "qt/TextSplitQt.h"

#include <QUrl>

#ifndef VL_VERSION_TEXT
#error "VL_VERSION_TEXT must be defined by the build"
#endif

QString updater_exe_name()
{
    return QStringLiteral("Varbolinte_UpDate_") + QStringLiteral(VL_VERSION_TEXT);
}

bool parse_updater_argument(const QString& argument, UpdaterArguments& out)
{
    const QStringList fields = split_text(argument, QStringLiteral("#"));
    // Tested before anything is assigned, so out is unchanged when the result is false.
    if (fields.size() < 8)
        return false;
    out.automatic = fields[0] == QLatin1String("YES");
    out.package_path = fields[1];
    out.package_address = fields[2];
    out.package_md5 = fields[3];
    out.installer_path = fields[4];
    out.installer_address = fields[5];
    out.installer_md5 = fields[6];
    out.edition = fields[7];
    return true;
}

QString program_name_for_edition(const QString& edition)
{
    if (edition == QLatin1String("v"))
        return QStringLiteral("Varbolinte");
    if (edition == QLatin1String("s"))
        return QStringLiteral("Zazudaruz");
    QString name = edition;
    // The extension goes first so that the tests below see the final name: ".exe" becomes empty
    // and "...exe" becomes "..", and both are refused.
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name.chop(4);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return {};
    return name;
}

QString download_file_name(const QString& address, const QString& extension)
{
    // Decoding comes before the cut, so an encoded slash separates too, and a query is not part of
    // the path. With ".zip", "/files/..my%20pack" gives "..my pack", then "my pack", "my_pack" and
    // finally "my_pack.zip".
    const QString path = QUrl(address).path(QUrl::FullyDecoded);
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    for (QChar& c : name) {
        const ushort u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        if (!plain)
            c = QLatin1Char('_');
    }
    // No file name in the address: nothing to keep it under.
    if (name.isEmpty())
        return {};
    // Case is ignored, so "A.ZIP" stays as it is.
    if (!name.endsWith(extension, Qt::CaseInsensitive))
        name += extension;
    return name;
}
