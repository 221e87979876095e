/*
 * Formats the current local time with plain C library calls, so each call works on its own stack
 * variables.
 */
#include "LogStamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

std::string log_stamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long long millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // tm_mon counts from 0, hence the + 1 below: January is stored as 0 and printed as "01".
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%02d-%02d %02d:%02d:%02d:%03lld", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, millis);
    return stamp;
}
