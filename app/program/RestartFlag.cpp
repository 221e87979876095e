/*
 * Runs the flag writes one after another on a single worker thread. clear() and request_restart()
 * queue jobs through post(), run() takes them in order, and write_restart() repeats its attempt
 * until it has an outcome, which a queued call brings back to the object's thread. mutex_ guards
 * the queue and the stop and cancel state, while pending_ needs no lock because only the object's
 * thread touches it.
 */
#include "program/RestartFlag.h"

#include "core/DataFolder.h"
#include "core/network/ManageNetObj.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>

RestartFlag::RestartFlag(std::function<QString()> record_path, Limits limits, QObject* parent,
                         LoadTimeFile::Seams seams)
    : QObject(parent)
    , record_path_(std::move(record_path))
    , limits_(limits)
    , seams_(std::move(seams))
{
}

RestartFlag::~RestartFlag()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        cancelled_ = true;
        end_by_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.lock_wait_ms);
        // Wakes both waits on the worker: the one for a job in run() and the one between two
        // attempts in write_restart().
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void RestartFlag::clear()
{
    // Called here on the caller's thread, but in write_restart() on the worker, so the function
    // given must work from both.
    const QString path = record_path_();
    post([this, path] { ManageNetObj::write_restart_flag(path, false, {}, lock_wait_ms(), seams_); });
}

int RestartFlag::lock_wait_ms()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_)
        return limits_.lock_wait_ms;
    // The program's end waits for the writes queued before it one bound in all, not one bound each.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_by_ - std::chrono::steady_clock::now());
    // With a limit of 1000 ms, a write that begins 300 ms after the end began gets 700 ms; after
    // 1200 ms the remainder of -200 becomes 0.
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), limits_.lock_wait_ms)));
}

bool RestartFlag::request_restart()
{
    if (pending_)
        return false;
    pending_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An earlier cancel() would otherwise end this new request at once.
        cancelled_ = false;
    }
    QPointer<RestartFlag> self(this);
    post([this, self] {
        const int outcome = write_restart();
        // Delivered only to a live object; the destructor joins this thread, so this is still valid here.
        QMetaObject::invokeMethod(this, [self, outcome] {
            if (!self)
                return;
            // Cleared before the signal, so that a receiver can ask for the next restart from its
            // slot.
            self->pending_ = false;
            emit self->restart_ended(outcome);
        }, Qt::QueuedConnection);
    });
    return true;
}

void RestartFlag::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

void RestartFlag::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    // The first job starts the thread, which stays joinable until the destructor, so there is
    // never a second one.
    if (!thread_.joinable())
        thread_ = std::thread(&RestartFlag::run, this);
    changed_.notify_all();
}

void RestartFlag::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // An empty queue here means stopping_: jobs queued before the end are still run first.
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // The jobs lock mutex_ themselves, which would deadlock if it were still held.
        lock.unlock();
        job();
        lock.lock();
    }
}

int RestartFlag::write_restart()
{
    const QString path = record_path_();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.record_wait_ms);
    const auto still_wanted = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return !cancelled_;
    };
    if (!still_wanted())
        return Cancelled;
    bool told = false;
    for (;;) {
        switch (ManageNetObj::write_restart_flag(path, true, still_wanted, lock_wait_ms(), seams_)) {
        case ManageNetObj::FlagWrite::Written: return Written;
        case ManageNetObj::FlagWrite::Cancelled: return Cancelled;
        // A damaged record is no record: the watchdog replaces it at its next start.
        case ManageNetObj::FlagWrite::NoRecord:
        case ManageNetObj::FlagWrite::Damaged: break;
        case ManageNetObj::FlagWrite::Busy:
        case ManageNetObj::FlagWrite::Failed: return Failed;
        }
        // Checked after an attempt, so even a bound of 0 tries the record once.
        if (std::chrono::steady_clock::now() >= deadline)
            return NoRecord;
        if (!told) {
            told = true;
            console_trace(QStringLiteral("重启：等待看门狗建立loadtime.dk"));
            QPointer<RestartFlag> self(this);
            QMetaObject::invokeMethod(this, [self] {
                if (self)
                    emit self->waiting_for_record();
            }, Qt::QueuedConnection);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The last wait is cut to the deadline: with 40 ms left and a poll of 100 ms it lasts 40
        // ms, and one more attempt follows.
        const auto next = std::min(deadline, std::chrono::steady_clock::now()
                                                 + std::chrono::milliseconds(limits_.record_poll_ms));
        if (changed_.wait_until(lock, next, [this] { return cancelled_; }))
            return Cancelled;
    }
}
