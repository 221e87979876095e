/*
 * Runs each piece of work on a thread of its own and keeps that thread listed until it is joined.
 * A body ends by marking its entry done and lowering the running count under the mutex; later
 * calls take done entries out under the lock and join them outside it. Stopping refuses new work
 * and raises the flag the round's workers share.
 */
#include "program/ProgramWorkers.h"

#include "qt/DebugStream.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

ProgramWorkers::ProgramWorkers(std::string name)
    : name_(std::move(name))
{
}

ProgramWorkers::~ProgramWorkers()
{
    stop();
}

void ProgramWorkers::reap_locked(std::list<Worker>& ended)
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            auto next = std::next(it);
            // The node itself moves to the other list, so the next position is taken beforehand;
            // afterwards `it` walks `ended`.
            ended.splice(ended.end(), workers_, it);
            it = next;
        } else {
            ++it;
        }
    }
}

bool ProgramWorkers::start(std::function<void()> work)
{
    std::list<Worker> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return false;
        reap_locked(ended);
        workers_.emplace_back();
        // List nodes keep their address while others come and go, so the body can write through
        // this pointer.
        Worker* worker = &workers_.back();
        ++running_;
        WorkerStop::Flag round = round_;
        worker->thread = std::thread([this, worker, round, work = std::move(work)]() mutable {
            WorkerStop::bind(round);
            try {
                work();
            } catch (...) {
                DebugStream(0) << QString::fromStdString(name_) << "worker ended by an exception";
            }
            // What the work captured is destroyed before the count falls: whoever then sees zero
            // may free what it referred to.
            work = nullptr;
            WorkerStop::bind(nullptr);
            // Even a body that ends at once waits here until start() lets go of the mutex, so its
            // thread handle is stored before the entry can be reaped.
            std::lock_guard<std::mutex> done_lock(mutex_);
            worker->done = true;
            --running_;
            changed_.notify_all();
        });
    }
    // Threads that ended before are joined outside the lock; their bodies have returned.
    for (Worker& w : ended)
        w.thread.join();
    return true;
}

int ProgramWorkers::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

bool ProgramWorkers::stopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

void ProgramWorkers::request_stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    round_->store(true);
}

bool ProgramWorkers::wait_for(std::chrono::milliseconds limit)
{
    std::list<Worker> ended;
    bool all = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        all = changed_.wait_for(lock, limit, [this] { return running_ == 0; });
        reap_locked(ended);
    }
    for (Worker& w : ended)
        w.thread.join();
    return all;
}

void ProgramWorkers::stop()
{
    stop(Clock::now() + kTeardownLimit);
}

void ProgramWorkers::stop(Clock::time_point until)
{
    std::list<Worker> all;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_ = true;
        round_->store(true);
        if (!changed_.wait_until(lock, until, [this] { return running_ == 0; })) {
            const std::string line = name_ + ": " + std::to_string(running_)
                                     + " worker(s) still run at the teardown's limit; the process ends";
            DebugStream(0) << QString::fromStdString(line);
            std::fprintf(stderr, "%s\n", line.c_str());
            std::abort();
        }
        all.swap(workers_);
    }
    for (Worker& w : all)
        if (w.thread.joinable())
            w.thread.join();
}

void ProgramWorkers::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A raised flag is replaced, not lowered: old workers hold the former one and still count, so
    // two of them and one new make running() 3.
    if (round_->load())
        round_ = std::make_shared<std::atomic<bool>>(false);
    stopped_ = false;
}
