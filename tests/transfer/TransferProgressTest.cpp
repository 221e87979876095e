#include "TransferProgress.h"

#include <gtest/gtest.h>

using namespace transfer;

TEST(TransferProgress, SpeedText)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0B/s"}, {800, "800B/s"}, {1023, "1023B/s"}, {1024, "1K/s"}, {2000, "1K/s"},
        {500000, "488K/s"}, {1048575, "1023K/s"}, {1048576, "1.00M/s"}, {3000000, "2.86M/s"},
    };
    for (const auto& [speed, text] : cases)
        EXPECT_EQ(speed_text(speed), text) << speed;
}

TEST(TransferProgress, MovingAverageOverTenHalfSeconds)
{
    SpeedSamples samples;
    // The first report counts the first half-second twice.
    EXPECT_EQ(speed_text(samples.add(400)), "800B/s");
    samples.reset();
    EXPECT_EQ(speed_text(samples.add(1000)), "1K/s");
    EXPECT_EQ(samples.add(3000), 4000); // (1000 + 3000) / 2 * 2
    for (int i = 0; i < 8; ++i)
        samples.add(1000);
    // Ten samples: the eleventh replaces the oldest one (1000).
    EXPECT_EQ(samples.add(0), (3000 + 8 * 1000 + 0) / 10 * 2);
    // A stall of five seconds brings the speed to nothing.
    std::int64_t speed = -1;
    for (int i = 0; i < 10; ++i)
        speed = samples.add(0);
    EXPECT_EQ(speed_text(speed), "0B/s");
    // The ring keeps turning long after the first ten.
    for (int i = 0; i < 1000; ++i)
        speed = samples.add(512);
    EXPECT_EQ(speed, 1024);
}
