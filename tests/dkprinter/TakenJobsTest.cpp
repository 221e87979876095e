// The backend's record of the jobs it took, by job id and time of making: a job is found once recorded, whatever
// uuid it carries then, records of older runs (a uuid a line) still find their jobs, the record keeps the newest
// ones within its bound, waits for another run's lock only a bounded time, and is trusted only as a file of the
// running user's alone.
#include "TakenJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TakenJobsFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vl_taken_jobs.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        record = folder + "/duvrek.taken";
    }
    void TearDown() override
    {
        ::unlink(record.c_str());
        ::unlink((folder + "/other").c_str());
        ::rmdir(folder.c_str());
    }
    bool taken(TakenJobs& jobs, const TakenJobs::Job& job)
    {
        bool was_taken = false;
        std::string error;
        EXPECT_TRUE(jobs.taken(job, was_taken, error)) << error;
        return was_taken;
    }
    std::string text() const
    {
        std::ifstream in(record, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string folder;
    std::string record;
};

std::string uuid(int n)
{
    return "urn:uuid:00000000-0000-4000-8000-" + std::to_string(100000000000 + n);
}

TakenJobs::Job job(int n)
{
    return {n, 1797000000 + n, uuid(n)};
}

} // namespace

TEST_F(TakenJobsFolder, AJobIsTakenOnceAndTheNewestAreKept)
{
    {
        TakenJobs jobs(3);
        std::string error;
        ASSERT_TRUE(jobs.open(folder, error)) << error;
        EXPECT_FALSE(taken(jobs, job(1)));
        ASSERT_TRUE(jobs.record(job(1)));
        EXPECT_TRUE(taken(jobs, job(1)));
        EXPECT_FALSE(taken(jobs, job(2)));
    }
    struct stat info {};
    ASSERT_EQ(::stat(record.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another run finds it, and past twice the bound keeps the newest three.
    TakenJobs jobs(3);
    std::string error;
    ASSERT_TRUE(jobs.open(folder, error)) << error;
    EXPECT_TRUE(taken(jobs, job(1)));
    for (int n = 2; n <= 10; ++n)
        ASSERT_TRUE(jobs.record(job(n)));
    for (int n = 8; n <= 10; ++n)
        EXPECT_TRUE(taken(jobs, job(n))) << n;
    EXPECT_FALSE(taken(jobs, job(1)));
    const std::string kept = text();
    EXPECT_LE(std::count(kept.begin(), kept.end(), '\n'), 6);
    EXPECT_FALSE(jobs.record({0, 1797000000, uuid(11)}));
    EXPECT_FALSE(jobs.record({11, 0, uuid(11)}));
}

// What finds a job: its id with its time of making, whatever uuid it has been given since; a record of an older
// run (its uuid) still finds the job it names.
TEST_F(TakenJobsFolder, AJobIsFoundByIdAndTimeOrByAnOlderRecordsUuid)
{
    std::ofstream(record) << uuid(1) << "\n";
    ::chmod(record.c_str(), 0600);
    TakenJobs jobs(10);
    std::string error;
    ASSERT_TRUE(jobs.open(folder, error)) << error;
    ASSERT_TRUE(jobs.record(job(2)));
    EXPECT_EQ(text(), uuid(1) + "\n2 1797000002\n");

    struct Case {
        const char* what;
        TakenJobs::Job job;
        bool taken;
    };
    const Case cases[] = {
        {"a recorded job", job(2), true},
        {"a recorded job restarted with a new uuid", {2, 1797000002, uuid(99)}, true},
        {"a recorded job restarted with no uuid", {2, 1797000002, ""}, true},
        {"the same id made at another time", {2, 1797000003, uuid(2)}, false},
        {"another id made at the same time", {3, 1797000002, uuid(2)}, false},
        {"a job an older run recorded by its uuid", {1, 1797000001, uuid(1)}, true},
        {"a job of an older record given another uuid", {1, 1797000001, uuid(98)}, false},
        {"a uuid that spells another job's id and time", {4, 1797000004, "2 1797000002"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(taken(jobs, c.job), c.taken);
    }
}

// Another run holding the record's lock makes this one give up within its bound, not wait for it.
TEST_F(TakenJobsFolder, ALockHeldElsewhereIsWaitedForABoundedTime)
{
    TakenJobs jobs(10, std::chrono::milliseconds(300));
    std::string error;
    ASSERT_TRUE(jobs.open(folder, error)) << error;
    const int other = ::open(record.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    bool was_taken = true;
    EXPECT_FALSE(jobs.taken(job(1), was_taken, error));
    EXPECT_NE(error.find("locked"), std::string::npos) << error;
    EXPECT_FALSE(jobs.record(job(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ::flock(other, LOCK_UN);
    EXPECT_TRUE(jobs.record(job(1)));
    EXPECT_TRUE(taken(jobs, job(1)));
    ::close(other);
}

// A run cut short in its write leaves a line without its end: the next one is written on a line of its own.
TEST_F(TakenJobsFolder, ALineCutShortLeavesTheNextWhole)
{
    std::ofstream(record) << "1 1797000001\n" << "5 17970";
    ::chmod(record.c_str(), 0600);
    TakenJobs jobs(10);
    std::string error;
    ASSERT_TRUE(jobs.open(folder, error)) << error;
    ASSERT_TRUE(jobs.record(job(2)));
    EXPECT_TRUE(taken(jobs, job(1)));
    EXPECT_TRUE(taken(jobs, job(2)));
    EXPECT_EQ(text(), "1 1797000001\n5 17970\n2 1797000002\n");
}

TEST_F(TakenJobsFolder, OnlyARecordOfTheRunningUsersAloneIsTrusted)
{
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a folder open to others' writing", [&] { ::chmod(folder.c_str(), 0777); }},
        {"a record others may read", [&] {
             std::ofstream(record) << uuid(1) << "\n";
             ::chmod(record.c_str(), 0644);
         }},
        {"a record that is a link", [&] {
             std::ofstream(folder + "/other") << "";
             ::chmod((folder + "/other").c_str(), 0600);
             ASSERT_EQ(::symlink("other", record.c_str()), 0);
         }},
        {"a record with a second name", [&] {
             std::ofstream(folder + "/other") << "";
             ::chmod((folder + "/other").c_str(), 0600);
             ASSERT_EQ(::link((folder + "/other").c_str(), record.c_str()), 0);
         }},
        {"no folder", [&] { ::rmdir(folder.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(folder.c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
        ::unlink(record.c_str());
        ::unlink((folder + "/other").c_str());
        c.make();
        TakenJobs jobs(10);
        std::string error;
        EXPECT_FALSE(jobs.open(folder, error));
        EXPECT_FALSE(error.empty());
        ::chmod(folder.c_str(), 0700);
    }
}
