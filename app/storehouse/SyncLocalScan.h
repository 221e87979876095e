#pragma once
// What a turn reads of its sync folder: each entry as its lstat shows it, found by walking the folder by
// descriptor without following a link anywhere below it.

#include "storehouse/StoreSyncFolderResult.h"
#include "storehouse/SyncMountPoints.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <utility>

// What a local file was when it was last found in step with the store: a file swapped for another of the
// same size and time has another inode or change time.
struct SyncFileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 change_ns = 0;
    bool operator==(const SyncFileIdentity& o) const
    {
        return device == o.device && inode == o.inode && change_ns == o.change_ns;
    }
    bool operator!=(const SyncFileIdentity& o) const { return !(*this == o); }
};

namespace syncscan {

SyncFileIdentity identity_of(const struct stat& st);

} // namespace syncscan

// A local entry as its lstat showed it.
struct SyncLocalEntry {
    QFileInfo info;
    SyncFileIdentity identity;
    bool folder = false;
    qint64 size = 0;
    qint64 modified_ms = 0;
    qint64 links = 1; // names of a file (hard links)
};

namespace syncscan {

// Store paths ("\a\b") at or below another.
bool store_inside(const QString& folder, const QString& path);
// A store path in local form ("a/b"); empty for the folder itself.
QString local_form(const QString& store_path);

// An entry below a sync folder, opened without following a link anywhere below the folder: the folders on
// the way are walked by descriptor, as the transfer receiver walks to its target, and only a regular file or
// a folder is opened (a FIFO's open would wait for a writer). A folder is opened for listing when list is set,
// else only to hold it.
struct BelowOpen {
    int fd = -1;
    int error = 0;
    bool link = false;
    bool special = false;
    // Where it failed, relative to the sync folder ("/" between names); empty for the sync folder itself.
    QString failed;

    BelowOpen() = default;
    BelowOpen(const BelowOpen&) = delete;
    BelowOpen& operator=(const BelowOpen&) = delete;
    ~BelowOpen()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
    // The entry named in the list of names left out, with its cause.
    StoreSyncSkippedName left_out() const;
};

// base_fd, when given, is base opened earlier: the walk starts from it wherever base has gone since.
void open_below(const QString& base, const QString& path, bool folder, bool list, BelowOpen& out, int base_fd = -1);

struct LocalScan {
    QMap<QString, SyncLocalEntry> entries;
    QStringList unknown;
    QList<StoreSyncSkippedName> skipped;
    // Whether a folder (path; its name in the folder open as the descriptor) is a disk mounted there: a
    // test's hook, asked as the folder is first looked at. Whatever it says, a folder opened on another mount
    // than its parent's is one.
    std::function<bool(const QString&, int, const char*)> mount_point;
    // What the disk whose root is open as the descriptor is.
    std::function<syncmounts::DiskIdentity(int)> disk_of;
    QSet<QString> mounts; // the folders found to be one, store form
    QHash<QString, syncmounts::DiskIdentity> disks; // what each of them is, where told
    // Places whose disk did not answer (store form): neither looked up nor opened.
    QSet<QString> silent;
};

// The entries below root, keyed by their store path against base; dir is root opened for listing, and is
// closed here. Folders are walked by descriptor, so that a folder swapped for a link is never followed. What
// cannot be seen (a folder that cannot be listed, anything but a file, folder or link) goes to unknown, so
// that the store keeps what it has there, and is named with its cause in skipped, as is a name the store
// cannot hold. A link is named too, and the store keeps what it holds at its name.
void scan_local_folder(int dir_fd, const QString& root, const QString& base, LocalScan& scan);

// The deepest folder on a small run's path (store form) that is a folder now, walked from the sync folder down
// without following a link: a part that is gone, a link or no folder ends it at the folder above.
QString nearest_folder(const QString& folder, const QString& sub);

} // namespace syncscan
