#include "TakenJobs.h"

#include "FileBytes.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char* const kRecordName = "duvrek.taken";
constexpr off_t kMaxRecordBytes = 32 << 20;

// Holds the record's lock while it lives; gives up after limit (only root's backends take it, each briefly).
class Locked {
public:
    Locked(int fd, std::chrono::milliseconds limit) : fd_(fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!(ok_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0) && (errno == EWOULDBLOCK || errno == EINTR)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Locked()
    {
        if (ok_)
            ::flock(fd_, LOCK_UN);
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

std::string key_of(const TakenJobs::Job& job)
{
    return std::to_string(job.id) + " " + std::to_string(job.created);
}

} // namespace

TakenJobs::~TakenJobs()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TakenJobs::open(const std::string& folder, std::string& error)
{
    const uid_t self = ::geteuid();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (dir < 0 || ::fstat(dir, &info) != 0 || info.st_uid != self || (info.st_mode & 022) != 0) {
        if (dir >= 0)
            ::close(dir);
        error = "the print service's request folder " + folder + " is missing, not root's or open to others' writing";
        return false;
    }
    fd_ = ::openat(dir, kRecordName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != self
        || (info.st_mode & 077) != 0 || info.st_nlink != 1) {
        error = "the record of taken jobs " + folder + "/" + kRecordName + " cannot be opened or is not root's alone";
        return false;
    }
    return true;
}

bool TakenJobs::read_all(std::string& text)
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size > kMaxRecordBytes)
        return false;
    text.assign(static_cast<std::size_t>(info.st_size), '\0');
    return read_all_at(fd_, &text[0], text.size(), 0);
}

bool TakenJobs::taken(const Job& job, bool& was_taken, std::string& error)
{
    was_taken = false;
    if (fd_ < 0 || !is_known(job)) {
        error = "the record of taken jobs cannot be read";
        return false;
    }
    Locked lock(fd_, lock_limit_);
    std::string text;
    if (!lock.ok() || !read_all(text)) {
        error = lock.ok() ? "the record of taken jobs cannot be read" : "the record of taken jobs stayed locked";
        return false;
    }
    const std::string key = key_of(job);
    // An older record's line is a uuid, which holds no space: no uuid can pass for a job's id and time.
    const bool by_uuid = !job.uuid.empty() && job.uuid.find(' ') == std::string::npos;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == key || (by_uuid && line == job.uuid)) {
            was_taken = true;
            break;
        }
    }
    return true;
}

bool TakenJobs::record(const Job& job)
{
    if (fd_ < 0 || !is_known(job))
        return false;
    const std::string key = key_of(job);
    Locked lock(fd_, lock_limit_);
    std::string text;
    if (!lock.ok() || !read_all(text))
        return false;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Appended (after ending a line a run cut short); once twice the bound is there, the newest ones are written
    // over the file.
    if (lines.size() < 2 * kept_) {
        const std::string added = (!text.empty() && text.back() != '\n' ? "\n" : "") + key + "\n";
        return write_all_at(fd_, added.data(), added.size(), text.size()) && ::fdatasync(fd_) == 0;
    }
    std::string kept;
    for (std::size_t i = lines.size() + 1 - kept_; i < lines.size(); ++i)
        kept += lines[i] + "\n";
    kept += key + "\n";
    return write_all_at(fd_, kept.data(), kept.size(), 0) && ::ftruncate(fd_, static_cast<off_t>(kept.size())) == 0 && ::fdatasync(fd_) == 0;
}
