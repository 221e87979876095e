#pragma once
// The program's worker threads: each is started here and counted until it ends, so that a quit or a sign-out
// can wait for the ones still running before the records, the network manager or a window they use go away.
// A stopped owner starts nothing more until it is opened again.

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class ProgramWorkers {
public:
    explicit ProgramWorkers(std::string name);
    // Waits for what still runs.
    ~ProgramWorkers();
    ProgramWorkers(const ProgramWorkers&) = delete;
    ProgramWorkers& operator=(const ProgramWorkers&) = delete;

    // Any thread: runs the work on a thread of its own; false (and nothing runs) while stopped.
    bool start(std::function<void()> work);
    // Workers started and not yet ended.
    int running() const;
    // Whether new work is refused (a stop has begun or ended and no open followed).
    bool stopped() const;
    // Refuses new work and waits until every worker has ended. Not from one of its own workers.
    void stop();
    // Takes work again after a stop.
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
    int running_ = 0;
    bool stopped_ = false;
};
