#pragma once
// The mount points a sync folder had at its last turn, kept in the cache folder across the program's runs, so
// that a disk that is not there is told from a folder emptied: the folders inside it (store form, "\" between
// names; empty for the sync folder itself) and the nearest mount point above it. One a line: "\" the sync
// folder, "\a\b" a folder inside it, "/x/y" the one above (a line older records lack).

#include <QSet>
#include <QString>

struct SyncMountRecord {
    QSet<QString> points;
    QString above;

    bool empty() const { return points.isEmpty() && above.isEmpty(); }
    bool operator==(const SyncMountRecord& o) const { return points == o.points && above == o.above; }
    bool operator!=(const SyncMountRecord& o) const { return !(*this == o); }
};

// The record at path: read only from a regular file, opened without following a link or waiting for a
// writer, at most max bytes; a line of neither form is dropped. Empty when there is none.
SyncMountRecord read_mount_record(const QString& path, qint64 max);
// Puts record in place of the one at path, whatever took its name (a link is replaced, not written through);
// an empty record removes it. 0, or the errno of the failure, the old record then left as it was.
int write_mount_record(const QString& path, const SyncMountRecord& record);
