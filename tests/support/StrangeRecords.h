#pragma once
// What may lie where a program expects a small record file of its own: a FIFO, and a file of the record's layout
// that is 100 MiB long.
//
// Code that opens the FIFO blocking waits for a writer for ever; past its bound FifoRescue plays that writer (opens
// the FIFO for writing and closes it again, as often as a reader waits), so such code reads an empty file and the
// test goes on to fail where it would otherwise hang.

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

// The load-time record's layout with a date of 100 MiB: a record no program writes.
inline bool write_record_of_100_mib(const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "22 serialization::archive 10 0 0 104857600 ";
    const std::string chunk(1 << 20, '7');
    for (int i = 0; i < 100; ++i)
        out << chunk;
    out << " 0\n";
    return out.good();
}

class FifoRescue {
public:
    FifoRescue(std::string fifo, std::chrono::milliseconds bound)
        : fifo_(std::move(fifo))
        , thread_([this, bound] { run(bound); })
    {
    }
    ~FifoRescue()
    {
        done();
        thread_.join();
    }
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

    // What was to finish within the bound has finished (or the test gives up on it).
    void done()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    // Whether a reader had to be let go.
    bool rescued() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return rescued_;
    }

private:
    void run(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, bound, [this] { return done_; }))
            return;
        do {
            // Opens only while a reader has it open: then that reader's open returns and it reads an end.
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                rescued_ = true;
            }
        } while (!changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; }));
    }

    std::string fifo_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool rescued_ = false;
    std::thread thread_;
};
