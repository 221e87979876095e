// What the benchmarks that watch the GUI thread share: a meter of its longest stall and the median of rounds.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? -1 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

inline double ms(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// Measures how late a 5 ms timer fires while the GUI thread runs.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kInterval);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = ms(clock_);
            longest_ = std::max(longest_, now - last_ - kInterval);
            last_ = now;
        });
    }
    void start()
    {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double elapsed() const { return ms(clock_); }
    // The longest lateness so far, counting the time since the last tick.
    double stop()
    {
        timer_.stop();
        return std::max(longest_, ms(clock_) - last_ - kInterval);
    }

private:
    static constexpr int kInterval = 5;
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
};

} // namespace bench
