// Linked into every test program. Qt warns on standard error when XDG_RUNTIME_DIR is unset, which it is under
// ctest, CI and when ctest lists the tests: give the program a private runtime folder before main runs.
// ctest runs a suite's cases in one process: a run whose every case was skipped ends with 77, which ctest reports
// as skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

struct SkipReport {
    SkipReport() { ::testing::UnitTest::GetInstance()->listeners().Append(new AllSkipped); }
};

const SkipReport skip_report;

} // namespace
