// A restart for an update writes the restart flag 1 into the watchdog's load-time record and then quits, off the
// program's thread. The program never makes the record: asked before the watchdog has made it, it waits for it
// within its bound (here a stand-in watchdog makes it late), and without it does not quit and says why.

#include "../support/StrangeRecords.h"
#include "../support/WaitUntil.h"
#include "HeadlessProgram.h"
#include "program/ProgramWindow.h"
#include "LoadTimeFile.h"
#include "qt/GbkCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The balloons the program posts; nothing else of a window.
class BalloonWindow : public ProgramWindow {
public:
    void post_balloon(int, std::string title, std::string text, std::string) override
    {
        balloons.push_back(from_gbk(title) + QLatin1Char('|') + from_gbk(text));
    }
    void show_window(bool) override {}
    void show_page(int) override {}
    int current_page() const override { return 0; }
    void show_busy(const QString&, int) override {}
    void hide_busy() override {}
    void show_cursor_message(const QString&) override {}
    bool ask_question(const QString&, const QString&, bool) override { return false; }
    void open_user_information(int) override {}
    QRect available_area() const override { return {}; }
    lbrowse* local_browser() const override { return nullptr; }
    void transfer_started(QPoint) override {}

    std::vector<QString> balloons;
};

class ProgramRestartTest : public ::testing::Test {
protected:
    void start(int record_wait_ms, LoadTimeFile::Seams seams = {}, int lock_wait_ms = LoadTimeFile::kLockWaitMs)
    {
        ASSERT_TRUE(dir.isValid());
        Program::Services services = headless(dir.path() + QStringLiteral("/pipe"));
        services.loadtime_path = record();
        services.restart_limits.record_wait_ms = record_wait_ms;
        services.restart_limits.lock_wait_ms = lock_wait_ms;
        services.record_seams = std::move(seams);
        program = std::make_unique<Program>(std::move(services));
        bool failed = false;
        program->find_network(failed);
        ASSERT_FALSE(failed);
        program->start();
        ProgramControl::WindowSteps steps;
        steps.finish = [this] { ++finished; };
        program->attach_window(&window, steps);
    }
    void TearDown() override
    {
        if (program)
            program->detach_window();
    }

    // The program's end, as the program's main makes it once its event loop has returned.
    void end()
    {
        program->detach_window();
        program.reset();
    }

    QString record() const { return dir.path() + QStringLiteral("/loadtime.dk"); }
    std::string record_text() const
    {
        QFile file(record());
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QTemporaryDir dir;
    BalloonWindow window;
    std::unique_ptr<Program> program;
    int finished = 0;
};

} // namespace

TEST_F(ProgramRestartTest, ARestartAskedBeforeTheWatchdogsRecordWaitsForItAndThenQuits)
{
    start(120000);
    QSignalSpy waiting(&program->restart_flag(), &RestartFlag::waiting_for_record);
    program->restart_for_update();
    ASSERT_TRUE(wait_until([&] { return waiting.count() == 1; })) << "the restart did not wait for the record";
    EXPECT_FALSE(program->quitting());
    EXPECT_FALSE(QFileInfo::exists(record())) << "the program never makes the record";

    // The watchdog makes its record late, as its start-of-day save, under the record's lock.
    const LoadTimeFile watchdog(QFile::encodeName(record()).toStdString());
    ASSERT_EQ(watchdog.update([](LoadTime& r, LoadTimeFile::Found) {
        r.date = "2026-12-16";
        return true;
    }), LoadTimeFile::Result::Written);

    ASSERT_TRUE(wait_until([&] { return finished == 1; })) << "the program did not quit once the record was there";
    EXPECT_TRUE(program->quitting());
    EXPECT_EQ(record_text(), "22 serialization::archive 10 0 0 10 2026-12-16 1\n");
    EXPECT_TRUE(window.balloons.empty());
}

TEST_F(ProgramRestartTest, WithoutTheWatchdogsRecordTheProgramStaysAndSaysWhy)
{
    start(300);
    QSignalSpy ended(&program->restart_flag(), &RestartFlag::restart_ended);
    program->restart_for_update();
    ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }));
    EXPECT_EQ(ended.at(0).at(0).toInt(), RestartFlag::NoRecord);
    EXPECT_FALSE(program->quitting()) << "a restart nobody would make is not a quit";
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(QFileInfo::exists(record()));
    ASSERT_EQ(window.balloons.size(), 1u);
    EXPECT_EQ(window.balloons[0], QStringLiteral("更新提示|看门狗尚未就绪，软件没有退出，请稍后再试"));

    // Asked again once the watchdog is there, it goes.
    const LoadTimeFile watchdog(QFile::encodeName(record()).toStdString());
    ASSERT_EQ(watchdog.update([](LoadTime&, LoadTimeFile::Found) { return true; }), LoadTimeFile::Result::Written);
    program->restart_for_update();
    ASSERT_TRUE(wait_until([&] { return finished == 1; }));
    EXPECT_EQ(record_text(), "22 serialization::archive 10 0 0 0  1\n");
}

TEST_F(ProgramRestartTest, AQuitWhileTheRestartWaitsWritesNoFlag)
{
    start(120000);
    QSignalSpy waiting(&program->restart_flag(), &RestartFlag::waiting_for_record);
    QSignalSpy ended(&program->restart_flag(), &RestartFlag::restart_ended);
    program->restart_for_update();
    ASSERT_TRUE(wait_until([&] { return waiting.count() == 1; }));
    EXPECT_TRUE(program->quit());
    ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }));
    EXPECT_EQ(ended.at(0).at(0).toInt(), RestartFlag::Cancelled);

    // The record the watchdog makes afterwards keeps no restart the user did not get.
    const LoadTimeFile watchdog(QFile::encodeName(record()).toStdString());
    ASSERT_EQ(watchdog.update([](LoadTime&, LoadTimeFile::Found) { return true; }), LoadTimeFile::Result::Written);
    ASSERT_TRUE(wait_until([&] { return finished == 1; }));
    EXPECT_EQ(record_text(), "22 serialization::archive 10 0 0 0  0\n");
}

// A data folder on a file system that does not lock (NFS without its lock service): the start's 0 and the
// restart's 1 are written without the lock, and the program quits for its restart.
TEST_F(ProgramRestartTest, AFileSystemWithoutLocksStillTakesTheFlag)
{
    ASSERT_TRUE(dir.isValid());
    {
        std::ofstream(record().toStdString()) << "22 serialization::archive 10 1 5 10 2026-12-16 1\n";
    }
    LoadTimeFile::Seams seams;
    seams.flock = [](int, int) {
        errno = ENOLCK;
        return -1;
    };
    start(120000, seams);
    program->clear_restart_flag();
    ASSERT_TRUE(wait_until([&] { return record_text() == "22 serialization::archive 10 1 5 10 2026-12-16 0\n"; }))
        << "the start's 0 was not written: " << record_text();
    program->restart_for_update();
    ASSERT_TRUE(wait_until([&] { return finished == 1; })) << "the program did not quit for its restart";
    EXPECT_EQ(record_text(), "22 serialization::archive 10 1 5 10 2026-12-16 1\n");
    EXPECT_TRUE(window.balloons.empty());
}

// loadtime.dk that is no record the watchdog wrote: a FIFO (a blocking open waits on it for ever), a 100 MiB file,
// a link to a FIFO, hours beyond the day. The program takes it for no record: the start writes nothing, the
// restart waits for the watchdog's record and, without it, stays and says why; the record is left as it is and
// the program's end waits on nothing.
TEST_F(ProgramRestartTest, ARecordThatIsNoRecordHoldsUpNeitherTheRestartNorTheEnd)
{
    ASSERT_TRUE(dir.isValid());
    const std::string path = record().toStdString();
    const std::string fifo = dir.path().toStdString() + "/fifo";
    const struct {
        const char* what;
        std::function<bool()> make;
        std::string fifo; // where a reader may wait
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo(path.c_str(), 0600) == 0; }, path},
        {"a 100 MiB record", [&] { return write_record_of_100_mib(path); }, ""},
        {"a link to a FIFO",
         [&] { return ::mkfifo(fifo.c_str(), 0600) == 0 && ::symlink(fifo.c_str(), path.c_str()) == 0; }, fifo},
        {"25 hours of one day",
         [&] {
             std::ofstream(path) << "22 serialization::archive 10 25 0 10 " << LoadTimeFile::local_today() << " 0\n";
             return true;
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        ::unlink(fifo.c_str());
        ASSERT_TRUE(c.make());
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        window.balloons.clear();
        finished = 0;

        // A read that waits on the FIFO is let go past the lock's bound, so that the test fails rather than hangs.
        FifoRescue rescue(c.fifo.empty() ? fifo : c.fifo, std::chrono::milliseconds(LoadTimeFile::kLockWaitMs));
        start(300);
        QSignalSpy ended(&program->restart_flag(), &RestartFlag::restart_ended);
        program->clear_restart_flag();
        program->restart_for_update();
        ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }, std::chrono::seconds(120)));
        EXPECT_EQ(ended.at(0).at(0).toInt(), RestartFlag::NoRecord);
        EXPECT_EQ(finished, 0) << "the program quit on a flag nobody reads";
        ASSERT_EQ(window.balloons.size(), 1u);
        EXPECT_EQ(window.balloons[0], QStringLiteral("更新提示|看门狗尚未就绪，软件没有退出，请稍后再试"));
        end();
        rescue.done();
        EXPECT_FALSE(rescue.rescued()) << "the program waited on the FIFO";

        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the program replaced what it took for no record";
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

// The start's 0 waits for a lock another holds, and a restart is queued behind it, as the program ends: the end
// waits for the record one lock bound in all, not one for each write.
TEST_F(ProgramRestartTest, TheEndWaitsOnTheRecordOneLockBoundInAll)
{
    ASSERT_TRUE(dir.isValid());
    {
        std::ofstream(record().toStdString()) << "22 serialization::archive 10 1 5 10 2026-12-16 0\n";
    }
    const int held = ::open((record() + QStringLiteral(".lock")).toStdString().c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                            0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::atomic<int> waits{0};
    LoadTimeFile::Seams seams;
    seams.lock_busy = [&] { ++waits; };
    constexpr int kLockWaitMs = 6000;
    start(120000, seams, kLockWaitMs);
    program->clear_restart_flag();
    ASSERT_TRUE(wait_until([&] { return waits.load() == 1; }));
    program->restart_for_update();
    end();
    ::close(held);
    // The write queued behind the waiting one never waits a bound of its own.
    EXPECT_EQ(waits.load(), 1) << "a write queued at the end waited on the lock again";
    EXPECT_EQ(record_text(), "22 serialization::archive 10 1 5 10 2026-12-16 0\n");
}
