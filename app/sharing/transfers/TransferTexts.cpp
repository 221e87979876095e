/*
 * Stateless rules that turn a record's state, kind, size and speed text into pages, labels and
 * numbers, plus the steps of the flying icon. The kind decides both the page and the label, so a
 * new kind needs a place in one of the predicates and in both text switches. Speeds come in
 * through parse_speed() as whole KB/s and go out through speed_total_text(), which tip_title()
 * uses.
 */
#include "sharing/transfers/TransferTexts.h"

#include "qt/GbkCodec.h"
#include "core/records/TransferRecord.h"

#include <cstdlib>
#include <cstring>

namespace transfer_texts {

// The direction is that of the data, not of who asked: 1200, a friend's download, leaves this
// machine.
bool is_sending_kind(int kind)
{
    return kind == 100 || kind == 101 || kind == 1200 || kind == 1201 || kind == 1202;
}

bool is_received_kind(int kind)
{
    return kind == 200 || kind == 201 || kind == 202 || kind == 1100 || kind == 1101;
}

// The state is tested first, so a running or interrupted record is in progress whatever its kind.
Page page_of(const TransferRecord& record)
{
    const int state = record.state();
    if (state == TransferRecord::Running || state == TransferRecord::Interrupted)
        return InProgress;
    if (state != TransferRecord::Done)
        return NoPage;
    const int kind = record.get_transfer_data().type();
    if (is_received_kind(kind))
        return Received;
    if (is_sending_kind(kind))
        return Sent;
    return NoPage;
}

QString finished_kind_text(int kind)
{
    switch (kind) {
    case 100: return QStringLiteral("主动上传");
    case 101: return QStringLiteral("修改文件");
    case 200: return QStringLiteral("主动下载");
    case 201:
    case 202: return QStringLiteral("打开文件");
    case 1100: return QStringLiteral("好友上传");
    case 1101: return QStringLiteral("好友修改");
    case 1200: return QStringLiteral("好友下载");
    case 1201:
    case 1202: return QStringLiteral("好友打开");
    default: return QString();
    }
}

QString running_kind_text(int kind)
{
    switch (kind) {
    case 100: return QStringLiteral("上传文件");
    case 101: return QStringLiteral("修改文件");
    case 200: return QStringLiteral("下载文件");
    case 201:
    case 202: return QStringLiteral("打开文件");
    case 1100: return QStringLiteral("接收文件");
    case 1101: return QStringLiteral("好友修改");
    case 1200: return QStringLiteral("好友下载");
    case 1201:
    case 1202: return QStringLiteral("好友打开");
    default: return QString();
    }
}

// Division drops the remainder: 1048575 bytes give 1023K and 1572864 give 1M.
QString size_text(int64_t bytes)
{
    if (bytes <= 1024)
        return QStringLiteral("1K");
    if (bytes < 1048576)
        return QString::number(bytes / 1024) + "K";
    if (bytes < 1073741824)
        return QString::number(bytes / 1024 / 1024) + "M";
    return QString::number(bytes / 1024 / 1024 / 1024) + "G";
}

// "1.50M/s" is cut to "1.50" and gives 1536; "300K/s" gives 300, and "0.5K/s" falls to 0 in the
// final cast.
int parse_speed(const std::string& status)
{
    if (status.empty() || status == to_gbk(QStringLiteral("连接中")))
        return 0;
    std::string text = status.substr(0, 1024);
    bool mega = false;
    const size_t m = text.find('M');
    const size_t k = text.find('K');
    if (m != std::string::npos && (k == std::string::npos || m < k)) {
        mega = true;
        text.resize(m);
    } else if (k != std::string::npos) {
        text.resize(k);
    } else {
        return 0;  // bytes per second or no speed at all
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str())
        return 0;
    // Bounded before the conversion: a peer's text must not overflow the int.
    const double kilobytes = mega ? value * 1024.0 : value;
    // The negated test also turns a NaN, which fails every comparison, into 0.
    if (!(kilobytes > 0) || kilobytes > 1e9)
        return 0;
    return static_cast<int>(kilobytes);
}

QString speed_total_text(int kilobytes)
{
    if (kilobytes < 1024)
        return QString::number(kilobytes) + "K/S";
    return QString::number(kilobytes / 1024.0, 'f', 2) + "M/S";
}

// The preferred direction gives way when its total is 0: show_download with totals 0 and 300 gives
// "↑ 300K/S".
QString tip_title(bool show_download, int download_total, int upload_total)
{
    const QString down = QStringLiteral("↓ ") + speed_total_text(download_total);
    const QString up = QStringLiteral("↑ ") + speed_total_text(upload_total);
    if (show_download)
        return download_total == 0 ? up : down;
    return upload_total == 0 ? down : up;
}

// Moves step pixels across and, by the slope, a matching distance up or down. From icon (100,50)
// to window (0,0) with step 10 the ratio is 0.5, so the next position is (90,45). step has to be
// positive, or the icon never arrives.
FlyTick fly_tick(int window_x, int window_y, int icon_x, int icon_y, int step)
{
    FlyTick tick;
    const int dx = icon_x - window_x;
    const int dy = icon_y - window_y;
    if (dx == 0) {
        tick.ended = true;
        tick.x = icon_x;
        tick.y = icon_y;
        return tick;
    }
    const float ratio = static_cast<float>(dy) / static_cast<float>(dx);
    const int sy = static_cast<int>(static_cast<float>(step) * ratio);
    if (dx < 0) {
        // Within one step the icon lands exactly on the corner; a call from there finds dx 0 and
        // ends the flight.
        if (dx >= -step) {
            tick.x = window_x;
            tick.y = window_y;
        } else {
            tick.x = icon_x + step;
            tick.y = icon_y + sy;
        }
    } else {
        if (dx <= step) {
            tick.x = window_x;
            tick.y = window_y;
        } else {
            tick.x = icon_x - step;
            tick.y = icon_y - sy;
        }
    }
    return tick;
}

} // namespace transfer_texts
