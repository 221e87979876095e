/*
 * Gives the local time of day, from the system clock unless a replacement function is set.
 */
#include "Clock.h"

#include <ctime>
#include <mutex>

namespace vlcont {
namespace {
std::mutex clock_mutex;
std::function<int()> injected;
} // namespace

int seconds_of_day()
{
    {
        // Held while injected runs, so that function must not call seconds_of_day or set_clock
        // itself.
        std::lock_guard<std::mutex> lock(clock_mutex);
        if (injected)
            return injected();
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

void set_clock(std::function<int()> clock)
{
    std::lock_guard<std::mutex> lock(clock_mutex);
    injected = std::move(clock);
}

} // namespace vlcont
