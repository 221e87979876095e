#pragma once
// The mount points a sync folder had at its last turn, kept in the cache folder across the program's runs, so
// that a disk that is not there, or another disk in its place, is told from a folder emptied: the folders
// inside it (store form, "\" between names; empty for the sync folder itself) and the nearest mount point
// above it ("/" when the folder lies on the root file system), each with what its disk is.
// One a line. The last version's lines name a place alone: "\" the sync folder, "\a\b" a folder inside it,
// "/x/y" the one above; they are still written where they can be, so that it keeps its meaning. Each place is
// also written with its disk, escaped whatever bytes its path holds, in a line the last version skips:
// "disk" TAB kind (folder, inside, above) TAB place TAB disk id TAB root within the disk, percent-encoded.

#include "storehouse/SyncMountPoints.h"

#include <QMap>
#include <QString>

struct SyncMountRecord {
    QMap<QString, syncmounts::DiskIdentity> points;
    QString above;
    syncmounts::DiskIdentity above_disk;
    // Not kept in the file: started anew by a registration of the folder in this run, it knows no disk yet.
    bool afresh = false;
    // Read from a file (an empty one included) or written to one; false when there was none.
    bool found = false;
    // Not kept either: the errno of a record that is there and could not be read whole (EISDIR a folder, ELOOP
    // a link, EINVAL another kind of file, EFBIG one above the bound); 0 when it was read or is not there.
    int unreadable = 0;

    bool empty() const { return points.isEmpty() && above.isEmpty(); }
    bool operator==(const SyncMountRecord& o) const
    {
        return points == o.points && above == o.above && above_disk == o.above_disk;
    }
    bool operator!=(const SyncMountRecord& o) const { return !(*this == o); }
};

// The record at path: read only from a regular file, opened without following a link or waiting for a
// writer, of at most max bytes; a line of no known form is dropped. Empty when there is none (the file or its
// folder is missing); empty with unreadable set when one is there and cannot be read.
SyncMountRecord read_mount_record(const QString& path, qint64 max);
// Puts record in place of the one at path, whatever took its name (a link is replaced, not written through);
// an empty record removes it. 0, or the errno of the failure, the old record then left as it was.
int write_mount_record(const QString& path, const SyncMountRecord& record);
