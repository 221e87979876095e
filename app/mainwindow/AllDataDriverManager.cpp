/*
 * Keeps a running flag and an ordered list of the calls made, both under one mutex, and passes
 * each call to an optional observer. start() and stop() release the mutex before record(), which
 * locks it again: it is not recursive.
 */
#include "mainwindow/AllDataDriverManager.h"

AllDataDriverManager* AllDataDriverManager::instance()
{
    // A function-local static is made once even when threads ask at the same time.
    static AllDataDriverManager* const queue = new AllDataDriverManager;
    return queue;
}

void AllDataDriverManager::start()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag changes before the call is recorded, so an observer that asks running() already
        // sees true.
        running_ = true;
    }
    record("start");
}

void AllDataDriverManager::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    record("stop");
}

bool AllDataDriverManager::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void AllDataDriverManager::slot_data_refresh_request_from_ui(int code)
{
    record("request " + std::to_string(code));
}

std::vector<std::string> AllDataDriverManager::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void AllDataDriverManager::clear_calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void AllDataDriverManager::set_observer(std::function<void(const std::string&)> observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void AllDataDriverManager::record(const std::string& call)
{
    // Copied under the lock but called after its release, so the observer may use calls() or
    // set_observer() without deadlock.
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        observer = observer_;
    }
    if (observer)
        observer(call);
}

TraceLog* trace_log_instance()
{
    static TraceLog* const log = new TraceLog;
    return log;
}
