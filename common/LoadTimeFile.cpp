#include "LoadTimeFile.h"

#include "archive/ArchiveFiles.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(10);

// An exclusive flock on the lock file, released (with the file closed) when it goes.
class RecordLock {
public:
    RecordLock(const std::string& path, int wait_ms, const std::function<void()>& on_busy)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        bool told = false;
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return;
            if (!told) {
                told = true;
                if (on_busy)
                    on_busy();
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                busy_ = true;
                return;
            }
            std::this_thread::sleep_for(kLockPoll);
        }
    }
    ~RecordLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    bool held() const { return held_; }
    bool busy() const { return busy_; }

private:
    int fd_ = -1;
    bool held_ = false;
    bool busy_ = false;
};

} // namespace

LoadTimeFile::LoadTimeFile(std::string record_path, int lock_wait_ms, Seams seams)
    : path_(std::move(record_path))
    , lock_wait_ms_(lock_wait_ms)
    , seams_(std::move(seams))
{
}

LoadTimeFile::Found LoadTimeFile::read(LoadTime& record) const
{
    record = LoadTime();
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0 && errno == ENOENT)
        return Found::Missing;
    LoadTime read;
    const bool sound = read_archive_file(path_, [&](ArchiveIn& ar) {
        ar >> read.hours >> read.minutes >> read.date >> read.restart_flag;
    });
    if (!sound)
        return Found::Damaged;
    record = read;
    return Found::Sound;
}

LoadTimeFile::Result LoadTimeFile::update(const Change& change) const
{
    const RecordLock lock(lock_path(), lock_wait_ms_, seams_.lock_busy);
    if (!lock.held())
        return lock.busy() ? Result::Busy : Result::Failed;
    LoadTime record;
    const Found found = read(record);
    if (!change(record, found))
        return Result::Unchanged;
    if (seams_.before_write)
        seams_.before_write();
    const bool written = write_archive_file(path_, [&](ArchiveOut& ar) {
        ar << record.hours << record.minutes << record.date << record.restart_flag;
    });
    return written ? Result::Written : Result::Failed;
}
