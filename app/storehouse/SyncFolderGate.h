#pragma once
// Whether a sync folder's root, and each disk mounted inside it, may be entered now. Every walk of a sync folder
// asks here first (a turn's scan, a monitor's registration, the look at its root): each disk is looked at from a
// short-lived thread of its own (SyncDiskLooks), and one that gives no answer within the bound is left out by
// its place, the rest of the folder still walked.
//
// A look is keyed by the disk it touches, so that a late look holds up only the folders it looked for. A folder
// whose path as written passed no link when it was last seen shares the key of its disk; its look walks the path
// from the top without following a link (each part lies on a disk the mount table names), and one that meets a
// link now ends there, and the folder is looked at under a key of its own. So is a folder whose path passed a
// link when last seen, or that was not seen yet: its look may follow a link into any disk. Finding the key reads
// only the mount table: a stat of a mount point would itself enter the disk mounted there.

#include "storehouse/SyncDiskLook.h"
#include "storehouse/SyncMountPoints.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>

namespace syncgate {

// Why the sync folder cannot be synchronised now; empty when it can. Enters the folder's disk.
QString root_problem(const QString& folder);
// Listed and its entries looked at: a folder without search rights lists names it cannot tell apart.
bool can_list(const QString& folder);

} // namespace syncgate

class SyncFolderGate {
public:
    // 0: SyncDiskLooks::kBoundMs.
    explicit SyncFolderGate(int bound_ms = 0);
    // Ends the waits for looks at once, now and later.
    void cancel();
    int bound_ms() const { return bound_ms_; }

    // What a look at a folder's root found.
    struct Root {
        bool answered = false;
        QString key;     // what the look was keyed by
        QString problem; // root_problem's, when answered
        QString real;    // empty when there is none
        bool seen = false;
        quint64 device = 0;
        quint64 inode = 0;
    };
    // answered, when given, is called after each look that answered (a registration's progress).
    Root look_at_root(const QString& folder, const syncmounts::MountTable& table,
                      const std::function<void()>& answered = {});

    // The root and every disk mounted inside the folder, outer ones first; what lies inside a disk that did not
    // answer is not reached.
    struct Passage {
        Root root;
        // The mount points left out, each as its place below the folder's path as written.
        QStringList silent_places;
        // The keys of the looks that did not answer (the root's among them when it did not).
        QStringList silent_disks;
    };
    Passage enter(const QString& folder, const syncmounts::MountTable& table,
                  const std::function<void()>& answered = {});
    // A disk that a walk after enter met where the table it went by listed none (mounted since), open as fd (a path
    // descriptor, which asks nothing of it): looked at through fd as enter looks at a disk, so that what answered
    // is what the walk enters. key: the look's, as enter names the disk. True when it answered.
    bool look_at_met(int fd, dev_t device, QString& key, const std::function<void()>& answered = {});

    // The folder's real path when a look at it last answered, whoever asked for it (a wake-up, a turn, a monitor's
    // registration): empty where its path passed a link or it was not there. False when none has answered yet.
    bool seen_real(const QString& folder, QString& real) const;

private:
    QString root_key(const QString& folder, const syncmounts::MountTable& table) const;
    static QString own_key(const QString& folder);

    const int bound_ms_;
    SyncDiskLooks looks_;
    mutable std::mutex lock_;
    // By folder (clean path): its real path when last seen (empty: none, or its path passed a link).
    std::map<QString, QString> real_;
};
