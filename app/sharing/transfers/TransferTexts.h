#pragma once
// The texts and page rules the transfer pages share: which page a record shows on, the kind texts, the size
// text, and the upload/download split the floating window counts speeds by.

#include <QString>
#include <cstdint>
#include <string>

class TransferRecord;

namespace transfer_texts {

enum Page { Received = 0, Sent = 1, InProgress = 2, NoPage = -1 };

// Kinds whose data leaves this machine: 100, 101, 1200, 1201, 1202.
bool is_sending_kind(int kind);
bool is_received_kind(int kind);
// Done records by kind on the received or sent page, states 0 and 1 on the in-progress page, others nowhere.
Page page_of(const TransferRecord& record);
// The kind's text on the received/sent pages, and on the in-progress page (empty for unknown kinds).
QString finished_kind_text(int kind);
QString running_kind_text(int kind);
// "1K" up to 1024 bytes (also 0 and negatives), then whole K, M or G by integer division.
QString size_text(int64_t bytes);

// Whole KB/s of a status text (8-bit, as records keep it) such as "1.50M/s" or "300K/s"; 0 for "连接中", empty or anything that is not a
// speed. Only the capital letters count; the first of M and K decides.
int parse_speed(const std::string& status);
// "1023K/S", "1.00M/S".
QString speed_total_text(int kilobytes);
// The floating window's title for the two totals.
QString tip_title(bool show_download, int download_total, int upload_total);

// One tick of the flying icon toward the window's top-left corner.
struct FlyTick {
    int x = 0;
    int y = 0;
    bool ended = false;  // the flight ends on this tick; the position is not moved
};
FlyTick fly_tick(int window_x, int window_y, int icon_x, int icon_y, int step);

} // namespace transfer_texts
