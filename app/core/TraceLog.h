#pragma once
// The process-wide trace log: the places that trace hand their texts to it, and it keeps none of them.

#include <mutex>
#include <string>

class TraceLog {
public:
    void write(const std::string&) { std::lock_guard<std::mutex> lock(mutex_); }

private:
    std::mutex mutex_;
};

// Made on first use from any thread; never destroyed.
TraceLog* trace_log_instance();
