#pragma once
// loadtime.dk, the load-time record in the data folder: the online time the watchdog counts for one day and the
// restart flag the main program leaves before it closes itself. Both programs change it, and each change is one
// read-modify-write under one exclusive lock, so that neither writes back what it read over what the other
// wrote meanwhile (a restart asked while the watchdog saves its day is kept). The lock is taken on a file beside
// the record, which the rename that replaces the record leaves in place; it is waited for within a bound, so no
// quit hangs on it. The record's layout: "22 serialization::archive 10 <hours> <minutes> <date> <flag>".

#include <cstddef>
#include <functional>
#include <string>

struct LoadTime {
    int hours = 0;
    int minutes = 0;
    std::string date;      // "yyyy-MM-dd" of the day counted; empty in a new record
    int restart_flag = 0;  // 1: the main program closed itself to be started again

    long long total_minutes() const { return hours * 60LL + minutes; }
    // A run's minutes go under the date its record had when the run began, so a record of a day holds at most
    // the minutes from that day's start to the end of today ("yyyy-MM-dd"). A date that is not a day before
    // today (empty, not a date, or later) holds one day's.
    long long minutes_allowed(const std::string& today) const;
    // Hours and minutes (0 to 59) that the watchdog can have counted by today.
    bool in_range(const std::string& today) const;
    // How many days date lies before today; 0 when it is not a day before it.
    long long days_before(const std::string& today) const;
};

class LoadTimeFile {
public:
    // How long a change waits for the lock that another holds: a write with its flush takes seconds at worst.
    static constexpr int kLockWaitMs = 15000;
    // A sound record is under a hundred bytes; anything longer is not one.
    static constexpr std::size_t kMaxRecordBytes = 4096;

    enum class Found { Sound, Missing, Damaged };
    enum class Result {
        Written,
        Unchanged,  // the change wrote nothing
        Busy,       // the lock was not had within the bound; nothing read or written
        Failed,     // the lock file could not be opened or the record not written
    };
    // Gets the record as read (a fresh LoadTime when it is missing or damaged) and what was found; alters it and
    // answers whether it is written back.
    using Change = std::function<bool(LoadTime& record, Found found)>;

    // Points of a change that tests stand in at.
    struct Seams {
        std::function<void()> lock_busy;      // once, when the lock is found held by another
        std::function<void()> before_write;   // with the lock held, after the read, before the record is replaced
        std::function<int(int fd, int operation)> flock;  // in place of flock(2)
    };

    // today: "yyyy-MM-dd", the day against which the hours and minutes read are judged (the local date when
    // empty).
    explicit LoadTimeFile(std::string record_path, int lock_wait_ms = kLockWaitMs, Seams seams = {},
                          std::string today = std::string());

    Result update(const Change& change) const;
    // The record as it is on disk now, without the lock (a replaced record is never seen half-written). Only a
    // regular file (a link to one is followed) of at most kMaxRecordBytes, holding hours and minutes in range,
    // is sound; a FIFO or a device there is damaged, never waited on.
    Found read(LoadTime& record) const;

    // True once in a process, after its first change that went without the lock because the file system of the
    // data folder does not lock (a home on NFS without a lock service): the caller says so in its trace.
    static bool tell_unlocked();
    static constexpr const char* kUnlockedTrace = "数据目录所在的文件系统不支持文件锁，loadtime.dk不加锁读写";
    // The local date now, "yyyy-MM-dd".
    static std::string local_today();

    const std::string& path() const { return path_; }
    std::string lock_path() const { return path_ + ".lock"; }

private:
    std::string path_;
    int lock_wait_ms_;
    Seams seams_;
    std::string today_;
};
