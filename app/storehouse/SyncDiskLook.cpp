#include "storehouse/SyncDiskLook.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

struct SyncDiskLooks::Shared {
    std::mutex lock;
    std::condition_variable returned;
    std::set<QString> waiting; // disks whose look has not returned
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
    std::unique_lock<std::mutex> lock(s->lock);
    if (*cancelled_ || !s->waiting.insert(disk).second)
        return false;
    lock.unlock();
    auto run = [s, disk, look = std::move(look)] {
        look();
        {
            std::lock_guard<std::mutex> hold(s->lock);
            s->waiting.erase(disk);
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
    s->returned.wait_for(lock, std::chrono::milliseconds(bound_ms_),
                         [&] { return *cancelled_ || s->waiting.count(disk) == 0; });
    return s->waiting.count(disk) == 0;
}

bool SyncDiskLooks::waiting(const QString& disk)
{
    const std::shared_ptr<Shared>& s = shared();
    std::lock_guard<std::mutex> hold(s->lock);
    return s->waiting.count(disk) > 0;
}

int SyncDiskLooks::waiting_looks()
{
    const std::shared_ptr<Shared>& s = shared();
    std::lock_guard<std::mutex> hold(s->lock);
    return static_cast<int>(s->waiting.size());
}
