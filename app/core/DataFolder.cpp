/*
 * Sets up the per-user data folder at start-up and keeps it small and private. prepare_data_folder
 * has to run first, because it sets the global data_folder on which the log and avatar paths of
 * startup_housekeeping rest. On the run that creates the folder, it also moves old records over by
 * copying and then deleting, so a failed copy leaves the source where it was. Most failures are
 * only traced or ignored, and start-up goes on.
 */
#include "core/DataFolder.h"

#include "AtomicFile.h"
#include "ProgramNames.h"
#include "qt/DK_Stting.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr qint64 kTrimThreshold = 10485760;
constexpr qint64 kKeptFrom = 5120;
constexpr qint64 kKeptBytes = 5115;

const char* const kMovedRecordFiles[] = {"loadtime.dk", "printlist.dk", "setting.dk", "sharelist.dk", "translist.dk"};

// The folder holds the remembered password (or its MD5) and the user's records: the user's alone, also when
// an older version made it with the umask's mode.
void make_private(const QString& folder)
{
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

} // namespace

void console_trace(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Captured output is usually buffered in blocks; flushing each line keeps the trace complete
    // up to the point where a process dies.
    std::fflush(stdout);
}

bool prepare_data_folder()
{
    return prepare_data_folder(QStandardPaths::writableLocation(QStandardPaths::HomeLocation),
                               QCoreApplication::applicationDirPath());
}

bool prepare_data_folder(const QString& home, const QString& program_folder)
{
    const QString folder = home + QStringLiteral("/DuvrekData");
    console_trace(QStringLiteral("用户目录文件路径为：") + folder);
    // Set before any check, so it is filled on every return, even when the folder cannot be
    // created. The closing "/" lets callers append a name directly.
    data_folder = folder + QStringLiteral("/");

    // Anything already at this path ends the work here, so old records are moved only in the run
    // that creates the folder.
    if (QFileInfo::exists(folder)) {
        if (QFileInfo(folder).isDir())
            make_private(folder);
        return true;
    }
    console_trace(QStringLiteral("文件目录不存在"));
    if (!QDir().mkpath(folder)) {
        console_trace(QStringLiteral("文件创建失败"));
        return true;
    }
    // Narrowed before the first record is copied in, so none of them ever lies in a folder open to
    // others.
    make_private(folder);
    console_trace(QStringLiteral("文件创建成功"));

    for (const char* name : {"LOG_TEXT", "HeadImage"}) {
        const QString old_folder = program_folder + QStringLiteral("/") + QLatin1String(name);
        if (!QFileInfo(old_folder).isDir())
            continue;
        // The old folder is deleted only after the whole tree was copied; after a failure it
        // stays, beside whatever had already arrived.
        if (copy_folder_tree(old_folder, folder + QStringLiteral("/") + QLatin1String(name), true)) {
            console_trace(QStringLiteral("文件夹%1移植成功").arg(QLatin1String(name)));
            delete_folder_tree(old_folder);
        }
        // The copy created this folder with the umask's mode, so it is narrowed separately, also
        // after a partial copy.
        make_private(folder + QStringLiteral("/") + QLatin1String(name));
    }
    for (const char* name : kMovedRecordFiles) {
        const QString old_file = program_folder + QStringLiteral("/") + QLatin1String(name);
        if (!QFileInfo::exists(old_file))
            continue;
        // QFile::copy refuses to replace an existing target; the old file then stays in the
        // program folder.
        if (QFile::copy(old_file, folder + QStringLiteral("/") + QLatin1String(name))) {
            console_trace(QLatin1String(name) + QStringLiteral("移植成功"));
            delete_file_logged(old_file);
        }
    }
    return true;
}

bool copy_folder_tree(const QString& source, const QString& target, bool overwrite)
{
    // mkdir makes a single level, so the parent of target must already exist.
    QDir target_dir(target);
    if (!target_dir.exists() && !QDir().mkdir(target_dir.absolutePath()))
        return false;
    // Hidden and system entries are copied too: the source is deleted afterwards, so a skipped entry is lost.
    const QFileInfoList entries = QDir(source).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString to = target + QStringLiteral("/") + entry.fileName();
        // A link to a folder is not descended into, so one that points back to a parent cannot
        // cause endless recursion.
        if (entry.isDir() && !entry.isSymLink()) {
            if (!copy_folder_tree(entry.filePath(), to, overwrite))
                return false;
            continue;
        }
        // QFile::copy does not overwrite, so the target has to go first. Without overwrite, an
        // existing target makes the whole copy fail.
        if (overwrite && QFileInfo::exists(to))
            QFile::remove(to);
        if (!QFile::copy(entry.filePath(), to))
            return false;
    }
    return true;
}

bool delete_folder_tree(const QString& path)
{
    QDir dir(path);
    if (!dir.exists()) {
        console_trace(path + QStringLiteral("已经不不存在了"));
        return true;
    }
    // In the lines below the call stands before "&& ok", so one failure does not keep the
    // remaining entries from being deleted.
    bool ok = true;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files)
        ok = delete_file_logged(path + QStringLiteral("/") + file.fileName()) && ok;
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders) {
        const QString child = path + QStringLiteral("/") + folder.fileName();
        if (folder.isSymLink())
            ok = delete_file_logged(child) && ok; // a link to a folder is removed, never followed
        else
            ok = delete_folder_tree(child) && ok;
    }
    // rmdir removes only an empty folder, so it fails as well when any entry below could not be
    // deleted.
    ok = QDir().rmdir(path) && ok;
    return ok;
}

bool remove_file(const QString& path)
{
    if (path.isEmpty())
        return true;
    return QFile::remove(path);
}

bool delete_file_logged(const QString& path)
{
    console_trace(path + QStringLiteral("开始删除"));
    return remove_file(path);
}

bool trim_log_file(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return false;
    const qint64 size = file.size();
    // From here on the result is true whether or not the log was trimmed; false means only that
    // there was no file.
    if (size < kTrimThreshold)
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return true;
    // A log of exactly 10485760 bytes is read from offset 10480640 up to 10485755.
    file.seek(size - kKeptFrom);
    const QByteArray kept = file.read(kKeptBytes);
    file.close();
    // After a short read, for instance because the file shrank meanwhile, the log is left as it
    // is.
    if (kept.size() != kKeptBytes)
        return true;
    // One rename replaces the log: when anything fails, the old log stays whole.
    write_file_atomically(QFile::encodeName(path).toStdString(), kept.toStdString());
    return true;
}

QStringList stale_executable_names(int version_number)
{
    QStringList names = {
        QStringLiteral("Duvrek_UpDate"),         QStringLiteral("Duvrek_UpDate_3.3.3.1"),
        QStringLiteral("Duvrek_UpDate_3.3.3.2"), QStringLiteral("Duvrek_UpDate_3.3.3.3"),
        QStringLiteral("Duvrek_UpDate_3.3.3.4"), QStringLiteral("Duvrek_UpDate_3.3.3.5"),
        QStringLiteral("Duvrek_UpDate_3.3.3.6"), QStringLiteral("Duvrek_UpDate_3.3.4.0"),
        QStringLiteral("Duvrek_UpDate_3.3.5.0"), QStringLiteral("Duvrek_UpDate_3.3.5.1"),
        QStringLiteral("Duvrek_UpDate_3.3.5.2"),
    };
    // Updaters of earlier releases: 3352 -> "Varbolinte_UpDate_3.3.5.2"; the running release's stays.
    for (int n = 3352; n < version_number / 100; ++n) {
        // The bound drops the last two digits of version_number: 335500 gives 3355, so 3352 to
        // 3354 are listed, and anything below 335300 adds no name here.
        QString name = QLatin1String(program_names::kUpdaterPrefix);
        const QString digits = QString::number(n);
        // Each digit becomes a component of its own, so 3360 turns into 3.3.6.0.
        for (int i = 0; i < digits.size(); ++i) {
            if (i > 0)
                name += QLatin1Char('.');
            name += digits[i];
        }
        names << name;
    }
    names << QStringLiteral("Duvrek") << QStringLiteral("Duvrek_Watch_start");
    return names;
}

bool startup_housekeeping()
{
    const DK_Stting paths;
    // A log that does not exist yet is no error, so the results are not looked at.
    trim_log_file(paths.log_file);
    trim_log_file(paths.error_log_file);
    trim_log_file(paths.printer_log_file);
    trim_log_file(paths.pipe_log_file);

    // The logs name accounts, addresses and files, the avatars show whom the user knows: both folders are the
    // user's alone, also when an older version made them with the umask's mode.
    for (const QString& folder : {paths.log_dir, paths.avatar_dir}) {
        if (!QFileInfo(folder).isDir())
            QDir().mkdir(folder);
        // chmod follows links, so a linked folder is left alone; otherwise the mode of a folder
        // elsewhere would change.
        if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink())
            make_private(folder);
    }

    // The name is appended without a separator, so application_folder must end with "/". Most
    // names are normally absent, and a failed removal is ignored.
    for (const QString& name : stale_executable_names(paths.version_number))
        remove_file(application_folder + name);
    return true;
}
