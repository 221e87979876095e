// Linked into every test program. Qt warns on standard error when XDG_RUNTIME_DIR is unset, which it is under
// ctest, CI and when ctest lists the tests: give the program a private runtime folder before main runs.
// ctest runs a suite's cases in one process: a run whose every case was skipped ends with 77, which ctest reports
// as skipped.
// A program that loaded UDT leaves without the static destructors: UDT's collector thread runs until the process
// ends, and UDT's own destructor freed the socket table under it, so the sanitizers reported (or hung reporting)
// a fault after every test had passed. UDT's clean-up call, which stops that thread, waits forever while a
// thread of ours waits in accept, as a test's listener may.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

bool private_folder(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    return (info.st_mode & 0777) == 0700 || ::chmod(path.c_str(), 0700) == 0;
}

struct RuntimeFolder {
    RuntimeFolder()
    {
        const char* current = std::getenv("XDG_RUNTIME_DIR");
        if (current != nullptr && *current != '\0')
            return;
        const std::string path = "/tmp/vl-test-runtime-" + std::to_string(::getuid());
        if (private_folder(path))
            ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
};

const RuntimeFolder runtime_folder;

class AllSkipped : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override
    {
        if (unit.skipped_test_count() > 0 && unit.successful_test_count() == 0 && unit.failed_test_count() == 0) {
            std::fflush(nullptr);
            std::_Exit(77);
        }
    }
};

// The children the static destructors would have ended (test peers, answering clients): ended here, or they would
// hold ctest's output pipe open.
void end_children()
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        pid_t child = 0;
        while (children >> child) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    ::closedir(tasks);
}

void leave_before_udt_teardown()
{
    const bool passed = ::testing::UnitTest::GetInstance()->Passed();
    end_children();
    std::fflush(nullptr);
    if (__lsan_do_leak_check != nullptr)
        __lsan_do_leak_check(); // ends the program with the leak report's code if anything leaked
    ::_exit(passed ? 0 : 1);
}

class UdtTeardownSkip : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest&) override
    {
        void* udt = ::dlopen("libudt.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (udt == nullptr)
            return;
        ::dlclose(udt);
        // Registered after every static object and library of the program: at exit it runs first.
        std::atexit(leave_before_udt_teardown);
    }
};

struct ProgramEndListeners {
    ProgramEndListeners()
    {
        ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
        listeners.Append(new UdtTeardownSkip);
        listeners.Append(new AllSkipped);
    }
};

const ProgramEndListeners program_end_listeners;

} // namespace
