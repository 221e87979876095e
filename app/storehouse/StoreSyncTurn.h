#pragma once
// One folder's turn on a run's connection to the store, in the order of its stages: it looks at the folder's
// disks, scans the folder, begins on the connection (the folder's permission, then the store's listing), plans
// from the listing, applies the plan (deletes, uploads, deltas) and ends. A connection the turn's own work left
// quiet for longer than the bound is changed for a new one, on which the folder begins again and the rest is
// planned again from that listing.
//
// However the turn ends, what it left owed on the connection is settled at its end, in one place: read where the
// connection goes on to the next folder (so that a patch's answer still counts, and a read that fails ends the
// turn as a broken connection does), forgotten only with the connection closed. A late answer's handler reaches
// the turn through this object, which outlives it.

#include "storehouse/StoreSyncClient.h"
#include "storehouse/StoreSyncFileSender.h"
#include "storehouse/StoreSyncLink.h"
#include "storehouse/StoreSyncRequest.h"
#include "storehouse/SyncFolderGate.h"
#include "storehouse/SyncLocalScan.h"
#include "storehouse/SyncMountPoints.h"
#include "storehouse/SyncMountRecord.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

class StoreSyncTurn {
public:
    // sub: a small run's changed folder (store form); empty for the whole folder.
    StoreSyncTurn(StoreSyncClient& client, StoreSyncLink& link, const QString& key, const QString& folder,
                  const QString& sub, StoreSyncFolderResult& result);
    StoreSyncTurn(const StoreSyncTurn&) = delete;
    StoreSyncTurn& operator=(const StoreSyncTurn&) = delete;
    ~StoreSyncTurn();

    // 1 in step or skipped (result says which), -1 the connection broke: it is closed then.
    int run();

private:
    StoreSyncFileSender::Settings sender_settings() const;

    enum class Ending { Going, InStep, Skipped, Broken, Widened };

    // The stages, in order; each returns false once the turn ends, having said how.
    bool look_at_disks();
    bool open_folder();
    bool scan();
    bool begin();
    bool plan();
    bool apply();
    // The one end of every turn: settles what is owed, keeps what was found in step, tells the row.
    int end();

    // The ways a turn ends before its end.
    bool skip(const QString& why);
    bool broke(const char* what);
    // A step's request failed: the connection broke there, unless a change of connection ended the turn first.
    bool cannot_go_on(const char* what);

    // Before a request that follows work here: 2 the connection was changed and the folder begun again on the
    // new one, 1 as it was, -1 the turn ends.
    int ready();
    // The permission and the listing on the connection: false when the turn ends.
    bool ask_for_folder();

    // The disks: what is at a place now, whether a recorded one is there, and why the folder's own are not.
    bool there(const QString& point) const;
    bool present(const QString& point) const;
    syncmounts::DiskIdentity disk_at(const QString& path) const;
    syncmounts::DiskIdentity disk_of(int fd) const;
    bool same_disk(const QString& point, const syncmounts::DiskIdentity& was) const;
    bool stacked(const QString& point) const;
    QString disks_missing() const;
    // A small run that meets a disk the record does not name on its way is made a whole turn.
    bool meets_unrecorded_disk() const;
    // The folder moved away since it was opened (or the path to a small run's subfolder since it was scanned).
    bool moved_away() const;

    // The plan's parts.
    bool covered_folder();
    void leave_out_covers(syncscan::LocalScan& scan) const;
    void leave_out_other_disks(syncscan::LocalScan& scan) const;
    QStringList leave_out_unmounted(syncscan::LocalScan& scan) const;
    bool record_disks(syncscan::LocalScan& scan, const QStringList& unmounted);
    void compare(const syncscan::LocalScan& scan, StoreRecordMap& replaced);
    void limit_plan(const syncscan::LocalScan& scan, StoreRecordMap& replaced);

    // The plan's steps.
    bool delete_first();
    bool upload_all();
    bool delete_rest();
    bool patch_all();
    void patched(const QString& store_key, bool yes, const SyncFileIdentity& read_as);

    // Names left out.
    void not_sent(const QString& store_key, const QString& why);
    void left_out_here(const QString& store_key, const StoreSyncSkippedName& why);
    void keep_identities(bool whole);

    StoreSyncClient& client_;
    StoreSyncLink& link_;
    StoreSyncTransfer& transfer_;
    StoreSyncFileSender sender_;
    const QString key_;
    const QString folder_;
    const QString changed_;
    StoreSyncFolderResult& result_;
    QString sub_;
    QString root_;

    // How the turn ended, and why.
    Ending ending_ = Ending::Going;
    QString why_;
    const char* what_ = ""; // the step a broken connection failed in

    // The disks and the folder as opened and scanned.
    syncmounts::MountTable table_;
    QSet<QString> silent_;
    int root_fd_ = -1;
    struct stat root_st_ {};
    SyncMountRecord recorded_;
    QString real_folder_;
    QString above_;
    syncmounts::DiskIdentity above_disk_;
    struct stat scan_root_st_ {};
    bool scan_root_open_ = false;
    bool folder_mounted_ = false;
    syncscan::LocalScan scanned_; // untouched: each plan of the turn starts from it

    // The connection.
    QString free_space_;
    StoreRecordMap listed_; // the store's listing, as it came
    bool begun_ = false;
    bool replan_ = false;
    QSet<QString> owed_, unconfirmed_;
    bool unconfirmed_named_ = false; // a file named as not confirmed: the folder is tried again soon

    // The plan, and what the turn did of it.
    StoreRecordMap remote_;
    QMap<QString, QFileInfo> uploads_, deltas_;
    StoreRecordMap deletes_, first_;
    QSet<QString> twins_;
    bool no_room_told_ = false;
    int unsaved_ = 0;
    QList<StoreSyncSkippedName> planned_, met_; // names the plan leaves out, and those the requests meet
    QSet<QString> named_;                       // entries met, each named once
    QSet<QString> sent_, deleted_;              // what the turn asked for: never asked again
    QSet<QString> gone_;                        // folders deleted from the store
    QHash<QString, SyncFileIdentity> in_step_;
};
