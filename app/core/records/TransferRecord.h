#pragma once
// One entry of the transfer list and its history, kept in translist.dk. Records of the extended layout also
// carry the auto-sync flag and the sync time; the extended flag itself is not archived, so the list reader
// decides from the file's writer version which layout it reads. A plain value: copied between threads.

#include "VL_File_Transfer_Data.h"

#include <boost/serialization/string.hpp>
#include <cstdint>
#include <string>

class SYSTEM_DK;

class TransferRecord {
public:
    enum State { Running = 0, Interrupted = 1, Done = 2, Deleted = 3 };

    explicit TransferRecord(bool extended = true);
    TransferRecord(const TransferRecord&) = default;
    TransferRecord& operator=(const TransferRecord&) = default;
    TransferRecord& assign(const TransferRecord& other) { return *this = other; }

    int state() const { return state_; }
    void set_state(int state) { state_ = state; }
    int percent() const { return percent_; }
    void set_percent(int percent) { percent_ = percent; }
    int64_t bytes_done() const { return bytes_done_; }
    void set_bytes_done(int64_t bytes) { bytes_done_ = bytes; }
    std::string time_text() const { return time_text_; }
    void set_time_text(std::string text) { time_text_ = std::move(text); }
    std::string speed_text() const { return speed_text_; }
    void set_speed_text(std::string text) { speed_text_ = std::move(text); }
    std::string key() const { return key_; }
    void set_key(std::string key) { key_ = std::move(key); }
    VL_File_Transfer_Data get_transfer_data() const { return transfer_data_; }
    void set_transfer_data(const VL_File_Transfer_Data& data) { transfer_data_ = data; }
    int auto_sync() const { return auto_sync_; }
    void set_auto_sync(int value) { auto_sync_ = value; }
    unsigned sync_time() const { return sync_time_; }
    void set_sync_time(unsigned seconds) { sync_time_ = seconds; }
    bool extended() const { return extended_; }
    void set_extended(bool on) { extended_ = on; }

    // The file name the transfer pages show: the last path piece of the job's source or destination text
    // by kind; for files sent back to their owner, without the "-_-" prefix the library gives them.
    std::string display_name() const;
    // The job's third text (for received kinds the local folder holding the file); a placeholder for
    // kinds no page knows.
    std::string local_path() const;

    // Finished now: the local time as the time text, state done.
    void mark_done();
    // Closes the transfer's connection on a worker (never waits), then state interrupted.
    void mark_interrupted();
    void mark_interrupted(const SYSTEM_DK& facade);
    void mark_deleted() { state_ = Deleted; }
    // Ended for good, with the reason (8-bit text) where the speed shows: kept as an interrupted record, so
    // that the list file keeps its values, but never resumed and never counted as a running transfer.
    void mark_ended(const std::string& reason);
    bool ended() const;
    // Ended because the peer refused it: said when it happened, nothing to resume, so not kept over a restart.
    bool refused() const;
    static std::string source_changed_text(); // "源文件已改变，请重新下载"
    static std::string refused_text();        // "您没有权限访问该目录"
    static std::string disk_full_text();      // "磁盘空间不足"

    // Starts the library's resume of this transfer on a worker; the caller sets state and text beforehand.
    void resume() const;
    void resume(const SYSTEM_DK& facade) const;

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & state_ & percent_ & bytes_done_ & time_text_ & speed_text_ & key_ & transfer_data_;
        if (extended_)
            ar & auto_sync_ & sync_time_;
    }

private:
    int state_ = Running;
    int percent_ = 0;
    int64_t bytes_done_ = 0;
    std::string time_text_;
    std::string speed_text_;
    std::string key_;
    VL_File_Transfer_Data transfer_data_;
    int auto_sync_ = 0;
    unsigned sync_time_ = 0;
    bool extended_ = true;
};
