#pragma once
// A time of the print service (seconds since the epoch) as the backend's messages give it.

#include <ctime>
#include <string>

inline std::string utc_time(long long seconds)
{
    const std::time_t at = static_cast<std::time_t>(seconds);
    std::tm parts {};
    char text[32] = "?";
    if (::gmtime_r(&at, &parts) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}
