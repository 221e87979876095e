#pragma once
// Speed of a job: a moving average over the last ten half-second samples, as the text the main program shows.

#include <cstdint>
#include <string>

namespace transfer {

// Below 1024: "%dB/s"; below 1 MiB: whole KiB and "K/s"; above: MiB with two decimals and "M/s".
std::string speed_text(std::int64_t bytes_per_second);

class SpeedSamples {
public:
    // Takes the bytes of one half-second and returns the speed in bytes per second.
    std::int64_t add(std::int64_t bytes);
    void reset();

private:
    int sampleCount_ = 0;
    std::int64_t samples_[10] = {};
};

} // namespace transfer
