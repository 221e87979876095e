/*
 * Builds and parses the short archive texts that open a job and settle where it resumes, each
 * starting with the same magic text. A builder's text goes into a block through
 * fill_message_block; the receiving side takes it out with message_block_text and hands it to the
 * parser it expects. Apart from the magic, no field tells one kind of message from another, so
 * both sides must keep to the same order. The parsers read into locals and set the caller's
 * record, key or resume point only on success.
 */
#include "TransferMessages.h"

#include "archive/ArchiveIn.h"
#include "archive/ArchiveOut.h"
#include "archive/ArchiveFiles.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <sstream>

namespace transfer {

namespace {
const std::string kMagic = "duvrek";

// The text of an archive while it is still open: no closing line break, as a block carries it.
std::string open_archive_text(const std::function<void(ArchiveOut&)>& fill)
{
    std::ostringstream stream;
    ArchiveOut archive(stream);
    fill(archive);
    return stream.str();
}

bool fits(const std::string& text)
{
    // Strictly less, to leave a byte for the NUL: 1024 bytes fit, 1025 do not.
    return text.size() < kMessageBlockSize;
}
} // namespace

std::string type_block_text(int type)
{
    return open_archive_text([&](ArchiveOut& ar) { ar << kMagic << type; });
}

std::string job_record_text(const VL_File_Transfer_Data& record, const std::string& key)
{
    const std::string text = open_archive_text([&](ArchiveOut& ar) { ar << kMagic << record << key; });
    // Empty rather than cut short, because fill_message_block truncates without telling and the
    // peer would get a broken record.
    return fits(text) ? text : std::string();
}

bool parse_job_record(const std::string& text, VL_File_Transfer_Data& record, std::string& key)
{
    std::string magic;
    VL_File_Transfer_Data read;
    std::string read_key;
    if (!read_archive_text(text, [&](ArchiveIn& ar) { ar >> magic >> read >> read_key; }) || magic != kMagic)
        return false;
    record = read;
    key = read_key;
    return true;
}

std::string go_ahead_text()
{
    return open_archive_text([&](ArchiveOut& ar) { ar << kMagic << true; });
}

std::string receiver_answer_text(bool loaded, const ResumePoint& point)
{
    // std::int64_t may be long or long long depending on the platform; the copy makes the builder
    // and the parser stream the same type.
    const long long total = point.total;
    return open_archive_text(
        [&](ArchiveOut& ar) { ar << kMagic << loaded << point.fileNo << point.pieceCount << total; });
}

std::string resume_point_text(const ResumePoint& point)
{
    const long long total = point.total;
    // Carries no flag before the numbers, unlike the receiver's answer, so the two texts need
    // different parsers.
    return open_archive_text([&](ArchiveOut& ar) { ar << kMagic << point.fileNo << point.pieceCount << total; });
}

MessageRead parse_go_ahead(const std::string& text)
{
    std::string magic;
    bool go = false;
    if (!read_archive_text(text, [&](ArchiveIn& ar) { ar >> magic >> go; }) || magic != kMagic)
        return MessageRead::NotOurs;
    return go ? MessageRead::Ok : MessageRead::Refused;
}

MessageRead parse_receiver_answer(const std::string& text, ResumePoint& point)
{
    // The flag comes first: a refusal may carry nothing readable after it.
    std::string magic;
    bool loaded = false;
    ResumePoint read;
    long long total = 0;
    const bool whole = read_archive_text(text, [&](ArchiveIn& ar) {
        ar >> magic >> loaded;
        if (loaded)
            ar >> read.fileNo >> read.pieceCount >> total;
    });
    // The order of these three tests matters. Magic, false and then garbage is Refused, as the
    // numbers are never read; magic, true and a file number alone is NotOurs, because whole is
    // false.
    if (magic != kMagic)
        return MessageRead::NotOurs;
    if (!loaded)
        return MessageRead::Refused;
    if (!whole)
        return MessageRead::NotOurs;
    read.total = total;
    point = read;
    return MessageRead::Ok;
}

MessageRead parse_resume_point(const std::string& text, ResumePoint& point)
{
    std::string magic;
    ResumePoint read;
    long long total = 0;
    if (!read_archive_text(text, [&](ArchiveIn& ar) { ar >> magic >> read.fileNo >> read.pieceCount >> total; })
        || magic != kMagic)
        return MessageRead::NotOurs;
    read.total = total;
    point = read;
    return MessageRead::Ok;
}

void fill_message_block(const std::string& text, char* block)
{
    std::memset(block, 0, kMessageBlockSize);
    // Stops at 1024 bytes, so the last byte keeps the zero from the memset and the block always
    // ends in a NUL.
    std::memcpy(block, text.data(), std::min(text.size(), kMessageBlockSize - 1));
}

std::string message_block_text(const char* block)
{
    // A block from the peer may hold no NUL; the search is bounded and then all 1025 bytes are the
    // text.
    const void* nul = std::memchr(block, 0, kMessageBlockSize);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - block) : kMessageBlockSize;
    return std::string(block, n);
}

} // namespace transfer
