// The backend's record of the jobs it took, by uuid: a job is found once recorded, the record keeps the newest
// ones within its bound, and it is trusted only as a file of the running user's alone.
#include "TakenJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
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
    bool taken(TakenJobs& jobs, const std::string& uuid)
    {
        bool was_taken = false;
        std::string error;
        EXPECT_TRUE(jobs.taken(uuid, was_taken, error)) << error;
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

} // namespace

TEST_F(TakenJobsFolder, AJobIsTakenOnceAndTheNewestAreKept)
{
    {
        TakenJobs jobs(3);
        std::string error;
        ASSERT_TRUE(jobs.open(folder, error)) << error;
        EXPECT_FALSE(taken(jobs, uuid(1)));
        ASSERT_TRUE(jobs.record(uuid(1)));
        EXPECT_TRUE(taken(jobs, uuid(1)));
        EXPECT_FALSE(taken(jobs, uuid(2)));
    }
    struct stat info {};
    ASSERT_EQ(::stat(record.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another run finds it, and past twice the bound keeps the newest three.
    TakenJobs jobs(3);
    std::string error;
    ASSERT_TRUE(jobs.open(folder, error)) << error;
    EXPECT_TRUE(taken(jobs, uuid(1)));
    for (int n = 2; n <= 10; ++n)
        ASSERT_TRUE(jobs.record(uuid(n)));
    for (int n = 8; n <= 10; ++n)
        EXPECT_TRUE(taken(jobs, uuid(n))) << n;
    EXPECT_FALSE(taken(jobs, uuid(1)));
    const std::string kept = text();
    EXPECT_LE(std::count(kept.begin(), kept.end(), '\n'), 6);
    EXPECT_FALSE(jobs.record("urn:uuid:with space"));
    EXPECT_FALSE(jobs.record(""));
    EXPECT_FALSE(jobs.record("a\nb"));
}

// A run cut short in its write leaves a line without its end: the next one is written on a line of its own.
TEST_F(TakenJobsFolder, ALineCutShortLeavesTheNextWhole)
{
    std::ofstream(record) << uuid(1) << "\n" << "urn:uuid:cut";
    ::chmod(record.c_str(), 0600);
    TakenJobs jobs(10);
    std::string error;
    ASSERT_TRUE(jobs.open(folder, error)) << error;
    ASSERT_TRUE(jobs.record(uuid(2)));
    EXPECT_TRUE(taken(jobs, uuid(1)));
    EXPECT_TRUE(taken(jobs, uuid(2)));
    EXPECT_EQ(text(), uuid(1) + "\nurn:uuid:cut\n" + uuid(2) + "\n");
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
