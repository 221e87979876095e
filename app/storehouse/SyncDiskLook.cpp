#include "storehouse/SyncDiskLook.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

struct SyncDiskLooks::Look {
    bool done = false;
    bool late = false; // it did not return within a bound
};

struct SyncDiskLooks::Shared {
    std::mutex lock;
    std::condition_variable returned;
    std::map<QString, std::shared_ptr<Look>> running; // by disk, the look that has not returned
};

const std::shared_ptr<SyncDiskLooks::Shared>& SyncDiskLooks::shared()
{
    static const std::shared_ptr<Shared> one = std::make_shared<Shared>();
    return one;
}

SyncDiskLooks::SyncDiskLooks(int bound_ms)
    : bound_ms_(bound_ms > 0 ? bound_ms : kBoundMs)
    , cancelled_(std::make_shared<bool>(false))
{
}

void SyncDiskLooks::cancel()
{
    const std::shared_ptr<Shared>& s = shared();
    {
        std::lock_guard<std::mutex> hold(s->lock);
        *cancelled_ = true;
    }
    s->returned.notify_all();
}

bool SyncDiskLooks::look(const QString& disk, std::function<void()> look)
{
    const std::shared_ptr<Shared>& s = shared();
    // Waiting for another's look and one's own look each get a whole bound.
    const auto waited_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms_);
    std::unique_lock<std::mutex> lock(s->lock);
    for (;;) {
        if (*cancelled_)
            return false;
        const auto running = s->running.find(disk);
        if (running == s->running.end())
            break;
        // Another caller's look still within its bound: its end is waited for, then this one looks itself.
        const std::shared_ptr<Look> other = running->second;
        if (other->late)
            return false;
        if (!s->returned.wait_until(lock, waited_until, [&] { return *cancelled_ || other->done; })) {
            other->late = true;
            return false;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms_);
    auto mine = std::make_shared<Look>();
    s->running[disk] = mine;
    lock.unlock();
    auto run = [s, disk, mine, look = std::move(look)] {
        look();
        {
            std::lock_guard<std::mutex> hold(s->lock);
            mine->done = true;
            const auto it = s->running.find(disk);
            if (it != s->running.end() && it->second == mine)
                s->running.erase(it);
        }
        s->returned.notify_all();
    };
    try {
        // Never joined: the kernel may hold it in the disk for good.
        std::thread(run).detach();
    } catch (const std::system_error&) {
        // No thread to be had: looked at here, as before there were looks.
        run();
    }
    lock.lock();
    if (!s->returned.wait_until(lock, deadline, [&] { return *cancelled_ || mine->done; })) {
        // Not answering: no look of the disk is made or waited for until this one returns.
        mine->late = true;
        return false;
    }
    return mine->done;
}

bool SyncDiskLooks::waiting(const QString& disk)
{
    const std::shared_ptr<Shared>& s = shared();
    std::lock_guard<std::mutex> hold(s->lock);
    return s->running.count(disk) > 0;
}

int SyncDiskLooks::waiting_looks()
{
    const std::shared_ptr<Shared>& s = shared();
    std::lock_guard<std::mutex> hold(s->lock);
    return static_cast<int>(s->running.size());
}
