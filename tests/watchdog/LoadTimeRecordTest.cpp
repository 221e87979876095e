// loadtime.dk as the main program writes it (archive header of version 10, four values), changed by the
// watchdog's start and end in the same layout, each under the record's lock; a missing record is made and a
// damaged one replaced, so no watchdog is stopped for good.

#include "LoadTimeRecord.h"

#include "WatchTestSupport.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

using namespace watchtest;

namespace {

const std::string kDay = "2026-12-13";

class LoadTimeRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
    QString path() const { return folder_.path() + QStringLiteral("/loadtime.dk"); }
    QTemporaryDir folder_;
};

} // namespace

TEST_F(LoadTimeRecordTest, TheEndOfARunReadsTheMainProgramsLayoutAndWritesItBack)
{
    const struct {
        const char* stored;
        int run_minutes;
        bool restart;
        const char* written;
    } cases[] = {
        // As the main program leaves it before it closes itself for a restart: the flag cleared, no minutes added.
        {"22 serialization::archive 10 1 50 10 2026-12-11 1\n", 75, true,
         "22 serialization::archive 10 1 50 10 2026-12-11 0\n"},
        {"22 serialization::archive 10 1 50 10 2026-12-13 0\n", 75, false,
         "22 serialization::archive 10 3 5 10 2026-12-13 0\n"},
        // A record of an earlier day (the run began on it, or its start could not take the lock) keeps its date:
        // its minutes are posted as that day's at the next start, not as today's.
        {"22 serialization::archive 10 0 10 10 2026-12-12 0\n", 3, false,
         "22 serialization::archive 10 0 13 10 2026-12-12 0\n"},
        {"22 serialization::archive 10 23 50 10 2026-12-10 0\n", 75, false,
         "22 serialization::archive 10 25 5 10 2026-12-10 0\n"},
        // A date that is no day before today (empty, later, not a date) goes on under today.
        {"22 serialization::archive 10 0 10 0  0\n", 3, false, "22 serialization::archive 10 0 13 10 2026-12-13 0\n"},
        {"22 serialization::archive 10 0 10 10 2026-12-14 0\n", 3, false,
         "22 serialization::archive 10 0 13 10 2026-12-13 0\n"},
        // The record went missing meanwhile: the run's minutes are kept rather than lost.
        {nullptr, 7, false, "22 serialization::archive 10 0 7 10 2026-12-13 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        QFile::remove(path());
        if (c.stored) {
            ASSERT_TRUE(write_file(path(), c.stored));
        }
        LoadTimeRecord record;
        bool restart = !c.restart;
        ASSERT_TRUE(record.end_run(path(), c.run_minutes, kDay, restart));
        EXPECT_EQ(restart, c.restart);
        EXPECT_EQ(read_file(path()), c.written);
        EXPECT_EQ(record.restart_flag, 0);
    }
}

TEST_F(LoadTimeRecordTest, TheStartOfADayKeepsTheRestartFlagItReads)
{
    const struct {
        const char* stored;
        bool ended;
        int total;
        const char* ended_date;
        const char* written;
    } cases[] = {
        {"22 serialization::archive 10 2 15 10 2026-12-11 1\n", true, 135, "2026-12-11",
         "22 serialization::archive 10 0 0 10 2026-12-13 1\n"},
        {"22 serialization::archive 10 2 15 10 2026-12-11 0\n", true, 135, "2026-12-11",
         "22 serialization::archive 10 0 0 10 2026-12-13 0\n"},
        // The same day: nothing ends and nothing is written.
        {"22 serialization::archive 10 2 15 10 2026-12-13 1\n", false, 0, "",
         "22 serialization::archive 10 2 15 10 2026-12-13 1\n"},
        // The first run ever: the record is made, and its empty day ends.
        {nullptr, true, 0, "", "22 serialization::archive 10 0 0 10 2026-12-13 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        QFile::remove(path());
        if (c.stored) {
            ASSERT_TRUE(write_file(path(), c.stored));
        }
        LoadTimeRecord record;
        LoadTimeRecord::EndedDay ended;
        ASSERT_TRUE(record.start_day(path(), kDay, ended));
        EXPECT_EQ(ended.ended, c.ended);
        EXPECT_EQ(ended.total_minutes, c.total);
        EXPECT_EQ(ended.date, c.ended_date);
        EXPECT_EQ(read_file(path()), c.written);
    }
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
        LoadTimeRecord::EndedDay ended;
        EXPECT_TRUE(record.start_day(path(), kDay, ended));
        EXPECT_TRUE(ended.ended);
        EXPECT_EQ(ended.total_minutes, 0);
        EXPECT_EQ(ended.date, "");
        EXPECT_EQ(record.restart_flag, 0);
        EXPECT_EQ(read_file(path()), "22 serialization::archive 10 0 0 10 2026-12-13 0\n");
    }
}

TEST_F(LoadTimeRecordTest, AFolderThatCannotHoldTheFileFails)
{
    const QString missing = folder_.path() + QStringLiteral("/missing/loadtime.dk");
    LoadTimeRecord record;
    LoadTimeRecord::EndedDay ended;
    EXPECT_FALSE(record.start_day(missing, kDay, ended));
    EXPECT_FALSE(ended.ended) << "no day is posted that was not saved";
    bool restart = true;
    EXPECT_FALSE(record.end_run(missing, 5, kDay, restart));
    EXPECT_FALSE(restart);
}

// Hours and minutes the watchdog cannot have counted by today make a damaged record, which the start replaces
// with a fresh one (its empty day posted) and the program leaves alone; counts up to the days since the record's
// date are sound, and no count of an int's range overflows the arithmetic.
TEST_F(LoadTimeRecordTest, HoursAndMinutesBeyondTheirDaysAreADamagedRecord)
{
    const struct {
        const char* stored;
        bool sound;
        int total; // minutes posted for the stored day
    } cases[] = {
        {"22 serialization::archive 10 24 0 10 2026-12-13 0\n", true, 1440},
        {"22 serialization::archive 10 24 1 10 2026-12-13 0\n", false, 0},
        {"22 serialization::archive 10 48 0 10 2026-12-12 0\n", true, 2880},
        {"22 serialization::archive 10 48 1 10 2026-12-12 0\n", false, 0},
        {"22 serialization::archive 10 300 0 10 2026-12-01 0\n", true, 18000},
        {"22 serialization::archive 10 312 1 10 2026-12-01 0\n", false, 0},
        {"22 serialization::archive 10 -1 50 10 2026-12-11 0\n", false, 0},
        {"22 serialization::archive 10 1 -1 10 2026-12-11 0\n", false, 0},
        {"22 serialization::archive 10 1 60 10 2026-12-11 0\n", false, 0},
        {"22 serialization::archive 10 -2147483648 0 10 2026-12-11 0\n", false, 0},
        {"22 serialization::archive 9 40000000 59 10 2026-12-15 0\n", false, 0},
        {"22 serialization::archive 10 2147483647 59 10 1400-01-01 0\n", false, 0},
        // A later day (a clock put back) and a date that is no day hold one day's minutes.
        {"22 serialization::archive 10 24 0 10 2026-12-15 0\n", true, 1440},
        {"22 serialization::archive 10 24 1 10 2026-12-15 0\n", false, 0},
        {"22 serialization::archive 10 24 1 10 2026-02-30 0\n", false, 0},
        {"22 serialization::archive 10 24 1 0  0\n", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(write_file(path(), c.stored));
        LoadTime read;
        EXPECT_EQ(LoadTimeFile(QFile::encodeName(path()).toStdString(), LoadTimeFile::kLockWaitMs, {}, kDay).read(read),
                  c.sound ? LoadTimeFile::Found::Sound : LoadTimeFile::Found::Damaged);

        // A sound record of today goes on as it is; any other day ends, and a damaged record ends as an empty day.
        const QByteArray stored(c.stored);
        const std::string date = c.sound ? stored.split(' ').at(6).toStdString() : "";
        const bool goes_on = date == kDay;
        LoadTimeRecord record;
        LoadTimeRecord::EndedDay ended;
        ASSERT_TRUE(record.start_day(path(), kDay, ended));
        EXPECT_EQ(ended.ended, !goes_on);
        EXPECT_EQ(ended.total_minutes, goes_on ? 0 : c.total);
        EXPECT_EQ(ended.date, goes_on ? "" : date);
        EXPECT_EQ(read_file(path()), goes_on ? stored : "22 serialization::archive 10 0 0 10 2026-12-13 0\n");
    }
}

// A writer that holds the lock past the bound: the change reads and writes nothing, and says so.
TEST_F(LoadTimeRecordTest, ALockHeldPastItsBoundChangesNothing)
{
    ASSERT_TRUE(write_file(path(), "22 serialization::archive 10 2 15 10 2026-12-11 1\n"));
    const LoadTimeFile file(QFile::encodeName(path()).toStdString());
    const int held = ::open(file.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const LoadTimeFile short_bound(file.path(), 50);
    EXPECT_EQ(short_bound.update([](LoadTime&, LoadTimeFile::Found) { return true; }), LoadTimeFile::Result::Busy);
    ::close(held);
    EXPECT_EQ(read_file(path()), "22 serialization::archive 10 2 15 10 2026-12-11 1\n");
}
