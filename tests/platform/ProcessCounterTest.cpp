#include "ProcessCounter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Starts a copy of sleep under the given executable name, with the given HOME.
pid_t start_named_sleeper(const fs::path& folder, const std::string& name, const std::string& home)
{
    const fs::path copy = folder / name;
    if (!fs::exists(copy))
        fs::copy_file("/bin/sleep", copy);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        execl(copy.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits (bounded) until the process runs under its new name with its new environment: before its exec it is a
// copy of this test, and for a moment during the exec the new name shows with no environment yet.
bool runs_as(pid_t pid, const std::string& name)
{
    const fs::path proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 1000; ++i) {
        std::error_code error;
        if (fs::read_symlink(proc / "exe", error).filename() == name) {
            std::ifstream environ(proc / "environ");
            if (environ.get() != std::char_traits<char>::eof())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ProcessCounterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/vl-procs-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        // A name no other test uses, so parallel tests cannot disturb the count.
        name_ = "Vb" + std::to_string(getpid());
    }
    void TearDown() override
    {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(folder_);
    }
    pid_t start(const std::string& name, const std::string& home)
    {
        const pid_t pid = start_named_sleeper(folder_, name, home);
        pids_.push_back(pid);
        EXPECT_TRUE(runs_as(pid, name)) << name;
        return pid;
    }

    fs::path folder_;
    std::string name_;
    std::vector<pid_t> pids_;
};

} // namespace

TEST_F(ProcessCounterTest, CountsExactNamesOfThisUserInThisHome)
{
    const std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "";
    EXPECT_EQ(ProcessCounter(name_ + ".exe").count(), 0);

    start(name_, home);
    start(name_, home);
    start(name_ + "x", home);               // another name
    start(name_, (folder_ / "other").string()); // another user's copy
    std::string upper = name_;
    upper[1] = 'B';
    start(upper, home);                     // differs only in case

    EXPECT_EQ(ProcessCounter(name_ + ".exe").count(), 2);
    EXPECT_EQ(ProcessCounter(name_).count(), 2) << "the name without .exe counts the same";
    EXPECT_EQ(ProcessCounter(upper + ".exe").count(), 1);
}

// The kernel's short name (/proc/PID/comm) keeps 15 bytes: "Varbolinte_Watch_start" would read
// "Varbolinte_Watc". A program whose file was replaced (an update) still counts under its name.
TEST_F(ProcessCounterTest, CountsLongNamesAndReplacedExecutables)
{
    const std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "";
    std::string long_name = name_ + "_Watch_start";
    long_name.resize(22, 'x');
    start(long_name, home);
    EXPECT_EQ(ProcessCounter(long_name + ".exe").count(), 1);
    EXPECT_EQ(ProcessCounter(long_name.substr(0, 15)).count(), 0) << "the cut name is another name";

    const std::string replaced = name_ + "r";
    start(replaced, home);
    fs::remove(folder_ / replaced);
    EXPECT_EQ(ProcessCounter(replaced + ".exe").count(), 1);
}

TEST(ProcessCounterNames, DropsOnlyATrailingExe)
{
    EXPECT_EQ(ProcessCounter::linux_name("Varbolinte.exe"), "Varbolinte");
    EXPECT_EQ(ProcessCounter::linux_name("Varbolinte_Watch_start.exe"), "Varbolinte_Watch_start");
    EXPECT_EQ(ProcessCounter::linux_name("Varbolinte"), "Varbolinte");
    EXPECT_EQ(ProcessCounter::linux_name(".exe"), ".exe");
}
