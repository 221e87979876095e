#pragma once
// The rules a turn's plan follows beside the comparison: what a full store has no room for, what must be
// deleted before the uploads, and files whose names differ only by case on a store that folds case.

#include "storehouse/StoreSyncRequest.h"
#include "storehouse/SyncLocalScan.h"

#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace syncplan {

// The free space a store reports ("12.34GB", "500 MB") in bytes, at the least the text can mean: the number
// less half its last digit. -1 when the text gives no size.
qint64 free_space_bytes(const QString& text);

// What the store has no room for, by the free space it reported: the files to upload or to patch go in path
// order while they fit; each one that does not is taken from its list and returned. Nothing with no space known.
QStringList take_what_does_not_fit(qint64 free, const QMap<QString, SyncLocalEntry>& local,
                                   const StoreRecordMap& remote, QMap<QString, QFileInfo>& uploads,
                                   QMap<QString, QFileInfo>& deltas);

// Takes from deletes what must go before the uploads: on a store that folds case, a name that differs only by
// case from an upload, or from a folder that holds one, is the upload's own entry, which a delete after the
// upload would remove.
StoreRecordMap take_case_twins(StoreRecordMap& deletes, const QMap<QString, QFileInfo>& uploads);

// Files whose names differ only by case, each of them (store form). On a store known to fold case (folds; learnt
// here when such a file that went to the store is missing from its listing while another of its group is there)
// the first of each group in name order is kept and the others are set aside and named; the store's one entry of
// the group, in whatever case, stands for the kept file.
QSet<QString> set_case_twins_aside(syncscan::LocalScan& scan, StoreRecordMap& remote, QSet<QString>& sent, bool& folds);

} // namespace syncplan
