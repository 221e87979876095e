// The watch on a clock the test drives: online minutes per day in loadtime.dk, the day's post to the web API,
// the restart the main program asked for, and the order of the watchdog's last acts. The main program is a
// stand-in of the same executable name that the process counter finds in the test's home.

#include "Duvrek_Watch_start.h"

#include "GuidText.h"
#include "WatchTestSupport.h"
#include "../support/StrangeRecords.h"
#include "../support/TempFolderBed.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace watchtest;

namespace {

const QDate kToday(2026, 12, 13);

QByteArray record_text(int hours, int minutes, const QByteArray& date, int flag)
{
    return "22 serialization::archive 10 " + QByteArray::number(hours) + " " + QByteArray::number(minutes) + " "
        + QByteArray::number(date.size()) + " " + date + " " + QByteArray::number(flag) + "\n";
}

class WatchLoopTest : public WatchHome {
protected:
    void SetUp() override
    {
        WatchHome::SetUp();
        write_settings(QStringLiteral("00-1A-2B-3C-4D-5E"));
        clock_ = std::make_shared<ManualClock>(kToday);
    }

    // Starts the watch of a running stand-in, lets it run alive_ticks ticks, ends the stand-in and lets the
    // next tick find it gone; then waits for the watchdog's end.
    void run_for(Duvrek_Watch_start& watch, int alive_ticks, const std::function<void()>& before_end = {})
    {
        NamedProcess program(home_.path().toStdString(), "Varbolinte");
        QSignalSpy finished(&watch, &Duvrek_Watch_start::signal_finished);
        ASSERT_TRUE(watch.start_watch(QStringLiteral("Varbolinte.exe")));
        for (int i = 0; i < alive_ticks; ++i)
            ASSERT_TRUE(clock_->tick(kBound)) << "tick " << i + 1 << ": the watch left while the program ran";
        if (before_end)
            before_end();
        program.stop();
        ASSERT_TRUE(clock_->last_tick(kBound));
        ASSERT_TRUE(finished.wait(kBound)) << "the watchdog did not end";
    }

    // The day's post answers at once here; a loaded sanitised run once took over ten seconds for it. The bounds
    // wait that long only when something is wrong.
    static constexpr int kWebLimit = 30000;
    static constexpr int kBound = kWebLimit + 15000;
    WatchEnvironment loop_environment()
    {
        WatchEnvironment env = environment(clock_);
        env.web_timeout_ms = kWebLimit;
        return env;
    }

    std::shared_ptr<ManualClock> clock_;
};

} // namespace

TEST_F(WatchLoopTest, RunMinutesAreAddedToTheDay)
{
    const struct {
        int stored_hours, stored_minutes, alive_ticks;
        int hours, minutes;
    } cases[] = {
        {0, 10, 10, 0, 10}, // found gone after 55 s: no minute
        {0, 10, 11, 0, 11}, // after 60 s: the first minute
        {1, 50, 899, 3, 5}, // 75 minutes on top of 1 h 50
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alive_ticks);
        clock_ = std::make_shared<ManualClock>(kToday);
        ASSERT_TRUE(write_file(loadtime(), record_text(c.stored_hours, c.stored_minutes, "2026-12-13", 0)));
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), loop_environment());
        run_for(watch, c.alive_ticks);
        EXPECT_EQ(read_file(loadtime()), record_text(c.hours, c.minutes, "2026-12-13", 0));
        EXPECT_EQ(clock_->slept_ms(), (c.alive_ticks + 1) * 5000LL);
        EXPECT_TRUE(started_.empty()) << "not started again";
    }
    EXPECT_TRUE(web_.received("SoftRecord/utime").empty()) << "the same day posts nothing";
}

TEST_F(WatchLoopTest, TheFirstRunEverCreatesTheRecordAndPostsAnEmptyDay)
{
    ASSERT_FALSE(QFileInfo::exists(loadtime()));
    Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), loop_environment());
    run_for(watch, 0, [&] { EXPECT_EQ(read_file(loadtime()), record_text(0, 0, "2026-12-13", 0)); });
    const auto posts = web_.received("SoftRecord/utime");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(posts[0].body, "clientIdentifie=00-1A-2B-3C-4D-5E&utime=0&day=");
}

TEST_F(WatchLoopTest, AnEarlierDaysMinutesArePostedAndTheDayStartsAtZero)
{
    ASSERT_TRUE(write_file(loadtime(), record_text(2, 15, "2026-12-11", 0)));
    Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), loop_environment());
    run_for(watch, 13);
    const auto posts = web_.received("SoftRecord/utime");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "clientIdentifie=00-1A-2B-3C-4D-5E&utime=135&day=2026-12-11");
    EXPECT_EQ(read_file(loadtime()), record_text(0, 1, "2026-12-13", 0));
}

TEST_F(WatchLoopTest, ADamagedRecordDoesNotStopTheWatchdog)
{
    ASSERT_TRUE(write_file(loadtime(), "22 serialization::archive 10 garbage"));
    Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), loop_environment());
    run_for(watch, 11);
    EXPECT_EQ(read_file(loadtime()), record_text(0, 1, "2026-12-13", 0));
    EXPECT_EQ(web_.received("SoftRecord/utime").size(), 1u) << "the fresh record's empty day is posted";
}

TEST_F(WatchLoopTest, ARequestedRestartClearsTheFlagAndStartsTheProgramOnceAfterTheReports)
{
    ASSERT_TRUE(write_file(loadtime(), record_text(1, 20, "2026-12-13", 0)));
    ASSERT_TRUE(write_file(fatal_log(), "fatal entry\r\n"));
    Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), loop_environment());
    // The main program closes itself for an update: flag 1, its time as it was.
    run_for(watch, 13, [&] { ASSERT_TRUE(write_file(loadtime(), record_text(1, 20, "2026-12-13", 1))); });

    EXPECT_EQ(read_file(loadtime()), record_text(1, 20, "2026-12-13", 0)) << "flag cleared, minutes not added";
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0], home_.path().toStdString() + "/Varbolinte");
    EXPECT_EQ(posts_before_start_[0], 2u) << "the reports went first";
}

TEST_F(WatchLoopTest, AProgramNotRunningIsFoundGoneAtTheFirstTick)
{
    ASSERT_TRUE(write_file(loadtime(), record_text(0, 0, "2026-12-13", 0)));
    Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), loop_environment());
    QSignalSpy finished(&watch, &Duvrek_Watch_start::signal_finished);
    ASSERT_TRUE(watch.start_watch(QStringLiteral("Varbolinte.exe")));
    ASSERT_TRUE(clock_->last_tick());
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_EQ(clock_->slept_ms(), 5000);
}

TEST_F(WatchLoopTest, AWatchdogGoingAwayEndsItsWatch)
{
    NamedProcess program(home_.path().toStdString(), "Varbolinte");
    ASSERT_TRUE(write_file(loadtime(), record_text(0, 5, "2026-12-13", 0)));
    {
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), loop_environment());
        ASSERT_TRUE(watch.start_watch(QStringLiteral("Varbolinte.exe")));
        ASSERT_TRUE(clock_->tick());
    }
    EXPECT_EQ(read_file(loadtime()), record_text(0, 5, "2026-12-13", 0)) << "nothing written";
}

TEST_F(WatchLoopTest, AnOpenedCopyStillHeldByAnEditorOutlivesTheQuitWithItsEdits)
{
    const auto exists = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    };
    // Once at a quit, once before the planned restart.
    for (const int restart_flag : {0, 1}) {
        SCOPED_TRACE(restart_flag);
        clock_ = std::make_shared<ManualClock>(kToday);
        ASSERT_TRUE(write_file(loadtime(), record_text(0, 0, "2026-12-13", 0)));
        TempFolderBed bed;
        ASSERT_TRUE(bed.ready());
        const std::string held = bed.place_copy(make_guid_text(), "季度报告.xlsx", "the friend's version");
        const std::string closed = bed.place_copy(make_guid_text(), "a.txt", "x");
        // The user edits the opened copy; the program quits, the editor stays.
        TempFolderBed::Editor editor(held, "edited after the quit");
        ASSERT_TRUE(editor.holding());
        WatchEnvironment env = loop_environment();
        env.temp_folder = QString::fromStdString(bed.temp_folder());
        {
            Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), env);
            run_for(watch, 1, [&] {
                ASSERT_TRUE(write_file(loadtime(), record_text(0, 0, "2026-12-13", restart_flag)));
            });
        }
        EXPECT_FALSE(exists(closed)) << "a copy nothing holds goes";
        ASSERT_TRUE(exists(held)) << "the copy the editor holds stays";
        ASSERT_TRUE(editor.save_and_close());
        EXPECT_EQ(TempFolderBed::read(held), "edited after the quit") << "the edit is in the copy the program knows";

        // Let go of, it goes at the next clean-up.
        Duvrek_Watch_start next(nullptr, QStringLiteral("Varbolinte.exe"), env);
        EXPECT_TRUE(next.delete_temp_files());
        EXPECT_FALSE(exists(held));
    }
}

// The main program asks for its restart while the watchdog's start-of-day save runs: its write of the flag comes
// between the save's read and its rename. It waits for the save's lock and goes in after it, so the flag stays and
// the program is started again; once, with the flag then cleared. With a record of an earlier day and with none.
TEST_F(WatchLoopTest, ARestartAskedDuringTheStartOfDaySaveIsKept)
{
    const struct {
        const char* what;
        QByteArray stored; // empty: no record yet
        std::string posted;
    } cases[] = {
        {"a record of yesterday", record_text(0, 40, "2026-12-12", 0),
         "clientIdentifie=00-1A-2B-3C-4D-5E&utime=40&day=2026-12-12"},
        {"no record yet", QByteArray(), "clientIdentifie=00-1A-2B-3C-4D-5E&utime=0&day="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock_ = std::make_shared<ManualClock>(kToday);
        started_.clear();
        web_.clear();
        QFile::remove(loadtime());
        if (!c.stored.isEmpty()) {
            ASSERT_TRUE(write_file(loadtime(), c.stored));
        }

        // The stand-in main program: the restart's write of the flag, which waits for a record to be there.
        std::mutex mutex;
        std::condition_variable changed;
        bool program_waits = false;
        LoadTimeFile::Result program_wrote = LoadTimeFile::Result::Failed;
        std::thread program_write;
        const auto restart_write = [&] {
            LoadTimeFile::Seams seams;
            seams.lock_busy = [&] {
                std::lock_guard<std::mutex> lock(mutex);
                program_waits = true;
                changed.notify_all();
            };
            const LoadTimeFile file(QFile::encodeName(loadtime()).toStdString(), LoadTimeFile::kLockWaitMs, seams);
            const LoadTimeFile::Result result = file.update([](LoadTime& record, LoadTimeFile::Found found) {
                record.restart_flag = 1;
                return found == LoadTimeFile::Found::Sound;
            });
            std::lock_guard<std::mutex> lock(mutex);
            program_wrote = result;
            changed.notify_all();
        };

        WatchEnvironment env = loop_environment();
        bool seam_passed = false;
        env.record_seams.before_write = [&] {
            if (seam_passed)
                return;
            seam_passed = true;
            // The save has read the record; the program writes now, and is let in only after the save's rename.
            program_write = std::thread(restart_write);
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(30), [&] {
                return program_waits || program_wrote != LoadTimeFile::Result::Failed;
            });
        };
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), env);
        run_for(watch, 1, [&] {
            program_write.join();
            EXPECT_TRUE(program_waits) << "the program's write did not wait for the save's lock";
            EXPECT_EQ(program_wrote, LoadTimeFile::Result::Written);
            EXPECT_EQ(read_file(loadtime()), record_text(0, 0, "2026-12-13", 1))
                << "the flag was lost, or the earlier day written back";
        });
        if (program_write.joinable())
            program_write.join();
        ASSERT_TRUE(seam_passed);

        ASSERT_EQ(started_.size(), 1u) << "the program was not started again";
        EXPECT_EQ(read_file(loadtime()), record_text(0, 0, "2026-12-13", 0)) << "one request, one restart";
        const auto posts = web_.received("SoftRecord/utime");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].body, c.posted);
    }
}

// A writer that holds the record's lock past the bound as the watchdog starts: the watchdog still watches, posts
// no day it could not save, and saves the run once the lock is free again, under the day the record has, so that
// the next start posts that day as its own and today starts at zero.
TEST_F(WatchLoopTest, ALockHeldPastItsBoundAtTheStartStillWatches)
{
    ASSERT_TRUE(write_file(loadtime(), record_text(0, 40, "2026-12-12", 0)));
    const int held = ::open(QFile::encodeName(loadtime() + QStringLiteral(".lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    WatchEnvironment env = loop_environment();
    env.record_lock_wait_ms = 100;
    {
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), env);
        run_for(watch, 11, [&] {
            EXPECT_EQ(read_file(loadtime()), record_text(0, 40, "2026-12-12", 0)) << "changed without the lock";
            ::close(held);
        });
    }
    EXPECT_TRUE(web_.received("SoftRecord/utime").empty()) << "a day posted that was not saved";
    EXPECT_EQ(read_file(loadtime()), record_text(0, 41, "2026-12-12", 0)) << "the earlier day's minutes left their day";
    EXPECT_TRUE(started_.empty());

    clock_ = std::make_shared<ManualClock>(kToday);
    Duvrek_Watch_start next(nullptr, QStringLiteral("Varbolinte.exe"), loop_environment());
    run_for(next, 0);
    const auto posts = web_.received("SoftRecord/utime");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, "clientIdentifie=00-1A-2B-3C-4D-5E&utime=41&day=2026-12-12");
    EXPECT_EQ(read_file(loadtime()), record_text(0, 0, "2026-12-13", 0));
}

// A data folder on a file system that does not lock (NFS without its lock service, a FUSE one): the record is
// written without the lock, as before there was one; the run's minutes are added, and a restart asked for is made
// once.
TEST_F(WatchLoopTest, AFileSystemWithoutLocksStillGetsTheRecord)
{
    for (const int error : {ENOLCK, EOPNOTSUPP, EINVAL}) {
        for (const int restart_flag : {0, 1}) {
            SCOPED_TRACE(std::string(std::strerror(error)) + ", restart flag " + std::to_string(restart_flag));
            clock_ = std::make_shared<ManualClock>(kToday);
            started_.clear();
            web_.clear();
            ASSERT_TRUE(write_file(loadtime(), record_text(1, 59, "2026-12-12", 0)));
            WatchEnvironment env = loop_environment();
            env.record_seams.flock = [error](int, int) {
                errno = error;
                return -1;
            };
            Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), env);
            run_for(watch, 11, [&] {
                EXPECT_EQ(read_file(loadtime()), record_text(0, 0, "2026-12-13", 0)) << "the day was not started";
                if (restart_flag == 1) {
                    ASSERT_TRUE(write_file(loadtime(), record_text(0, 0, "2026-12-13", 1)));
                }
            });
            const auto posts = web_.received("SoftRecord/utime");
            ASSERT_EQ(posts.size(), 1u);
            EXPECT_EQ(posts[0].body, "clientIdentifie=00-1A-2B-3C-4D-5E&utime=119&day=2026-12-12");
            EXPECT_EQ(read_file(loadtime()), record_text(0, restart_flag == 1 ? 0 : 1, "2026-12-13", 0));
            EXPECT_EQ(started_.size(), restart_flag == 1 ? 1u : 0u);
        }
    }
}

// loadtime.dk that is no record: a FIFO (which a blocking open would wait on for ever), a 100 MiB file, and links
// to them. The start takes it for damaged and replaces it at once, posting an empty day, and the watch goes on; a
// link to a sound record is followed as before.
TEST_F(WatchLoopTest, ARecordThatIsNoRecordIsReplacedAndTheWatchGoesOn)
{
    const QString elsewhere = home_.path() + QStringLiteral("/elsewhere");
    const std::string fifo = QFile::encodeName(elsewhere + QStringLiteral("/fifo")).toStdString();
    const std::string huge = QFile::encodeName(elsewhere + QStringLiteral("/huge")).toStdString();
    const std::string sound = QFile::encodeName(elsewhere + QStringLiteral("/sound")).toStdString();
    const std::string record = QFile::encodeName(loadtime()).toStdString();
    const struct {
        const char* what;
        std::string target; // the link's target; empty: the thing itself at loadtime.dk
        std::string made;   // what is made: fifo, huge or sound
        QByteArray written; // the record after a run of one minute
        std::string posted;
    } cases[] = {
        {"a FIFO", "", fifo, record_text(0, 1, "2026-12-13", 0), "clientIdentifie=00-1A-2B-3C-4D-5E&utime=0&day="},
        {"a 100 MiB record", "", huge, record_text(0, 1, "2026-12-13", 0),
         "clientIdentifie=00-1A-2B-3C-4D-5E&utime=0&day="},
        {"a link to a FIFO", fifo, fifo, record_text(0, 1, "2026-12-13", 0),
         "clientIdentifie=00-1A-2B-3C-4D-5E&utime=0&day="},
        {"a link to a 100 MiB record", huge, huge, record_text(0, 1, "2026-12-13", 0),
         "clientIdentifie=00-1A-2B-3C-4D-5E&utime=0&day="},
        {"a link to a sound record", sound, sound, record_text(2, 16, "2026-12-13", 0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock_ = std::make_shared<ManualClock>(kToday);
        web_.clear();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ::unlink(record.c_str());
        const std::string& at = c.target.empty() ? record : c.made;
        if (c.made == fifo) {
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        } else if (c.made == huge) {
            ASSERT_TRUE(write_record_of_100_mib(at));
        } else {
            ASSERT_TRUE(write_file(QFile::decodeName(at.c_str()), record_text(2, 15, "2026-12-13", 0)));
        }
        if (!c.target.empty()) {
            ASSERT_EQ(::symlink(c.target.c_str(), record.c_str()), 0);
        }

        // A start that waits on the FIFO is let go past the lock's bound, so that it fails rather than hangs.
        FifoRescue rescue(c.made == fifo ? at : fifo, std::chrono::milliseconds(LoadTimeFile::kLockWaitMs));
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), loop_environment());
        run_for(watch, 11, [&] {
            rescue.done();
            EXPECT_FALSE(rescue.rescued()) << "the start waited on the FIFO";
        });
        EXPECT_EQ(read_file(loadtime()), c.written);
        const auto posts = web_.received("SoftRecord/utime");
        EXPECT_EQ(posts.size(), c.posted.empty() ? 0u : 1u) << "the day's post";
        if (posts.size() == 1u && !c.posted.empty()) {
            EXPECT_LT(posts[0].body.size(), 100u) << "the 100 MiB date was posted";
            if (posts[0].body.size() < 100u) {
                EXPECT_EQ(posts[0].body, c.posted);
            }
        }
        if (c.made == sound) {
            EXPECT_EQ(read_file(QFile::decodeName(sound.c_str())), record_text(2, 15, "2026-12-13", 0));
        }
    }
}
