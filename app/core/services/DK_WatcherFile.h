#pragma once
// A file received from a friend and opened locally: the job it came by, its transfer-list key and the local
// copy, which the main window removes a few seconds after it is done with it.

#include "VL_File_Transfer_Data.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <string>

class DK_WatcherFile : public QObject {
    Q_OBJECT
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;
    static constexpr std::chrono::milliseconds kRemovalDelay{5000};

    DK_WatcherFile();

    void set_job(VL_File_Transfer_Data job) { job_ = std::move(job); }
    VL_File_Transfer_Data job() const { return job_; }
    void set_key(std::string key) { key_ = std::move(key); }
    std::string key() const { return key_; }
    // 8-bit path in the program's code page.
    void set_local_path(std::string path) { local_path_ = std::move(path); }
    std::string local_path() const { return local_path_; }

    // Removes the local copy on a detached thread after the delay; the record may go at once. A copy that
    // is gone or cannot be removed is left as it is.
    void remove_file_later() const;

    // The wait before the removal; tests put a controllable one in place of the real sleep.
    void set_sleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

private:
    VL_File_Transfer_Data job_;
    std::string key_;
    std::string local_path_;
    Sleeper sleeper_;
};
