#include "ProgramLauncher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

TEST(ProgramLauncher, StartsADetachedProgramWithItsArguments)
{
    char folder[] = "/tmp/vl-launch-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path marker = fs::path(folder) / "marker";
    ASSERT_TRUE(start_detached("/bin/sh", {"-c", "echo started > " + marker.string()}));
    for (int i = 0; i < 200 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(marker));

    EXPECT_FALSE(start_detached(std::string(folder) + "/missing"));
    EXPECT_FALSE(start_detached(marker.string())) << "not executable";
    EXPECT_FALSE(start_detached(""));
    fs::remove_all(folder);
}
