#pragma once
// What a sync folder's last turn came to, for the windows: whether the store is in step with the folder, why
// not, and the names the store cannot hold, each with its reason. Texts are the user's (Chinese).

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

struct StoreSyncSkippedName {
    // Relative to the sync folder, "/" between names; a name that is not UTF-8 shows its undecodable bytes
    // as U+FFFD.
    QString path;
    QString reason;

    bool operator==(const StoreSyncSkippedName& other) const
    {
        return path == other.path && reason == other.reason;
    }
};

struct StoreSyncFolderResult {
    QString folder_key;
    // The turn ended and the store holds the folder, but for the skipped names. False for a turn that failed
    // or was skipped: failure says why.
    bool ok = false;
    QString failure;
    QList<StoreSyncSkippedName> skipped;
    QDateTime finished; // UTC
};

Q_DECLARE_METATYPE(StoreSyncFolderResult)
