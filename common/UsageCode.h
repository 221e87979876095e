#pragma once
// The version text and check code that the usage records and the watchdog's reports carry.

#include <string>

// The six decimal digits of a version number, the hundred-thousands digit first, joined by ".":
// 338100 -> "3.3.8.1.0.0".
std::string usage_version_text(int version_number);

// The lower-case MD5 hex of version text, MAC text and "807295" run together (cut to 1024 bytes, the buffer
// the text passes through).
std::string usage_check_code(const std::string& version_text, const std::string& mac);
