#pragma once
// The 1025-byte blocks that open a job and carry the resume exchange, each the text of one archive.

#include "VL_File_Transfer_Data.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace transfer {

constexpr std::size_t kMessageBlockSize = 1025;
constexpr int kNewJobType = 3000;
constexpr int kResumeJobType = 4000;

struct ResumePoint {
    std::int32_t fileNo = -1;
    std::int32_t pieceCount = -1;
    std::int64_t total = 0;
};

// {"duvrek", type}: the message type of a new (3000) or resumed (4000) job.
std::string type_block_text(int type);
// {"duvrek", record, key}. Empty when the text would not fit a block (1024 bytes).
std::string job_record_text(const VL_File_Transfer_Data& record, const std::string& key);
// The opening block as the answering side reads it. False when it is not such a block.
bool parse_job_record(const std::string& text, VL_File_Transfer_Data& record, std::string& key);

std::string go_ahead_text();
std::string receiver_answer_text(bool loaded, const ResumePoint& point);
std::string resume_point_text(const ResumePoint& point);

enum class MessageRead { Ok, NotOurs, Refused };
// Each reads a block of the exchange: NotOurs when it does not start with "duvrek" or cannot be read,
// Refused when its flag is false.
MessageRead parse_go_ahead(const std::string& text);
MessageRead parse_receiver_answer(const std::string& text, ResumePoint& point);
MessageRead parse_resume_point(const std::string& text, ResumePoint& point);

// A zero-filled block holding text (at most 1024 bytes) and its NUL.
void fill_message_block(const std::string& text, char* block);
// The text of a received block, up to its first NUL.
std::string message_block_text(const char* block);

} // namespace transfer
