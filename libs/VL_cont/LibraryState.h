#pragma once
// Process-wide state of the library that several parts read: the own machine identity, the report callbacks
// and the application path.

#include "VL_cont.h"

#include <array>
#include <string>

namespace vlcont {

// The machine identity of the signed-in client; empty before a login and after a logout.
std::string get_own_id();
void set_own_id(const std::string& id);

struct ReportCallbacks {
    TransferFinishedCallback finished = nullptr;
    FileReceivedCallback received = nullptr;
    TransferProgressCallback progress = nullptr;
    TransferErrorCallback error = nullptr;
};
ReportCallbacks report_callbacks();
std::string app_path();

// A zero-filled 1025-byte text holding at most the first 1024 bytes of text (null reads as empty).
using Text1025 = std::array<char, 1025>;
Text1025 text1025(const char* text);

} // namespace vlcont
