#include "TransferProgress.h"

#include <cstdio>

namespace transfer {

std::string speed_text(std::int64_t speed)
{
    char text[64];
    if (speed < 1024)
        std::snprintf(text, sizeof text, "%dB/s", static_cast<int>(speed));
    else if (speed < 1048576)
        std::snprintf(text, sizeof text, "%lldK/s", static_cast<long long>(speed / 1024));
    else
        std::snprintf(text, sizeof text, "%.2fM/s", static_cast<double>(speed) / 1024.0 / 1024.0);
    return text;
}

std::int64_t SpeedSamples::add(std::int64_t bytes)
{
    samples_[sampleCount_ % 10] = bytes;
    const int taken = sampleCount_ < 10 ? sampleCount_ + 1 : 10;
    std::int64_t sum = 0;
    for (int i = 0; i < taken; ++i)
        sum += samples_[i];
    // The count only has to tell "fewer than ten" from "ten or more"; keep it from overflowing.
    sampleCount_ = sampleCount_ < 10 ? sampleCount_ + 1 : 10 + (sampleCount_ + 1) % 10;
    return sum / taken * 2;
}

void SpeedSamples::reset()
{
    sampleCount_ = 0;
    for (auto& s : samples_)
        s = 0;
}

} // namespace transfer
