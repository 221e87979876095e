/*
 * Moves a new set of program entries into place and can put the old ones back. FolderSwap works on
 * top-level names in three steps: move_replaced_to_backup, then install_new_files, and
 * restore_old_files if either fails. The lists of package, backed-up and installed names carry the
 * state between them. The free functions below do the file work and use lstat, so a symbolic link
 * is handled as an entry itself, not as what it points to.
 */
#include "UpdateFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool is_folder_not_link(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_not_following(const QString& path)
{
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

} // namespace

bool remove_file(const QString& path)
{
    // An empty path or a file already gone counts as removed, so clean-up can be repeated.
    if (path.isEmpty())
        return true;
    return ::unlink(native(path).constData()) == 0 || errno == ENOENT;
}

QStringList folder_entries(const QString& folder)
{
    // QDir::System also lists broken links, and Hidden the dot files; without them a folder would
    // look empty here and rmdir would fail.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

bool remove_dir_recursive(const QString& path)
{
    if (!exists_not_following(path))
        return true;
    if (!is_folder_not_link(path))
        return remove_file(path);
    bool ok = true;
    for (const QString& name : folder_entries(path)) {
        const QString child = path + QLatin1Char('/') + name;
        // The removal stands before "&& ok", so one failure does not stop the remaining entries
        // from being tried.
        ok = (is_folder_not_link(child) ? remove_dir_recursive(child) : remove_file(child)) && ok;
    }
    return ::rmdir(native(path).constData()) == 0 && ok;
}

bool remove_entry(const QString& path)
{
    return remove_dir_recursive(path);
}

bool copy_folder_tree(const QString& source, const QString& target, bool overwrite)
{
    if (!is_folder_not_link(target) && !QDir().mkpath(target))
        return false;
    for (const QString& name : folder_entries(source)) {
        const QString from = source + QLatin1Char('/') + name;
        const QString to = target + QLatin1Char('/') + name;
        struct stat st {};
        if (::lstat(native(from).constData(), &st) != 0)
            return false;
        if (S_ISDIR(st.st_mode)) {
            if (!copy_folder_tree(from, to, overwrite))
                return false;
        } else if (S_ISREG(st.st_mode)) {
            // QFile::copy refuses an existing target, so it has to go first. Without overwrite, an
            // existing file makes the whole copy fail.
            if (overwrite && exists_not_following(to) && !remove_entry(to))
                return false;
            // The mask drops the file type and keeps the permission bits: 0100755 becomes 0755.
            if (!QFile::copy(from, to) || ::chmod(native(to).constData(), st.st_mode & 07777) != 0)
                return false;
        }
    }
    return true;
}

bool folder_writable(const QString& folder)
{
    // Creating, renaming or removing entries needs both write and search permission on the folder.
    return is_folder_not_link(folder) && ::access(native(folder).constData(), W_OK | X_OK) == 0;
}

FolderSwap::FolderSwap(QString program_folder, QString unpack_folder, QString backup_folder)
    : program_(std::move(program_folder))
    , unpack_(std::move(unpack_folder))
    , backup_(std::move(backup_folder))
{
}

bool FolderSwap::move_entry(const QString& from, const QString& to)
{
    // Within one file system a rename moves a whole folder in one step, without copying its
    // content.
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return true;
    // Another file system under the same name (a mount inside the program folder): copy, then remove.
    if (errno != EXDEV)
        return false;
    // The source is removed only after the copy succeeded in full; a failed copy may leave part of
    // the target behind.
    if (is_folder_not_link(from))
        return copy_folder_tree(from, to, true) && remove_dir_recursive(from);
    return QFile::copy(from, to) && remove_file(from);
}

// The backup folder must exist already, since a rename does not create it. If the package holds
// a.bin and new.txt and only a.bin is installed, backed_up_ gets a.bin alone; the restore later
// removes both and moves a.bin back.
bool FolderSwap::move_replaced_to_backup()
{
    const QString unpack_name = QFileInfo(unpack_).fileName();
    const QString backup_name = QFileInfo(backup_).fileName();
    package_names_.clear();
    for (const QString& name : folder_entries(unpack_)) {
        // The step's own folders are never part of an install.
        if (name != unpack_name && name != backup_name)
            package_names_ << name;
    }
    for (const QString& name : package_names_) {
        const QString old_entry = program_ + QLatin1Char('/') + name;
        if (!exists_not_following(old_entry))
            continue;
        if (!move_entry(old_entry, backup_ + QLatin1Char('/') + name))
            return false;
        // Noted only after the move, so the restore looks for nothing that is not in the backup.
        backed_up_ << name;
    }
    return true;
}

bool FolderSwap::install_new_files()
{
    for (const QString& name : package_names_) {
        // The hook is optional: unset, the install goes ahead; returning false stops it before
        // this entry is touched.
        if (before_install && !before_install(name))
            return false;
        const QString target = program_ + QLatin1Char('/') + name;
        // Noted first: a half-copied entry is taken out again by the restore.
        installed_ << name;
        if (!move_entry(unpack_ + QLatin1Char('/') + name, target))
            return false;
    }
    return true;
}

bool FolderSwap::restore_old_files()
{
    bool ok = true;
    // New entries go first, because the old ones return to the same names.
    for (const QString& name : installed_)
        ok = remove_entry(program_ + QLatin1Char('/') + name) && ok;
    installed_.clear();
    QStringList left;
    for (const QString& name : backed_up_) {
        const QString target = program_ + QLatin1Char('/') + name;
        const bool allowed = !before_restore || before_restore(name);
        // An occupied target is left alone instead of being replaced, and its old entry stays in
        // the backup.
        if (!allowed || exists_not_following(target) || !move_entry(backup_ + QLatin1Char('/') + name, target)) {
            left << name;
            ok = false;
        }
    }
    // Only what could not be moved back remains listed, so another call tries just those.
    backed_up_ = left;
    // After any failure the backup is kept, as it may hold the only copy of an old entry.
    if (ok)
        ok = remove_dir_recursive(backup_);
    return ok;
}
