#pragma once
// The restart flag in the load-time record, written off the GUI thread in the order asked: the start's 0, then a
// restart's 1. The watchdog makes the record, never the program; a restart asked before it did (or while the
// record is damaged, which the watchdog replaces) waits for it within a bound. The restart's outcome comes back
// on this object's thread.

#include "LoadTimeFile.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class RestartFlag : public QObject {
    Q_OBJECT
public:
    enum Outcome {
        Written,   // flag 1 is in the record: the watchdog starts the program again once it has gone
        NoRecord,  // the watchdog made no record within the bound
        Failed,    // the record is damaged, or its lock or its write failed
        Cancelled, // cancel() came first
    };
    struct Limits {
        // A watchdog starts within a second or two; a starved machine may take a minute for it.
        int record_wait_ms = 120000;
        int record_poll_ms = 100;
        int lock_wait_ms = LoadTimeFile::kLockWaitMs;
    };

    RestartFlag(std::function<QString()> record_path, Limits limits, QObject* parent = nullptr,
                LoadTimeFile::Seams seams = {});
    // A waiting restart is cancelled; the writes under way or queued end first, all within one lock's bound.
    ~RestartFlag() override;

    // The start's 0; nothing when there is no record yet.
    void clear();
    // The restart's 1; restart_ended follows. False (and nothing asked) while one is under way.
    bool request_restart();
    // A quit came first: a restart not yet written is not written.
    void cancel();
    bool restart_pending() const { return pending_; }

signals:
    // The restart found no record yet and waits for the watchdog's.
    void waiting_for_record();
    void restart_ended(int outcome);

private:
    void post(std::function<void()> job);
    void run();
    int write_restart();
    // How long the next write may wait for the lock: its bound, or what is left of it once the end has begun.
    int lock_wait_ms();

    std::function<QString()> record_path_;
    Limits limits_;
    LoadTimeFile::Seams seams_;
    bool pending_ = false;  // this object's thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool cancelled_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point end_by_;  // set with stopping_
    std::thread thread_;
};
