#pragma once
// What the print service's settings (its cupsd.conf) say that the backend relies on: whether the queues of the
// authenticated policy make the service prove who sends a job, and how many jobs the service keeps. Read from
// the parsed file as the service reads it, never by searching its text; anything not understood proves nothing.

#include <cstddef>
#include <string>

class CupsdSettings {
public:
    // The file's text. Proven only when the file has one <Policy authenticated> section and each of its limits
    // that covers Create-Job, Print-Job, Print-URI or Send-Document (its <Limit All> for an operation no limit
    // names) asks for an authentication other than None: "Default" is the file's DefaultAuthType (Basic when
    // absent), a limit without AuthType asks for none.
    static CupsdSettings parse(const std::string& text);
    // The settings of the service that runs the backend: <server_root>/cupsd.conf, a file of the running user's
    // (root's) in a folder of his that nobody else may write. Not proven when the file cannot be trusted or read,
    // or when it changed at or after job_created (seconds since the epoch, as the service counts): a job made
    // before a change of the settings was taken under settings that are gone.
    static CupsdSettings read(const std::string& server_root, long long job_created);

    bool jobs_proven() const { return why_not_.empty(); }
    // Why the policy does not prove a job's owner; empty when it does.
    const std::string& why_not() const { return why_not_; }
    // The service's MaxJobs: at most this many jobs, finished ones among them, are kept (0: no bound).
    std::size_t max_jobs() const { return max_jobs_; }

private:
    std::string why_not_;
    std::size_t max_jobs_ = 500;
};
