#pragma once
// Watches one sync folder for its sync client. The tree is registered on a thread of its own, so a large
// tree does not hold up the caller: every folder of the tree, and files only until 256 paths (folders
// included) were added in that registration.
//
// Given a gate, a registration enters the folder and each disk mounted inside it only once that disk answered
// its look: a disk that did not is left out by its place (nothing of it is asked for), the rest is watched. A disk
// the walk meets where the mount table it read listed none (mounted since the table was read) gets a look of its
// own first. The watches are in force as they are added. A registration that has got no answer from the disk for
// the gate's bound (no look answered, no entry listed, no watch added since its start or the last of them: it
// waits in a disk that does not answer) counts as not watching; it is the monitor's only one. One that goes on
// getting answers never does, however long its tree takes.
//
// Every look at the disk (listing, watching a path, the folder's identity) is the registration's; the
// monitor's thread only reads the kernel's change events and the watches the registration hands over, so a
// disk that stops answering holds up that registration alone, never the thread the monitor lives on (the
// window's). The watches are the monitor's own inotify ones for that reason: QFileSystemWatcher looks at each
// path on its own thread as it adds it.
//
// A write into a file changes no folder, so a folder's watch also reports a file of it that was written and
// closed, through the file-change signal.
//
// A folder bound at several places in the tree is one folder to the kernel, whose one watch reports under one
// of its paths: each change is reported under every path the folder is watched at.

#include "storehouse/SyncFolderGate.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

class StoreSyncMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int kFileCap = 256;
    // Deleting a monitor waits for its running registration at most this many times this long.
    static constexpr int kStopWaits = 3;
    static constexpr int kStopWaitMs = 200;

    // inotify_init1 and inotify_add_watch, as a test gives them; null ones are the kernel's.
    struct WatchCalls {
        std::function<int(int flags)> init;
        std::function<int(int fd, const char* path, uint32_t mask)> add;
    };

    // owner: the monitor's parent; its slot_directoryChanged(QString) and slot_fileChanged(QString), when it
    // has them, receive the changes.
    // gate: null, every disk is entered without a look.
    StoreSyncMonitor(QObject* owner, const QString& folder, WatchCalls calls = {},
                     std::shared_ptr<SyncFolderGate> gate = nullptr);
    // Cancels a running registration and waits for it within the bound above. One still running then (in a
    // disk that does not answer) ends by itself, handing nothing over.
    ~StoreSyncMonitor() override;

    // Starts a registration; refused (with a trace line) while one runs. Any thread may call it.
    void start_load_thread();
    bool loading() const { return loading_; }

    QStringList watched_directories() const;
    // Whether the folder this monitor first watched at its path is another than the one given (device and
    // inode): a folder moved away keeps its watches, so one put in its place is not watched. False before the
    // folder was first watched. Any thread may ask.
    bool watches_other_than(quint64 device, quint64 inode) const;
    QStringList watched_files() const;
    // Why the tree is not all watched: 0 when it is, else the errno of the kernel's refusal (no inotify instance,
    // or a watch refused for want of room); a change may then go unseen. Told by the last registration that
    // ended, or ETIMEDOUT while a registration has got no answer for the gate's bound. Any thread may ask.
    int cannot_watch() const;
    // The looks (SyncFolderGate's keys) that did not answer at the last registration: what it left out. Any
    // thread may ask.
    QStringList left_out_disks() const;
    // Whether the monitor got an inotify instance; one without never will, a new monitor may.
    bool has_instance() const;

    // Registration threads of all monitors that have not ended yet, those left by deleted monitors included.
    static int running_registrations();

signals:
    void directoryChanged(const QString& path);
    void fileChanged(const QString& path);
    // A registration ended and all its paths are watched.
    void loaded();

private slots:
    // On the monitor's thread: takes the watches the registration handed over.
    void drain_paths();

private:
    struct Shared;
    struct Handed;
    struct Walk;
    struct Watched {
        int watch = -1;
        bool directory = false;
    };

    // The registration, on its own thread: the only part that looks at the disk.
    static void load_tree(Shared& shared);
    // The folder, open as fd (a path descriptor) on the mount here and let in: its watch, then what it lists.
    static void add_tree(Shared& shared, Walk& walk, const QString& folder, int fd, const syncmounts::MountOf& here,
                         int& count);
    // Whether the walk may enter the folder open as fd (a path descriptor) found in a folder on the mount parent
    // (null: the root), and the mount it lies on. Asks nothing of a disk the table the walk went by listed there.
    static bool may_enter(Shared& shared, Walk& walk, const QString& folder, int fd, const syncmounts::MountOf* parent,
                          syncmounts::MountOf& here);
    // A watch the registration added, in force at once; the end of the registration.
    static void hand(Shared& shared, Handed handed);
    static void hand_over_end(Shared& shared);
    // On the monitor's thread: the watches handed over so far.
    void take_handed();
    void read_events();
    void watch(const QString& path, int wd, bool directory);
    void forget_path(const QString& path);
    void forget_watch(int wd);

    QString folder_;
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> loading_{false};
    std::atomic<bool> root_known_{false};
    std::atomic<quint64> root_device_{0};
    std::atomic<quint64> root_inode_{0};
    QSocketNotifier* notifier_ = nullptr;
    QHash<QString, Watched> watched_;
    // The paths each watch stands for: one folder bound at several places has one watch.
    std::map<int, QStringList> paths_of_;
    // Watches the kernel dropped while a registration ran: the registration may still hand them over.
    QSet<int> dropped_;
};
