#pragma once
// Local time of day in seconds (hour * 3600 + minute * 60 + second); tests put a clock of their own in place.

#include <functional>

namespace vlcont {

int seconds_of_day();
void set_clock(std::function<int()> clock); // empty: the system clock

} // namespace vlcont
