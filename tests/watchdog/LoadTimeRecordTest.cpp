// loadtime.dk as the main program writes it (archive header of version 10, four values), read and written back in
// the same layout; a missing file is created and a damaged one replaced, so no watchdog is stopped for good.

#include "LoadTimeRecord.h"

#include "WatchTestSupport.h"

#include <gtest/gtest.h>

using namespace watchtest;

namespace {

class LoadTimeRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
    QString path() const { return folder_.path() + QStringLiteral("/loadtime.dk"); }
    QTemporaryDir folder_;
};

} // namespace

TEST_F(LoadTimeRecordTest, ReadsTheMainProgramsLayoutAndWritesItBackWithTheFlagCleared)
{
    // As the main program leaves it before it closes itself for a restart.
    ASSERT_TRUE(write_file(path(), "22 serialization::archive 10 1 50 10 2026-12-11 1\n"));
    LoadTimeRecord record;
    ASSERT_TRUE(record.load_online_time(path()));
    EXPECT_EQ(record.hours, 1);
    EXPECT_EQ(record.minutes, 50);
    EXPECT_EQ(record.date, "2026-12-11");
    EXPECT_EQ(record.restart_flag, 1);

    record.hours = 3;
    record.minutes = 5;
    record.date = "2026-12-12";
    ASSERT_TRUE(record.save_online_time(path()));
    EXPECT_EQ(read_file(path()), "22 serialization::archive 10 3 5 10 2026-12-12 0\n");
    EXPECT_EQ(record.restart_flag, 0);
}

TEST_F(LoadTimeRecordTest, AMissingFileIsCreatedEmpty)
{
    LoadTimeRecord record;
    record.hours = 7;
    record.date = "2026-01-01";
    ASSERT_TRUE(record.load_online_time(path()));
    EXPECT_EQ(read_file(path()), "22 serialization::archive 10 0 0 0  0\n");
    EXPECT_EQ(record.hours, 0);
    EXPECT_EQ(record.date, "");

    LoadTimeRecord again;
    ASSERT_TRUE(again.load_online_time(path()));
    EXPECT_EQ(again.hours, 0);
    EXPECT_EQ(again.minutes, 0);
    EXPECT_EQ(again.date, "");
    EXPECT_EQ(again.restart_flag, 0);
}

TEST_F(LoadTimeRecordTest, ADamagedFileIsReplacedByAFreshRecord)
{
    const QByteArray damaged[] = {
        "",
        "not an archive at all",
        "22 serialization::archive 18 1 50 10 2026-12-11 0\n", // a newer library's header
        "22 serialization::archive 10 1 50\n",                 // cut after the minutes
        "22 serialization::archive 10 1 50 999999 2026-12-11 0\n", // a date longer than the file
        "22 serialization::archive 10 x 50 10 2026-12-11 0\n",
    };
    for (const QByteArray& bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        ASSERT_TRUE(write_file(path(), bytes));
        LoadTimeRecord record;
        record.restart_flag = 1;
        EXPECT_TRUE(record.load_online_time(path()));
        EXPECT_EQ(record.hours, 0);
        EXPECT_EQ(record.minutes, 0);
        EXPECT_EQ(record.date, "");
        EXPECT_EQ(record.restart_flag, 0);
        EXPECT_EQ(read_file(path()), "22 serialization::archive 10 0 0 0  0\n");
    }
}

TEST_F(LoadTimeRecordTest, AFolderThatCannotHoldTheFileFails)
{
    LoadTimeRecord record;
    EXPECT_FALSE(record.load_online_time(folder_.path() + QStringLiteral("/missing/loadtime.dk")));
    EXPECT_FALSE(record.save_online_time(folder_.path() + QStringLiteral("/missing/loadtime.dk")));
}

TEST_F(LoadTimeRecordTest, MinutesAreSavedEvenWhenTheFileWentMissing)
{
    LoadTimeRecord record;
    record.hours = 2;
    record.minutes = 7;
    record.date = "2026-12-12";
    record.restart_flag = 1;
    ASSERT_TRUE(record.save_online_time(path()));
    EXPECT_EQ(read_file(path()), "22 serialization::archive 10 2 7 10 2026-12-12 0\n");
}
