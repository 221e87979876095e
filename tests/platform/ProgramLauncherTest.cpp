#include "ProgramLauncher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A started program leaves its marker; a sanitised caller's exit (its leak check) may delay the start by seconds
// on a loaded machine.
bool appears(const fs::path& marker)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(marker);
}

} // namespace

TEST(ProgramLauncher, StartsADetachedProgramWithItsArguments)
{
    char folder[] = "/tmp/vl-launch-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path marker = fs::path(folder) / "marker";
    ASSERT_TRUE(start_detached("/bin/sh", {"-c", "echo started > " + marker.string()}));
    EXPECT_TRUE(appears(marker));

    EXPECT_FALSE(start_detached(std::string(folder) + "/missing"));
    EXPECT_FALSE(start_detached(marker.string())) << "not executable";
    EXPECT_FALSE(start_detached(""));
    fs::remove_all(folder);
}

// SIGCHLD ignored (inherited through exec) makes the kernel reap the helper child, and the wait for it fails
// with ECHILD: the launcher must go on instead of retrying for ever. Run in a child process with an alarm, so a
// spinning launcher ends as a killed process rather than a hung test.
TEST(ProgramLauncher, StartsWithChildSignalsIgnored)
{
    char folder[] = "/tmp/vl-launch-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path marker = fs::path(folder) / "marker";
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        std::signal(SIGCHLD, SIG_IGN);
        alarm(60);
        _exit(start_detached("/bin/sh", {"-c", "echo started > " + marker.string()}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    EXPECT_TRUE(WIFEXITED(status)) << "the launcher did not return (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(appears(marker)) << "the program was not started";
    fs::remove_all(folder);
}

// The program starts only once its caller has ended: it then finds no executable behind the caller's id.
TEST(ProgramLauncher, StartsAfterTheCallerHasEnded)
{
    char folder[] = "/tmp/vl-launch-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path marker = fs::path(folder) / "marker";
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        const std::string script = "if [ -e /proc/" + std::to_string(getpid()) + "/exe ]; then echo alive; else echo gone; fi > "
            + marker.string() + ".part && mv " + marker.string() + ".part " + marker.string();
        _exit(start_detached_after_exit("/bin/sh", {"-c", script}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(appears(marker));
    std::ifstream result(marker);
    std::string word;
    result >> word;
    EXPECT_EQ(word, "gone");
    EXPECT_FALSE(start_detached_after_exit(std::string(folder) + "/missing"));
    fs::remove_all(folder);
}
