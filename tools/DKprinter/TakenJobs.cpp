#include "TakenJobs.h"

#include "FileBytes.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kRecordName = "duvrek.taken";
constexpr off_t kMaxRecordBytes = 32 << 20;

// Holds the record's lock while it lives.
class Locked {
public:
    explicit Locked(int fd) : fd_(fd)
    {
        while ((ok_ = ::flock(fd_, LOCK_EX) == 0) == false && errno == EINTR) {
        }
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

} // namespace

TakenJobs::~TakenJobs()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TakenJobs::is_clean_uuid(const std::string& uuid)
{
    if (uuid.empty() || uuid.size() > 100)
        return false;
    for (char c : uuid) {
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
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

bool TakenJobs::taken(const std::string& uuid, bool& was_taken, std::string& error)
{
    was_taken = false;
    Locked lock(fd_);
    std::string text;
    if (fd_ < 0 || !lock.ok() || !read_all(text)) {
        error = "the record of taken jobs cannot be read";
        return false;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == uuid) {
            was_taken = true;
            break;
        }
    }
    return true;
}

bool TakenJobs::record(const std::string& uuid)
{
    if (fd_ < 0 || !is_clean_uuid(uuid))
        return false;
    Locked lock(fd_);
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
        const std::string added = (!text.empty() && text.back() != '\n' ? "\n" : "") + uuid + "\n";
        return write_all_at(fd_, added.data(), added.size(), text.size()) && ::fdatasync(fd_) == 0;
    }
    std::string kept;
    for (std::size_t i = lines.size() + 1 - kept_; i < lines.size(); ++i)
        kept += lines[i] + "\n";
    kept += uuid + "\n";
    return write_all_at(fd_, kept.data(), kept.size(), 0) && ::ftruncate(fd_, static_cast<off_t>(kept.size())) == 0 && ::fdatasync(fd_) == 0;
}
