/*
 * Deletes files and folder trees depth first with the POSIX calls, on paths in the file system's
 * own encoding. remove_tree finds out what the path is and gives a real folder to remove_folder,
 * which calls itself for subfolders and ends with remove_dir. Each removal asks the shared hook
 * first and counts a thing already gone as removed.
 */
#include "core/localfiles/FileTreeOps.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileTreeOps::RemoveHook& remove_hook()
{
    static FileTreeOps::RemoveHook hook;
    return hook;
}

bool unlink_path(const QByteArray& path)
{
    if (remove_hook() && !remove_hook()(QFile::decodeName(path), false))
        return false;
    return ::unlink(path.constData()) == 0 || errno == ENOENT;
}

bool remove_dir(const QByteArray& path)
{
    if (remove_hook() && !remove_hook()(QFile::decodeName(path), true))
        return false;
    return ::rmdir(path.constData()) == 0 || errno == ENOENT;
}

// path names a real folder (checked with lstat by the caller).
bool remove_folder(const QByteArray& path)
{
    bool ok = true;
    DIR* dir = ::opendir(path.constData());
    if (dir == nullptr)
        return false;
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray child = path + '/' + name;
        struct stat info {};
        if (::lstat(child.constData(), &info) != 0) {
            // An entry that vanished since readdir named it is no failure; another error is
            // remembered and the walk goes on.
            ok = ok && errno == ENOENT;
            continue;
        }
        // lstat: a link to a folder is a link here, and only the link goes.
        if (S_ISDIR(info.st_mode))
            ok = remove_folder(child) && ok;
        else
            ok = unlink_path(child) && ok;
    }
    ::closedir(dir);
    // Tried even after a failed child: rmdir refuses a folder that is not empty, and ok keeps the
    // failure.
    return remove_dir(path) && ok;
}

} // namespace

void FileTreeOps::set_remove_hook(RemoveHook hook) { remove_hook() = std::move(hook); }

bool FileTreeOps::remove_tree(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    QByteArray path = QFile::encodeName(folder);
    // With a trailing slash lstat would follow a link to a folder, so "/a/link/" is cut to
    // "/a/link".
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return unlink_path(path);
    return remove_folder(path);
}

bool FileTreeOps::remove_file(const QString& path)
{
    if (path.isEmpty())
        return true;
    return unlink_path(QFile::encodeName(path));
}
