#pragma once
// The requests of one file or entry on a run's connection to the store: an upload of the whole entry, a delete,
// and a delta against the store's signature of its copy. The local file is opened below its sync folder without
// following a link, before the store is asked, and what is sent is what was opened.

#include "storehouse/StoreSyncFileRecord.h"
#include "storehouse/StoreSyncFolderResult.h"
#include "storehouse/SyncLocalScan.h"

#include <QFileInfo>
#include <QString>

#include <atomic>
#include <functional>

class StoreSyncTransfer;

class StoreSyncFileSender {
public:
    struct Settings {
        QString cache_folder;            // where signatures and deltas are made
        qint64 max_signature = 0;
        const std::atomic<bool>* stop = nullptr;
        // A file that changed while it was read: the folder holding it goes into the next run.
        std::function<void(const QString& folder)> changed_meanwhile;
    };
    // Before a request that follows work here: 2 when the connection was changed for a new one, 1 when it is as
    // it was, -1 when the turn cannot go on.
    using Ready = std::function<int()>;
    // How a patch whose answer was read later went, and what the file was when it was read.
    using Patched = std::function<void(bool yes, const SyncFileIdentity& read_as)>;

    StoreSyncFileSender(StoreSyncTransfer& transfer, Settings settings);

    // 1 sent, 0 left for the next run (refused, unreadable), -1 connection failure; identity is what the file
    // was when it was read. left_out: why a 0 was not the store's refusal (the entry as named, with its cause);
    // untouched otherwise. ready is asked before the request, once the file is open.
    int upload(const QFileInfo& info, const QString& base, SyncFileIdentity* identity, StoreSyncSkippedName* left_out,
               const Ready& ready);
    // 1 deleted, 0 refused, -1 connection failure.
    int remove(const StoreSyncFileRecord& record);
    // As upload, or 2 when the store's last answer is read later (before the next answer, or when the turn
    // ends): patched then tells how it went. ready is asked before the signature is asked for and before the
    // delta goes: a delta built while the connection was changed goes only against the signature it was built
    // from.
    int patch(const QFileInfo& info, const QString& base, const StoreSyncFileRecord& remote, SyncFileIdentity* identity,
              Patched patched, StoreSyncSkippedName* left_out, const Ready& ready);

private:
    // The file as a delta needs it: where it is, how it is named, what it was when opened, and the bound of the
    // store's signature of its copy.
    struct Changed;
    // The store's signature of its copy, into a new cache file: 1 there, 0 none (why says why), 2 more than the
    // copy can need (read past, nothing kept), -1 the connection broke.
    int take_signature(const Changed& file, QString& signature, QString& why);
    // Builds the delta against the signature, and again against a new one where the connection was changed
    // meanwhile and the store's copy changed: 1 built against the store's signature now, 0 left out (why), -1 the
    // connection broke. The signature file is gone either way; the delta file is left only on 1.
    int build_delta(const Changed& file, QString& signature, const QString& delta, QString& why, const Ready& ready);
    // Sends the delta built: as patch.
    int send_delta(const Changed& file, const QString& delta, SyncFileIdentity* identity, const Patched& patched);
    // A file that changed while it was read goes into the next run.
    void recheck_after_stream(const QString& path, qint64 size, const QDateTime& modified,
                              const SyncFileIdentity& identity) const;
    QString cache_folder() const;

    StoreSyncTransfer& transfer_;
    Settings settings_;
};
