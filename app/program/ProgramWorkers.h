#pragma once
// The program's worker threads: each is started here and counted until it ends. A sign-out or a quit asks
// the running ones to stop (they check between their calls, WorkerStop) and waits for them off the GUI thread,
// up to a deadline; the owner starts nothing more until it is opened again, and a worker left inside a call at
// the deadline keeps the stop flag of its round, so what it would still hand over is dropped.

#include "core/WorkerStop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class ProgramWorkers {
public:
    using Clock = std::chrono::steady_clock;
    // How long a teardown waits for its workers: longer than any call a worker makes may take. A worker still
    // running then is stuck, and what it uses cannot be freed under it: the process ends there.
    static constexpr std::chrono::seconds kTeardownLimit{60};

    explicit ProgramWorkers(std::string name);
    // stop().
    ~ProgramWorkers();
    ProgramWorkers(const ProgramWorkers&) = delete;
    ProgramWorkers& operator=(const ProgramWorkers&) = delete;

    // Any thread: runs the work on a thread of its own; false (and nothing runs) while stopped.
    bool start(std::function<void()> work);
    // Workers started and not yet ended.
    int running() const;
    // Whether new work is refused (a stop has begun or ended and no open followed).
    bool stopped() const;
    // Refuses new work and sets the stop flag of the running workers' round; returns at once.
    void request_stop();
    // Waits until every worker has ended or the time is up; true when none runs. Any thread but its workers.
    bool wait_for(std::chrono::milliseconds limit);
    // request_stop, then waits until every worker has ended; one still running at `until` (by default
    // kTeardownLimit from now) ends the process, as a thread that is never joined does. For a teardown, which
    // frees what the workers use; not from one of its own workers.
    void stop();
    void stop(Clock::time_point until);
    // Takes work again after a stop, in a new round: workers still running from the old one keep its flag.
    void open();

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    void reap_locked(std::list<Worker>& ended);

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Worker> workers_;
    std::shared_ptr<std::atomic<bool>> round_ = std::make_shared<std::atomic<bool>>(false);
    int running_ = 0;
    bool stopped_ = false;
};
