#pragma once
// Whether a folder is a mount point: its mount differs from its parent's. A bind mount of the same file system
// shares its parent's device, so mounts are told apart by their mount id; the device is compared where the
// kernel gives no mount id. And what the disk mounted at a place is, so that another one there is told apart.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <vector>

namespace syncmounts {

// The folder (a link is not followed) is a folder with a mount of its own.
bool is_mount_point(const QString& folder);
// The mount a folder open as a descriptor lies on, or where the kernel gives no mount id, its device. Asks
// nothing of the disk mounted there: a path descriptor of a disk that does not answer is told too.
struct MountOf {
    bool known = false;
    bool has_id = false;
    quint64 id = 0;
    dev_t device = 0;
};
MountOf mount_of(int fd);
// The folder open as child_fd, found in a folder on the mount parent, is on another mount.
bool crosses_into(const MountOf& parent, int child_fd);
// The nearest mount point above folder (its real path), "/" when no other is; empty when its parent is not there.
// mount_point tells whether a folder is one.
QString mount_above(const QString& folder, const std::function<bool(const QString&)>& mount_point);
// The folder is on its parent's mount but another device: a btrfs subvolume, which no mount put there.
bool is_subvolume(const QString& folder);

// The mount a folder open as fd lies on; false when the kernel does not say.
bool mount_id_of(int fd, quint64& id);
// The folder open as fd is the root of a mount other than its parent's (the folder that "..", crossing
// back over a mount, leads to). Both are told by the descriptors, not by a path looked at again.
bool is_mount_root(int fd);

// The mounts of this process as /proc/self/mountinfo lists them, read without touching any of them.
struct MountTable {
    struct Entry {
        quint64 id = 0;
        quint64 parent = 0;
        dev_t device = 0;
        QString root;  // the folder of its file system that the mount shows
        QString point; // real path
        QString type;
        QString source;
    };
    std::vector<Entry> entries;

    static MountTable read();
    const Entry* find(quint64 id) const;
    // The mount holding a real path: the nearest at or above it (of a stack, the last listed); null when none is.
    const Entry* holding(const QString& path) const;
    // A disk at the path (its real path) mounted on another one there, which it hides: a mount whose parent
    // mount is at the same place. Two lines at one place are no stack by themselves (a disk propagated to a
    // folder bound on itself above is listed under both). An autofs trigger is no disk.
    bool stacked(const QString& path) const;
    // The mounts at, inside or above the folder (its real path), one "id point" each, sorted: what changes
    // when a disk comes, goes or is mounted again there.
    QStringList around(const QString& folder) const;
};

// What a disk is, beside where it is mounted: the file system's UUID where the device, the system's device
// database or the file system itself (to any user who can open the mount's root) gives it, written as libblkid
// writes it whichever of them told it; else the statfs id of a file system that derives it from its UUID; else
// (no lasting identity) its type and source. With the folder of the file system that the mount shows. An empty
// id is not known (an older record, or a mount looked at through a test's hook).
struct DiskIdentity {
    QString id;
    QString root;
    // Not kept: the ids the same disk has on the weaker roads (the statfs id, type and source), by which a
    // record written where no stronger one was to be had still knows it.
    QStringList weaker = {};
    bool known() const { return !id.isEmpty(); }
    bool operator==(const DiskIdentity& o) const { return id == o.id && root == o.root; }
    bool operator!=(const DiskIdentity& o) const { return !(*this == o); }
};
// The disk found now is the one recorded: the same id, or the recorded one is what it has on a weaker road.
bool same_disk(const DiskIdentity& recorded, const DiskIdentity& now);
// What a record keeps of the disk at a place: the recorded one, unless none is recorded or the same disk was now
// found on a stronger road, once; another disk there is not it.
DiskIdentity kept_disk(const DiskIdentity& recorded, const DiskIdentity& now);
// A stronger road may know the recorded disk better (its id came from a weaker one).
bool weakly_known(const DiskIdentity& recorded);
// The identity of the mount entry, whose folder is open as fd.
DiskIdentity identity_of(const MountTable::Entry& entry, int fd);
// The identity of the mount whose root is open as fd, looked up in table; not known when the table lacks it.
DiskIdentity identity_of(const MountTable& table, int fd);

} // namespace syncmounts
