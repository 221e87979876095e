/*
 * Holds the process-wide folder texts and makes folders level by level: make_private_path climbs
 * to the nearest existing parent, then creates each level on the way back.
 */
#include "qt/ProgramFolders.h"
#include "qt/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

QString data_folder;
QString application_folder;

bool make_private_path(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(folder);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    // The root is its own parent, so parent != clean ends the recursion there.
    if (parent != clean && !QFileInfo(parent).isDir() && !make_private_path(parent))
        return false;
    // mkdir also fails when someone else made the folder in the meantime, so its existence decides
    // the answer.
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0)
        return QFileInfo(clean).isDir();
    return true;
}

QString program_temp_folder(const QString& data)
{
    return data + (data.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + QStringLiteral("Temp/");
}
