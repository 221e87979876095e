/*
 * Names, places and ends the entries of the transfer list. The kind of the job decides which of
 * its texts gives the shown name, and connection work goes through a facade that the caller passes
 * or that is built on the spot. A transfer ended for good has no state of its own: it is
 * Interrupted plus an exact reason in the speed text, so overwriting that text also removes the
 * ended mark.
 */
#include "core/records/TransferRecord.h"

#include "core/facade/SYSTEM_DK.h"
#include "qt/GbkCodec.h"

#include <QStringLiteral>

#include <ctime>

namespace {

const char* const kNoName = "Filename_test";

// The name of a sent-back file follows the library's three-character marker.
const std::string kSentBackMarker = "-_-";

bool source_is_fourth_text(int kind)
{
    return kind == 200 || kind == 201 || kind == 202 || kind == 1100 || kind == 1101;
}

bool source_is_third_text(int kind)
{
    return kind == 100 || kind == 101 || kind == 1200 || kind == 1201 || kind == 1202;
}

} // namespace

TransferRecord::TransferRecord(bool extended)
    : speed_text_(to_gbk(QStringLiteral("连接中")))
    , extended_(extended)
{
}

// Cuts the chosen text at its last slash; a kind in neither list gives the placeholder.
std::string TransferRecord::display_name() const
{
    const int kind = transfer_data_.type();
    std::string name;
    if (source_is_fourth_text(kind))
        name = transfer_data_.text4();
    else if (source_is_third_text(kind))
        name = transfer_data_.text3();
    else
        return kNoName;
    const std::string::size_type slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // With kind 101, "/in/7-_-a.txt" is "7-_-a.txt" by now and becomes "a.txt" here. The last
    // marker counts, so everything before it goes too.
    if (kind == 101 || kind == 1101) {
        const std::string::size_type marker = name.rfind(kSentBackMarker);
        if (marker != std::string::npos)
            name.erase(0, marker + kSentBackMarker.size());
    }
    return name;
}

std::string TransferRecord::local_path() const
{
    const int kind = transfer_data_.type();
    if (source_is_fourth_text(kind) || source_is_third_text(kind))
        return transfer_data_.text3();
    return kNoName;
}

void TransferRecord::mark_done()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y/%m/%d %X", &local);
    time_text_ = text;
    state_ = Done;
}

void TransferRecord::mark_interrupted()
{
    mark_interrupted(SYSTEM_DK());
}

void TransferRecord::mark_interrupted(const SYSTEM_DK& facade)
{
    // The facade copies the key into its own bounded buffer for the library.
    facade.close_socket_in_thread(key_);
    // Set without waiting for the worker, so the connection may still be open when the record
    // already reads as interrupted.
    state_ = Interrupted;
    speed_text_ = to_gbk(QStringLiteral("传输中断"));
}

std::string TransferRecord::source_changed_text()
{
    return to_gbk(QStringLiteral("源文件已改变，请重新下载"));
}

std::string TransferRecord::refused_text()
{
    return to_gbk(QStringLiteral("您没有权限访问该目录"));
}

std::string TransferRecord::disk_full_text()
{
    return to_gbk(QStringLiteral("磁盘空间不足"));
}

void TransferRecord::mark_ended(const std::string& reason)
{
    state_ = Interrupted;
    speed_text_ = reason;
}

bool TransferRecord::ended() const
{
    // Compares whole GBK texts, so a reason counts only if it is byte for byte one of these two;
    // any other leaves the record merely interrupted.
    return state_ == Interrupted && (speed_text_ == source_changed_text() || speed_text_ == refused_text());
}

bool TransferRecord::refused() const
{
    return state_ == Interrupted && speed_text_ == refused_text();
}

void TransferRecord::resume() const
{
    resume(SYSTEM_DK());
}

void TransferRecord::resume(const SYSTEM_DK& facade) const
{
    facade.reconnect_record_in_thread(transfer_data_, key_, nullptr);
}
