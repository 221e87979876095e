#pragma once
// The jobs the virtual printer's backend has taken, by the job-uuid the print service gives each job (a restart
// keeps it), so that a finished job restarted by an administrator of the service is not printed again in its
// owner's name. One uuid a line in a file of root's that nobody else may read or write, in the service's
// request folder beside the documents it keeps of finished jobs. The file is opened before the backend becomes
// the job's owner and never replaced: every run locks and rewrites the same file in place.

#include <cstddef>
#include <string>

class TakenJobs {
public:
    // kept: the newest uuids kept at least (the service keeps no more jobs than that to restart).
    explicit TakenJobs(std::size_t kept) : kept_(kept > 0 ? kept : 1) {}
    ~TakenJobs();
    TakenJobs(const TakenJobs&) = delete;
    TakenJobs& operator=(const TakenJobs&) = delete;

    // The record in folder (made when missing); false with error when the folder or the file is not the running
    // user's alone.
    bool open(const std::string& folder, std::string& error);
    // Whether uuid was taken; false with error when the record cannot be read.
    bool taken(const std::string& uuid, bool& was_taken, std::string& error);
    // Records uuid (after its job is complete); false when it could not be written.
    bool record(const std::string& uuid);

    // A uuid the record can hold: printable, without spaces, at most 100 characters.
    static bool is_clean_uuid(const std::string& uuid);

private:
    bool read_all(std::string& text);

    std::size_t kept_;
    int fd_ = -1;
};
