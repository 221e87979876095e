#pragma once
// Looks at a disk from a short-lived thread of its own, so that a disk that stops answering holds up only what
// waits for it, and that no longer than a bound. A look that has not returned in time goes on alone (the kernel
// may hold it until the disk answers), holding only state of its own; until it returns its disk counts as not
// answering and no other look of it is made, in the whole process: one waiting look per disk at most. A caller
// that finds another's look of the disk still within its bound waits for its end, then looks itself, with a
// whole bound of its own.

#include <QString>

#include <functional>
#include <memory>

class SyncDiskLooks {
public:
    static constexpr int kBoundMs = 10000; // a disk that spins up may take seconds

    explicit SyncDiskLooks(int bound_ms = kBoundMs);
    // Ends the waits for looks at once, now and later; the looks themselves go on alone.
    void cancel();

    // Runs look on a thread of its own and waits for it at most the bound: true when it returned in time. The disk
    // is any text naming it. look must hold only what it owns: it may run on after this object has gone.
    bool look(const QString& disk, std::function<void()> look);
    // Whether a look of the disk has not returned yet.
    static bool waiting(const QString& disk);
    // Looks that have not returned yet, of all disks.
    static int waiting_looks();

private:
    struct Look;
    struct Shared;
    static const std::shared_ptr<Shared>& shared();

    int bound_ms_;
    std::shared_ptr<bool> cancelled_; // under the shared lock
};
