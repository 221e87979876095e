#include "storehouse/SyncLocalScan.h"

#include "storehouse/StoreSyncFileRecord.h"
#include "storehouse/SyncTurnTexts.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace syncscan {

using synctext::kDiskSilent;
using synctext::kLinkLeftOut;
using synctext::kSpecialLeftOut;
using synctext::unreadable_file;
using synctext::unreadable_folder;

SyncFileIdentity identity_of(const struct stat& st)
{
    SyncFileIdentity id;
    id.device = static_cast<quint64>(st.st_dev);
    id.inode = static_cast<quint64>(st.st_ino);
    id.change_ns = static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

bool store_inside(const QString& folder, const QString& path)
{
    return path == folder || path.startsWith(folder + '\\');
}

QString local_form(const QString& store_path)
{
    QString relative;
    return local_relative_path(store_path, relative) ? relative : QString();
}


StoreSyncSkippedName BelowOpen::left_out() const
{
    const QString why = link ? QString::fromUtf8(kLinkLeftOut)
                             : special ? QString::fromUtf8(kSpecialLeftOut) : unreadable_file(error);
    return {failed, why};
}

// base_fd, when given, is base opened earlier: the walk starts from it wherever base has gone since.
void open_below(const QString& base, const QString& path, bool folder, bool list, BelowOpen& out, int base_fd)
{
    const QString relative = QDir(base).relativeFilePath(path);
    const QStringList parts = relative == QLatin1String(".") ? QStringList() : relative.split('/', Qt::SkipEmptyParts);
    const int folder_flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int base_flags = (parts.isEmpty() && !list ? O_PATH : O_RDONLY) | folder_flags;
    int fd = base_fd >= 0 ? ::openat(base_fd, ".", base_flags) : ::open(QFile::encodeName(base).constData(), base_flags);
    if (fd < 0) {
        out.error = errno;
        out.link = errno == ELOOP;
        out.failed = parts.join('/');
        return;
    }
    QString walked;
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const bool want_folder = !last || folder;
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + parts[i];
        const QByteArray name = QFile::encodeName(parts[i]);
        struct stat st {};
        int next = -1;
        errno = 0;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            out.error = errno;
        else if (S_ISLNK(st.st_mode))
            out.link = true;
        else if (want_folder && !S_ISDIR(st.st_mode))
            out.error = ENOTDIR;
        else if (!want_folder && !S_ISREG(st.st_mode))
            out.special = true;
        else
            next = ::openat(fd, name.constData(),
                            want_folder ? (last && list ? O_RDONLY : O_PATH) | folder_flags
                                        : O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && !out.link && !out.special && out.error == 0) {
            out.error = errno;
            out.link = errno == ELOOP;
        }
        ::close(fd);
        if (next < 0) {
            out.failed = walked;
            return;
        }
        fd = next;
    }
    // What was opened is what is read: an entry swapped after the look above shows here.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
        ::close(fd);
        out.special = true;
        out.failed = walked;
        return;
    }
    if (!folder)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out.fd = fd;
}


bool valid_utf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Why the store cannot hold a local name; empty when it can. Names are read as bytes: a name is used only
// when it is UTF-8 and names the same file again once decoded.
QString name_problem(const QByteArray& name, QString& text)
{
    text = QFile::decodeName(name);
    if (!valid_utf8(name) || QFile::encodeName(text) != name)
        return QStringLiteral("名称不是UTF-8编码，仓库无法保存，未同步");
    // The store separates names with "\": such a name would be stored under another path.
    if (text.contains('\\'))
        return QStringLiteral("名称含有“\\”，仓库无法保存，未同步");
    return QString();
}


// A file system's own lost+found, which only its owner root may read: no entry of the user's.
bool root_lost_found(int parent_fd, const QByteArray& name, const struct stat& st)
{
    return name == "lost+found" && st.st_uid == 0 && syncmounts::is_mount_root(parent_fd);
}


// The entries below root, keyed by their store path against base; dir is root opened for listing, and is
// closed here. Folders are walked by descriptor, so that a folder swapped for a link is never followed. What
// cannot be seen (a folder that cannot be listed, anything but a file, folder or link) goes to unknown, so
// that the store keeps what it has there, and is named with its cause in skipped, as is a name the store
// cannot hold. A link is named too, and the store keeps what it holds at its name.
void scan_local_folder(int dir_fd, const QString& root, const QString& base, LocalScan& scan)
{
    const QString shown_root = QDir(base).relativeFilePath(root);
    auto shown = [&shown_root](const QString& name) {
        return shown_root == QLatin1String(".") ? name : shown_root + '/' + name;
    };
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        scan.unknown << store_relative_path(root, base);
        return;
    }
    std::vector<std::pair<QString, QByteArray>> folders;
    std::vector<struct stat> folder_stats;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        QString text;
        const QString problem = name_problem(name, text);
        if (!problem.isEmpty()) {
            scan.skipped.append({shown(QString::fromUtf8(name)), problem});
            continue;
        }
        const QString path = root + '/' + text;
        const QString key = store_relative_path(path, base);
        if (scan.silent.contains(key)) {
            scan.skipped.append({shown(text), QString::fromUtf8(kDiskSilent)});
            scan.unknown << key;
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Without search rights on the folder nothing in it can be looked at: the folder is named once.
            if (errno == EACCES) {
                scan.unknown << store_relative_path(root, base);
                scan.skipped.append({shown_root, unreadable_folder(EACCES)});
                ::closedir(dir);
                return;
            }
            scan.unknown << key;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // Not followed; the store keeps what it holds at the name (a folder moved elsewhere and linked back
            // is still backed up there).
            scan.skipped.append({shown(text), QString::fromUtf8(kLinkLeftOut)});
            scan.unknown << key;
            continue;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            scan.skipped.append({shown(text), QString::fromUtf8(kSpecialLeftOut)});
            scan.unknown << key;
            continue;
        }
        scan.entries.insert(key, {QFileInfo(path), identity_of(st), S_ISDIR(st.st_mode), static_cast<qint64>(st.st_size),
                                  static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                  static_cast<qint64>(st.st_nlink)});
        if (S_ISDIR(st.st_mode)) {
            folders.emplace_back(path, name);
            folder_stats.push_back(st);
            if (scan.mount_point && scan.mount_point(path, ::dirfd(dir), name.constData()))
                scan.mounts.insert(key);
        }
    }
    // Taken once, for the folders opened in it.
    const syncmounts::MountOf here = folders.empty() ? syncmounts::MountOf() : syncmounts::mount_of(::dirfd(dir));
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const auto& folder = folders[i];
        const int fd = ::openat(::dirfd(dir), folder.second.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            scan.unknown << store_relative_path(folder.first, base);
            // Left out without a word: nothing of it is the user's, and the row would warn for good.
            if (error == EACCES && root_lost_found(::dirfd(dir), folder.second, folder_stats[i])) {
                scan.entries.remove(store_relative_path(folder.first, base));
                continue;
            }
            // Swapped for a link since it was looked at: named as one, its store entries kept until the next look.
            scan.skipped.append({QDir(base).relativeFilePath(folder.first),
                                 error == ELOOP ? QString::fromUtf8(kLinkLeftOut) : unreadable_folder(error)});
            continue;
        }
        // Decided by what was opened: a disk mounted over the folder since it was looked at is seen here.
        if (syncmounts::crosses_into(here, fd)) {
            const QString key = store_relative_path(folder.first, base);
            scan.mounts.insert(key);
            if (scan.disk_of)
                scan.disks.insert(key, scan.disk_of(fd));
        }
        scan_local_folder(fd, folder.first, base, scan);
    }
    ::closedir(dir);
}


// The deepest folder on a small run's path (store form) that is a folder now, walked from the sync folder down
// without following a link: a part that is gone, a link or no folder ends it at the folder above.
QString nearest_folder(const QString& folder, const QString& sub)
{
    int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    QString reached;
    for (const QString& name : local_form(sub).split('/', Qt::SkipEmptyParts)) {
        if (fd < 0)
            break;
        const int next = ::openat(fd, QFile::encodeName(name).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd >= 0)
            reached += '/' + name;
    }
    if (fd >= 0)
        ::close(fd);
    return store_relative_path(folder + reached, folder);
}

} // namespace syncscan
