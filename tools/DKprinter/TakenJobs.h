#pragma once
// The jobs the virtual printer's backend has taken, so that a finished job that is restarted is not printed again
// in its owner's name. A job is known by what nobody may change: its job-id with its time-at-creation, written as
// one line "<job-id> <time-at-creation>". Older records hold a job-uuid a line (printable, no spaces); they keep
// protecting the jobs they name, matched by the job's uuid. The file is root's and nobody else may read or write
// it, in the service's request folder beside the documents it keeps of finished jobs; it is opened before the
// backend acts for the job's owner and never replaced: every run locks and rewrites the same file in place, and
// waits for the lock only a bounded time.

#include <chrono>
#include <cstddef>
#include <string>

class TakenJobs {
public:
    // A job as the print service names it.
    struct Job {
        long long id = 0;
        long long created = 0; // time-at-creation
        std::string uuid;      // matched against older records only; may be empty
    };

    // kept: the newest records kept at least. lock_limit: the longest wait for another run's lock.
    explicit TakenJobs(std::size_t kept, std::chrono::milliseconds lock_limit = std::chrono::seconds(20))
        : kept_(kept > 0 ? kept : 1), lock_limit_(lock_limit)
    {
    }
    ~TakenJobs();
    TakenJobs(const TakenJobs&) = delete;
    TakenJobs& operator=(const TakenJobs&) = delete;

    // The record in folder (made when missing); false with error when the folder or the file is not the running
    // user's alone.
    bool open(const std::string& folder, std::string& error);
    // Whether job was taken; false with error when the record cannot be read.
    bool taken(const Job& job, bool& was_taken, std::string& error);
    // Records job (after it is complete); false when it could not be written.
    bool record(const Job& job);

    // A job the record can hold: a positive id and time of making.
    static bool is_known(const Job& job) { return job.id > 0 && job.created > 0; }

private:
    bool read_all(std::string& text);

    std::size_t kept_;
    std::chrono::milliseconds lock_limit_;
    int fd_ = -1;
};
