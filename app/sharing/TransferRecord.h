#pragma once
// One entry of the transfer list and its history, kept in translist.dk. Records of the extended layout (the
// tail flag) also carry a trailing int and unsigned int; the flag itself is not archived, so the list reader
// decides from the file's version which layout it reads.

#include "VL_File_Transfer_Data.h"

#include <boost/serialization/string.hpp>
#include <cstdint>
#include <string>

class TransferRecord {
public:
    enum State { Running = 0, Interrupted = 1, Done = 2, Deleted = 3 };

    explicit TransferRecord(bool tail_flag = true);
    TransferRecord(const TransferRecord&) = default;
    TransferRecord& operator=(const TransferRecord&) = default;
    TransferRecord& assign(const TransferRecord& other) { return *this = other; }

    int state() const { return state_; }
    void set_state(int state) { state_ = state; }
    int percent() const { return percent_; }
    void set_percent(int percent) { percent_ = percent; }
    int64_t bytes_done() const { return bytes_done_; }
    void set_done_bytes(int64_t bytes) { bytes_done_ = bytes; }
    std::string time_text() const { return time_text_; }
    void set_time_text(std::string text) { time_text_ = std::move(text); }
    std::string speed_text() const { return speed_text_; }
    void set_speed_text(std::string text) { speed_text_ = std::move(text); }
    std::string key() const { return key_; }
    void set_key(std::string key) { key_ = std::move(key); }
    VL_File_Transfer_Data get_transfer_data() const { return transfer_data_; }
    void set_transfer_data(const VL_File_Transfer_Data& data) { transfer_data_ = data; }
    bool tail_flag() const { return tail_flag_; }
    void set_tail_flag(bool on) { tail_flag_ = on; }
    int trailing_value() const { return trailing_value_; }
    void set_trailing_value(int value) { trailing_value_ = value; }
    unsigned trailing_unsigned() const { return trailing_unsigned_; }
    void set_trailing_unsigned(unsigned value) { trailing_unsigned_ = value; }

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & state_ & percent_ & bytes_done_ & time_text_ & speed_text_ & key_ & transfer_data_;
        if (tail_flag_)
            ar & trailing_value_ & trailing_unsigned_;
    }

private:
    int state_ = Running;
    int percent_ = 0;
    int64_t bytes_done_ = 0;
    std::string time_text_;
    std::string speed_text_;
    std::string key_;
    VL_File_Transfer_Data transfer_data_;
    int trailing_value_ = 0;
    unsigned trailing_unsigned_ = 0;
    bool tail_flag_ = true;
};
