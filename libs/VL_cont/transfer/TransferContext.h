#pragma once
// What every job of one library instance shares: the application folder, the four reports, the way to
// open a connection to a peer, the pauses of a job, and the count of job threads still running.

#include "BlockChannel.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The status of a job's finished report. Only kJobDone is a success; a job that failed with kJobFailed or
// kJobDiskFull keeps its resume record, the others cannot be resumed.
enum TransferJobStatus : int {
    kJobFailed = 0,
    kJobDone = 1,
    kJobSourceChanged = 2, // the file being sent changed since it was started: download it again
    kJobDiskFull = 3,      // the receiver's disk is full
    kJobRefused = 4,       // the peer closed the connection before sending anything: it refused the job
};

struct TransferReports {
    // status, job type, text 5, text 6, display name, key, extra number
    std::function<void(int, int, std::string, std::string, std::string, std::string, int)> finished;
    std::function<void(std::string)> fileReceived;
    // key, total, speed text, percent
    std::function<void(std::string, std::int64_t, std::string, int)> progress;
    std::function<void(std::string, int)> error;
};

// Opens a connection to a peer: (IP list, peer id, the message-type text of the job); null on failure.
using TransferConnector =
    std::function<std::shared_ptr<BlockChannel>(const std::string&, const std::string&, const std::string&)>;

struct TransferSettings {
    std::string appPath;
    TransferReports reports;
    TransferConnector connector;
    // The pauses of a job (700 ms before it ends); tests pass one that returns at once.
    std::function<void(int)> pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // Time limit of every send and receive of a job.
    int ioTimeoutMs = 60000;
    // How long a receiver that has everything waits for its sender to close (a sender closes once its last
    // bytes are acknowledged).
    int peerCloseWaitMs = 3000;
    int progressIntervalMs = 500;
};

// Threads started by an engine, so that a caller can wait until every one has ended.
class ThreadCount {
public:
    void add();
    void remove();
    // True when no thread runs any more before the time limit.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    std::mutex lock_;
    std::condition_variable idle_;
    int count_ = 0;
};

struct TransferContext {
    std::shared_ptr<const TransferSettings> settings;
    std::shared_ptr<ThreadCount> threads;
    // Held while a path is converted and a file opened, created or deleted, so one thread at a time does it.
    std::shared_ptr<std::mutex> fileLock;
    // Of one job: called once it has ended, before its last report, so that its engine lets go of it. May be
    // called more than once.
    std::function<void()> ended = nullptr;
};

// Holds the path-and-file lock while a path is converted and its file opened, created or deleted; says so on
// standard output, as the traces of the transfer code always have.
class PathFileLock {
public:
    explicit PathFileLock(std::mutex& lock);
    ~PathFileLock();
    PathFileLock(const PathFileLock&) = delete;
    PathFileLock& operator=(const PathFileLock&) = delete;

private:
    std::mutex& lock_;
};

// Starts body on a detached thread counted in threads. False when the thread cannot be started.
bool start_counted_thread(const std::shared_ptr<ThreadCount>& threads, std::function<void()> body);
