/*
 * Reads the load-time record and changes it under a lock shared between processes. An update takes
 * a RecordLock, reads the record, hands it to the caller's change and, if that answers true,
 * writes it back before the lock goes. Reading alone takes no lock and sorts what it finds into
 * sound, missing or damaged, judging the minutes by the day fixed when the object was built. A
 * process-wide flag remembers that some change had to go without the lock.
 */
#include "LoadTimeFile.h"

#include "archive/ArchiveFiles.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(10);
constexpr long long kMinutesPerDay = 24 * 60;

// 0: every change so far was locked; 1: one went without the lock; 2: and that was told.
std::atomic<int> unlocked_changes{0};

// An exclusive flock on the lock file, released (with the file closed) when it goes.
class RecordLock {
public:
    enum State { Held, Unlocked, Busy, Failed };

    RecordLock(const std::string& path, int wait_ms, const LoadTimeFile::Seams& seams)
    {
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding
        // the lock on; O_NOFOLLOW refuses a symbolic link in the lock file's place.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0)
            return;
        // The steady clock keeps the bound right when the wall clock is set.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        bool told = false;
        for (;;) {
            const int locked = seams.flock ? seams.flock(fd_, LOCK_EX | LOCK_NB) : ::flock(fd_, LOCK_EX | LOCK_NB);
            if (locked == 0) {
                state_ = Held;
                return;
            }
            if (errno == EINTR)
                continue;
            // A file system that does not lock (NFS without its lock service, some FUSE ones): the record is
            // written as it was before there was a lock, rather than never. (ENOTSUP is EOPNOTSUPP here.)
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
                state_ = Unlocked;
                int none = 0;
                // Moves only 0 to 1, so a process that has already told (2) does not tell again.
                unlocked_changes.compare_exchange_strong(none, 1);
                return;
            }
            if (errno != EWOULDBLOCK)
                return;
            if (!told) {
                told = true;
                if (seams.lock_busy)
                    seams.lock_busy();
            }
            // Checked after a try, so a wait of 0 ms still makes one attempt.
            if (std::chrono::steady_clock::now() >= deadline) {
                state_ = Busy;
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

    State state() const { return state_; }

private:
    int fd_ = -1;
    State state_ = Failed;
};

bool parse_day(const std::string& text, boost::gregorian::date& day)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    // std::stoi would accept signs and leading blanks, so digits are checked first; the date
    // constructor then throws for days such as 30 February.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    try {
        day = boost::gregorian::date(static_cast<unsigned short>(std::stoi(text.substr(0, 4))),
                                     static_cast<unsigned short>(std::stoi(text.substr(5, 2))),
                                     static_cast<unsigned short>(std::stoi(text.substr(8, 2))));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The file's bytes, at most max + 1 of them (more than max: not the file asked for).
bool read_bounded(int fd, std::size_t max, std::string& bytes)
{
    // The one byte extra tells a file of exactly max bytes from a longer one: with max 4096, a
    // 5000-byte file stops at 4097 and is refused.
    bytes.assign(max + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return got <= max;
}

} // namespace

long long LoadTime::days_before(const std::string& today) const
{
    boost::gregorian::date day, now;
    return parse_day(date, day) && parse_day(today, now) && day < now ? (now - day).days() : 0;
}

long long LoadTime::minutes_allowed(const std::string& today) const
{
    // For a date two days before today, (2 + 1) * 1440 gives 4320 minutes; for today itself 1440,
    // so 24:00 passes and 24:01 does not.
    return (days_before(today) + 1) * kMinutesPerDay;
}

bool LoadTime::in_range(const std::string& today) const
{
    return hours >= 0 && minutes >= 0 && minutes < 60 && total_minutes() <= minutes_allowed(today);
}

LoadTimeFile::LoadTimeFile(std::string record_path, int lock_wait_ms, Seams seams, std::string today)
    : path_(std::move(record_path))
    , lock_wait_ms_(lock_wait_ms)
    , seams_(std::move(seams))
    , today_(today.empty() ? local_today() : std::move(today))
{
}

std::string LoadTimeFile::local_today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char text[16] = {};
    if (::localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0)
        return std::string();
    return text;
}

bool LoadTimeFile::tell_unlocked()
{
    int seen = 1;
    // The exchange from 1 to 2 is atomic, so of several threads asking at once one gets true.
    return unlocked_changes.compare_exchange_strong(seen, 2);
}

LoadTimeFile::Found LoadTimeFile::read(LoadTime& record) const
{
    // Reset first, so the caller holds a fresh record whenever the answer is not Sound.
    record = LoadTime();
    // Never waiting: a FIFO without a writer would hold a blocking open for ever.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Found::Missing : Found::Damaged;
    struct stat info {};
    std::string text;
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // a rename replaces it in between.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const bool whole = regular && read_bounded(fd, kMaxRecordBytes, text);
    ::close(fd);
    if (!whole)
        return Found::Damaged;
    LoadTime read;
    const bool sound = read_archive_text(text, [&](ArchiveIn& ar) {
        // The order of the fields must match the one update() writes.
        ar >> read.hours >> read.minutes >> read.date >> read.restart_flag;
    });
    if (!sound || !read.in_range(today_))
        return Found::Damaged;
    record = read;
    return Found::Sound;
}

LoadTimeFile::Result LoadTimeFile::update(const Change& change) const
{
    // Held until the function returns, also when change throws. A change that calls update() for
    // the same path would wait out the whole bound and get Busy, since flock treats the second
    // open as another holder.
    const RecordLock lock(lock_path(), lock_wait_ms_, seams_);
    if (lock.state() == RecordLock::Busy)
        return Result::Busy;
    if (lock.state() == RecordLock::Failed)
        return Result::Failed;
    LoadTime record;
    const Found found = read(record);
    // Answering true after Missing or Damaged puts a new record in place. The change must leave
    // hours and minutes in range, as they are not checked here and the next read would find the
    // record Damaged.
    if (!change(record, found))
        return Result::Unchanged;
    if (seams_.before_write)
        seams_.before_write();
    const bool written = write_archive_file(path_, [&](ArchiveOut& ar) {
        ar << record.hours << record.minutes << record.date << record.restart_flag;
    });
    return written ? Result::Written : Result::Failed;
}
