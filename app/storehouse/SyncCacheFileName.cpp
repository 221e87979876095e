/*
 * Builds paths for temporary sync files from the cache folder, a time stamp, the process id and a
 * process-wide counter; the two-argument form supplies the folder and the clock to the
 * four-argument one.
 */
#include "storehouse/SyncCacheFileName.h"

#include "qt/ProgramFolders.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <atomic>

namespace {
std::atomic<unsigned> next_serial{0};
}

QString sync_cache_folder()
{
    const QString folder = QDir(data_folder).filePath("Cache") + "/";
    if (!QDir().exists(folder) && QDir().mkpath(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

bool sync_cache_file_name(int kind, QString& name)
{
    // Tested here too, so that a refused kind returns before sync_cache_folder() can create a
    // folder.
    if (kind != 1 && kind != 2)
        return false;
    return sync_cache_file_name(kind, name, sync_cache_folder(), QDateTime::currentDateTime());
}

bool sync_cache_file_name(int kind, QString& name, const QString& cache_folder, const QDateTime& now)
{
    if (kind != 1 && kind != 2)
        return false;
    QString folder = cache_folder;
    if (!folder.endsWith('/'))
        folder += '/';
    name = folder + now.toString("yymmddhhmmss") + QString("_%1_%2").arg(::getpid()).arg(++next_serial) +
           (kind == 1 ? "chunk" : "delta");
    return true;
}
