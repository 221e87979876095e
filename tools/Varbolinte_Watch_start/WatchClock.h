#pragma once
// The watch thread's time: the 5-second sleeps and today's date. Tests drive their own clock instead.

#include <QDate>
#include <condition_variable>
#include <mutex>

class WatchClock {
public:
    virtual ~WatchClock() = default;
    virtual QDate today() const { return QDate::currentDate(); }
    // Sleeps on the watch thread; false when stop() was called before or during the sleep.
    virtual bool sleep_ms(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return !stopped_changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
    }
    // Ends every sleep, now and later (the watchdog is going away).
    virtual void stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        stopped_changed_.notify_all();
    }

protected:
    std::mutex mutex_;
    std::condition_variable stopped_changed_;
    bool stopped_ = false;
};
