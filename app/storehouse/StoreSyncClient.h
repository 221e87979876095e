#pragma once
// Keeps the sync folders of one store house in step with that store house's store. A thread of its own wakes
// every 20 seconds; once the next synchronisation time has passed it runs either a full synchronisation of
// every folder (at the start and hourly) or a small one of the folders its monitors saw change: new entries
// are uploaded, entries only the store has are deleted and changed files go as deltas. Each folder's turn is
// reported by signal_SyncStatusChanged (folder key, code, text): 1 the turn begins, 5 the store granted it
// (text: its free space), 3 transfers begin, 2 the store has no room for some files (they are left out), 4 the
// turn ended (text: why it was skipped or failed, if it was; empty when the store was brought in step), 0 for
// every folder when the store cannot be reached.
// A full store's left-out folders, those with a file whose arrival the store did not confirm and a failed run's
// folders are tried again at later wake-ups (the wait doubling up to the hourly run); a small run that sent a file
// with another name looks at every folder. On a store found to fold case, of two files whose names differ only by
// case the second in name order is named and not sent.
// When a run ends, signal_SyncFolderResult gives each folder it took a turn of its outcome: in step, or why not,
// with the names the store cannot hold (a "\" in a name, a name that is not UTF-8); folder_results() keeps the
// last of each.
//
// Nothing is deleted from a store because of what cannot be seen here: a folder whose root is missing, is no
// folder or cannot be listed is skipped (and reported at the next wake-up when its root goes; a root that is
// back is watched anew and looked at); an unreadable subfolder or a special file keeps the store's entries at
// and below its path. A turn opens its folder before it asks the store and scans what it opened; a folder moved
// away meanwhile (or the path above a small run's subfolder) ends the turn with nothing deleted. The mount
// points inside a folder, its own and the nearest above it ("/" for the root file system) are recorded, each
// by its path and what its disk is (a mount point is a folder on another mount than its parent's, told from the
// descriptors the scan opened): one that is not there when the scan ends, or holds another disk, keeps the
// store's entries below it, and the row names it; a folder whose own disk or the one above it is not there, or
// is another, is skipped. A disk the record does not name, mounted over a folder the store holds entries for,
// or one mounted on a recorded disk, is a cover: it is left out in the same way, named and never recorded, so
// the folder beneath syncs again once it goes; without any record such a disk is named as not known yet. A
// disk's files go only once the record in the cache holds it; when the record cannot be written,
// the turn deletes nothing and says why, and a record missing or changed there is written again. A recorded
// folder that is no mount but another device than its parent (a btrfs subvolume) is there, and leaves the
// record. A folder found in another place than the one watched, or with a mount at, inside or above it that
// comes, goes or is mounted again (the mount table is looked at on the sync thread), is watched anew and
// looked at. Links are never
// followed, nor is anything below the folder opened through one: a link is named as left out at every run, and
// the store keeps what it holds at its name. Only regular files are read; what cannot be read is named with its
// cause.
// Before a folder's turn its root and each disk mounted inside it are looked at, each from a short-lived thread of
// its own: a disk that gives no answer within the bound is left out of the turn by its place as a missing one is
// (named, nothing of it looked up, sent or deleted), holding up no other folder, and the folder is looked at again
// once it answers. Nothing of a folder is looked at on the sync thread before the gate let it in: a small run's
// changed folder is found only then, and one inside a disk that does not answer makes a turn of the rest. The
// monitor's registration and the look at a root ask the same gate (SyncFolderGate): a monitor leaves such a
// disk out and watches the rest, and is renewed once it answers. A record of the disks that is there and cannot
// be read ends the turn with nothing deleted. A folder whose monitor cannot watch it (no inotify instance,
// watches refused, a registration without an answer from the disk for the bound) is looked at at each wake-up.
//
// A turn looks at its disks and scans its folder before it asks the store for it, and never leaves the store's
// connection quiet through its own work for longer than a bound well under any store's limit: before a request
// that follows longer work (a slow disk's scan, the walk to a file, a large file's delta), it reads what the store
// still owes on that connection, connects again and begins the folder there as every turn does, comparing the new
// listing with the scan it has. A turn whose connection broke leaves the folders after it a new one; where none
// can be had, their rows say so. A request that fails after seconds of such work says the store ended the
// connection while this machine read the folder.
//
// QtCore only: the client is created on a thread with an event loop (the GUI thread in the program), which
// also runs the monitors and receives their changes.

#include "storehouse/StoreLinkCalls.h"
#include "storehouse/StoreSyncFileRecord.h"
#include "storehouse/StoreSyncFolderResult.h"
#include "storehouse/StoreSyncMonitor.h"
#include "storehouse/SyncFolderGate.h"
#include "storehouse/SyncLocalScan.h"
#include "storehouse/SyncMountRecord.h"
#include "storehouse/SyncDeltaFiles.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class QSocketNotifier;
class StoreSyncTransfer;
struct StoreSyncLink;

// Two modification times are the same when they differ by at most the tolerance (whole seconds).
class SyncTimeComparer {
public:
    explicit SyncTimeComparer(int tolerance_seconds = 2)
        : tolerance_(tolerance_seconds)
    {
    }
    void set_tolerance(int seconds) { tolerance_ = seconds; }
    // -1 when a is earlier than b beyond the tolerance, 1 when later, else 0.
    int compare(const QDateTime& a, const QDateTime& b) const;
    // The same for milliseconds since the epoch.
    int compare_ms(qint64 a, qint64 b) const;

private:
    int tolerance_;
};

// The time and the waits of a sync thread; tests give one that they drive.
class SyncClock {
public:
    virtual ~SyncClock() = default;
    // In UTC: no time-zone work on the sync thread.
    virtual QDateTime now() const { return QDateTime::currentDateTimeUtc(); }
    // Waits at most ms on wake (lock held by the caller) and returns as soon as done() holds.
    virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int ms,
                      const std::function<bool()>& done)
    {
        wake.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
};

class StoreSyncClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kWakeMs = 20000;
    static constexpr int kRetryMs = 5000;
    static constexpr int kRetries = 3;
    static constexpr int kEndOfRunWaitMs = 10000;
    static constexpr qint64 kRunSpacingSeconds = 3800;
    // The store's listing of a folder: about 260 bytes an entry, so room for a million entries.
    static constexpr qint64 kMaxListing = 256ll * 1024 * 1024;
    // Deletes asked for before their answers are read: the answers wait in the connection's buffers meanwhile.
    static constexpr std::size_t kDeleteWindow = 64;
    // The record of a sync folder's mount points read from the cache.
    static constexpr qint64 kMaxMountsFile = 1024 * 1024;
    // The longest a turn leaves the store's connection quiet through its own work before its next request: past it
    // the connection is changed for a new one. Well under any store's limit (the store peer's and VL_cont's: 60 s).
    static constexpr int kQuietMs = 20000;
    // A request that fails after this much quiet failed because the store ended the connection meanwhile.
    static constexpr qint64 kNamedQuietMs = 5000;

    struct Options {
        StoreLinkCalls calls;
        std::shared_ptr<SyncClock> clock;   // null: the real one
        int wake_ms = kWakeMs;
        QString cache_folder;               // empty: the data folder's cache
        qint64 max_signature = syncfiles::kMaxSignatureBytes;
        qint64 max_listing = kMaxListing;
        // Whether a local folder is a disk mounted there; null: its mount differs from its parent's. Asked on
        // the sync thread only, so a disk whose look hangs holds up no window.
        std::function<bool(const QString& folder)> mount_point;
        // How long a look at a disk before a turn may wait; 0: SyncDiskLooks::kBoundMs.
        int disk_look_ms = 0;
        // The monitors' inotify calls; null ones: the kernel's.
        StoreSyncMonitor::WatchCalls watch_calls;
        // How long a turn may leave the connection quiet before a request; 0: kQuietMs.
        int quiet_ms = 0;
    };

    // The own account (sent as "req_email"), the store's addresses joined by "|" and its peer id.
    StoreSyncClient(const std::string& account, const std::string& address_list, const std::string& peer_id,
                    Options options, QObject* parent = nullptr);
    // Stops the thread and waits for it.
    ~StoreSyncClient() override;

    // The client's folders become those of the map (folder key -> local path): new keys are added with a
    // monitor and make the next run due now, keys the map lacks are dropped with theirs.
    void set_sync_folders(const QMap<QString, QString>& folders);
    QMap<QString, QString> sync_folders() const;
    // The next run is due now and full; starts the thread the first time.
    void sync_now();
    // Monitors gone, no run starts any more, a running one ends at its next block; the client deletes itself
    // on its own thread once the sync thread has ended.
    bool stop();
    bool stopped() const { return stop_; }

    // One run, on the calling thread: 0 with no folder, 1 done, -1 when the store could not be reached or the
    // connection failed. Small runs cover the changed folders given (native paths).
    int startSyncWork(bool full, const QStringList& changed = {});
    QDateTime next_sync_time() const;
    QStringList pending_changes() const;
    // Wakes the sleeping thread so that it looks at the time now.
    void wake();

    static bool is_inside(const QString& folder, const QString& path);

    // The outcome of each folder's last turn, by folder key.
    QMap<QString, StoreSyncFolderResult> folder_results() const;

    // A folder's monitor is renewed (a new one made) when a mount at, inside or above it changed, its root came
    // back or was swapped, a disk it left out answered, or it has no inotify instance: the renewals asked so far,
    // and how many of them are done (a monitor made after them has ended its registration). Any thread may ask.
    struct Renewals {
        int asked = 0;
        int done = 0;
    };
    Renewals renewals(const QString& key) const;

signals:
    void monitorStop();
    void clientStopAndDelete();
    void signal_SyncStatusChanged(const QString& folder_key, int code, const QString& text);
    void signal_SyncFolderResult(const StoreSyncFolderResult& result);

public slots:
    void slot_directoryChanged(const QString& path);
    void slot_fileChanged(const QString& path);
    void slot_deleteClientSelf();
    void slot_StopSyncClient(const QString& path);

private:
    // A folder's turn reads and changes what the client keeps of the folder.
    friend class StoreSyncTurn;

    void thread_RunSync();
    bool due_now();
    int startTotalSync(StoreSyncLink& link);
    int start_small_sync(StoreSyncLink& link, const QStringList& changed);
    // One folder's turn on the run's connection, which is opened again first where a turn before broke it; a
    // folder no connection can be had for any more is not reached, and says so.
    void take_turn(StoreSyncLink& link, const QString& key, const QString& folder, const QString& sub);
    // The connection broke: the turns taken on it may lack their last stream, and it is closed.
    void link_broke(StoreSyncLink& link);
    // The end of a run's last connection: -1 when a turn's connection broke or the end did not go, else 1.
    int end_run(StoreSyncLink& link);
    // Ends a run: the results go out.
    int finish_run(int outcome, std::vector<StoreSyncFolderResult>& results);
    // The names a whole turn of sub (store form, empty for the whole folder) left out, with those the turns
    // that covered the rest of the folder left out: what the folder's row lists.
    QList<StoreSyncSkippedName> keep_left_out(const QString& key, const QString& sub,
                                              const QList<StoreSyncSkippedName>& named);
    void reload_monitors();
    // The places of a passage whose disks did not answer (store form); the disks are kept for the folder's
    // later looks.
    QSet<QString> note_silent(const QString& key, const QString& folder, const SyncFolderGate::Passage& passage);
    // Whether a local folder is a disk mounted there now.
    bool is_mount_point(const QString& folder) const;
    // The mount points of a sync folder at its last turn, kept in a file of the cache folder across the
    // program's runs (none when there is no file); under identities_lock_.
    SyncMountRecord& mounts_of(const QString& key);
    // Puts the record in the cache unless the file there holds it already (a file deleted or changed meanwhile
    // is written again). 0, or the errno of a record that could not be written: the disks of both records then
    // stay known here, and on_disk is what the file still holds.
    int keep_mounts(const QString& key, const SyncMountRecord& record, SyncMountRecord& on_disk);
    QString mounts_file(const QString& key) const;
    // Where a recorded mount point of folder is.
    static QString mount_path(const QString& folder, const QString& point);
    // On the sync thread, after the mount table changed: a folder with a mount at, inside or above it that came,
    // went or was mounted again is watched anew and looked at.
    void look_at_mounts();
    // On the client's thread: the kernel marked the mount table.
    void mount_table_changed();
    // After a wake-up's run: the folders a full store left out, or those of a run that failed, are tried
    // again at a later wake-up, the wait doubling up to the hourly run while they still cannot go.
    void schedule_retry(int result, bool full, const QStringList& changed);
    bool retry_due();
    // At each wake-up: a sync folder whose root went (or whose disk does not answer) is reported at once; one
    // that is back is watched anew and looked at.
    void look_at_roots();
    // At each wake-up: a folder whose monitor cannot watch it, or one of whose disks that did not answer at its
    // turn answered since, is looked at.
    void look_at_unseen_changes();
    // Whether the folder at the path (its device and inode) is another than the one its monitor watches.
    bool watched_elsewhere(const QString& key, quint64 device, quint64 inode);
    // Any thread: the folder's monitor is renewed on the client's thread.
    void ask_renewal(const QString& key);
    // On the client's thread.
    void renew_monitor(const QString& key);
    // Under monitors_lock_: a monitor of the folder whose registration starts now.
    StoreSyncMonitor* new_monitor(const QString& key, const QString& path);
    void note_change(const QString& folder);
    void set_next_sync(const QDateTime& when);
    void emit_sync_status(const QString& key, int code, const QString& text = QString());

    // The end of a run on the connection: what is still owed is read first.
    int send_over(StoreSyncTransfer& transfer);

    std::string account_;
    std::string address_list_;
    std::string peer_id_;
    StoreLinkCalls calls_;
    std::shared_ptr<SyncClock> clock_;
    int wake_ms_;
    QString cache_folder_;
    qint64 max_signature_;
    qint64 max_listing_;
    int quiet_ms_;
    SyncTimeComparer comparer_;

    // Folder key -> store path -> identity; the sync thread's, but tests run the client on theirs.
    std::mutex identities_lock_;
    std::map<QString, QHash<QString, SyncFileIdentity>> identities_;
    std::map<QString, QList<StoreSyncSkippedName>> left_out_; // by folder key, under identities_lock_
    // Also by folder key, under identities_lock_: the mount points recorded, whether the cache's record of them
    // was read, whether the last write of it failed, and whether each was mounted when last looked at; the files
    // with a twin differing only by case that went to the store; the folders whose store was found to fold case.
    std::map<QString, SyncMountRecord> mounts_;
    std::set<QString> mounts_loaded_;
    std::map<QString, QSet<QString>> case_sent_;
    std::set<QString> folds_case_;
    std::function<bool(const QString&)> mount_point_;
    StoreSyncMonitor::WatchCalls watch_calls_;
    // Shared with the monitors' registrations, which may end after the client.
    std::shared_ptr<SyncFolderGate> gate_;
    int mount_table_fd_ = -1;
    QSocketNotifier* mount_table_ = nullptr;
    std::atomic<bool> mounts_changed_{false};
    std::map<QString, QStringList> mounts_around_; // the sync thread's: each folder's mounts at the last look
    // The sync thread's: the folders the running run's full store left out; a small run's file with another name
    // (it widens the run to every folder); the folders waiting for a retry, when, and the wait before it.
    QStringList retry_now_;
    bool widen_ = false;
    QStringList retry_;
    QDateTime retry_at_;
    qint64 retry_wait_ms_ = 0;
    std::vector<StoreSyncFolderResult> run_results_; // the running run's
    std::map<QString, QString> roots_;                // the sync thread's: why each root was out of reach
    std::map<QString, int> cannot_watch_;             // the sync thread's: the monitors' refusals told in the log
    // By folder key, under identities_lock_: the disks that did not answer at its last turn.
    std::map<QString, QStringList> silent_;
    mutable std::mutex results_lock_;
    QMap<QString, StoreSyncFolderResult> results_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> force_full_{false};

    mutable std::mutex time_lock_;
    QDateTime next_sync_;

    mutable std::mutex folders_lock_;
    QMap<QString, QString> folders_;
    mutable std::mutex monitors_lock_;
    std::map<QString, StoreSyncMonitor*> monitors_;
    std::set<QString> renew_after_; // under monitors_lock_: renewals waiting for a registration's end
    std::map<QString, Renewals> renewals_; // under monitors_lock_
    mutable std::mutex change_lock_;
    QStringList changes_;

    std::mutex wake_lock_;
    std::condition_variable wake_cv_;
    std::mutex thread_lock_;
    std::thread thread_;
};
