#pragma once
// Whether a folder is a mount point: its mount differs from its parent's. A bind mount of the same file system
// shares its parent's device, so mounts are told apart by their mount id; the device is compared where the
// kernel gives no mount id.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace syncmounts {

// The folder (a link is not followed) is a folder with a mount of its own.
bool is_mount_point(const QString& folder);
// The folder named name in the folder open as dir_fd is a mount point.
bool crosses_mount(int dir_fd, const char* name);
// The nearest mount point above folder (its real path), empty when only "/" is.
// mount_point tells whether a folder is one.
QString mount_above(const QString& folder, const std::function<bool(const QString&)>& mount_point);
// The folder is on its parent's mount but another device: a btrfs subvolume, which no mount put there.
bool is_subvolume(const QString& folder);

// The mounts of this process as /proc/self/mountinfo lists them, read without touching any of them.
struct MountTable {
    struct Entry {
        QString id;
        QString point; // real path
        QString type;
    };
    std::vector<Entry> entries;

    static MountTable read();
    // More than one disk mounted at the path (its real path), the later one hiding the one below. An autofs
    // trigger is no disk.
    bool stacked(const QString& path) const;
    // The mounts at, inside or above the folder (its real path), one "id point" each, sorted: what changes
    // when a disk comes, goes or is mounted again there.
    QStringList around(const QString& folder) const;
};

} // namespace syncmounts
