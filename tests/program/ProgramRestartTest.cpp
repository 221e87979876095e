// A restart for an update writes the restart flag 1 into the watchdog's load-time record and then quits, off the
// program's thread. The program never makes the record: asked before the watchdog has made it, it waits for it
// within its bound (here a stand-in watchdog makes it late), and without it does not quit and says why.

#include "../support/WaitUntil.h"
#include "HeadlessProgram.h"
#include "program/ProgramWindow.h"
#include "LoadTimeFile.h"
#include "qt/GbkCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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
    void start(int record_wait_ms)
    {
        ASSERT_TRUE(dir.isValid());
        Program::Services services = headless(dir.path() + QStringLiteral("/pipe"));
        services.loadtime_path = record();
        services.restart_limits.record_wait_ms = record_wait_ms;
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
