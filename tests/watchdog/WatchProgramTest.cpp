// The watchdog and the main program as real processes in a home of the test's own, posting to the web API test
// peer: one watchdog at a time; the planned restart brings the program back, watched by a new watchdog, every
// time; a crash is not restarted and its reports arrive; a killed program is not restarted and sends none.

#include "WebMultipart.h"
#include "qt/GbkCodec.h"

#include "WatchTestSupport.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>

using namespace watchtest;

namespace {

const QString kProgramDir = QStringLiteral(VL_PROGRAM_DIR);

// The processes of this user running the named executable with the given HOME.
std::vector<pid_t> processes_of(const std::string& name, const std::string& home)
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return pids;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        std::error_code error;
        std::string exe = std::filesystem::read_symlink(dir + "/exe", error).string();
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        if (error || std::filesystem::path(exe).filename() != name)
            continue;
        std::ifstream environ(dir + "/environ");
        std::string item;
        bool same_home = false;
        while (std::getline(environ, item, '\0'))
            same_home = same_home || item == "HOME=" + home;
        if (same_home)
            pids.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
    }
    ::closedir(proc);
    return pids;
}

class WatchProgramTest : public WatchHome {
protected:
    void SetUp() override
    {
        WatchHome::SetUp();
        write_settings(QStringLiteral("00-1A-2B-3C-4D-5E"));
        output_ = home_.path() + QStringLiteral("/output.txt");
    }
    void TearDown() override
    {
        // The processes this test started, and those they started in its home.
        for (QProcess* process : started_processes_) {
            process->kill();
            process->waitForFinished(10000);
            delete process;
        }
        for (int round = 0; round < 50; ++round) {
            std::vector<pid_t> left = processes_of("Varbolinte", home());
            for (pid_t pid : processes_of("Varbolinte_Watch_start", home()))
                left.push_back(pid);
            if (left.empty())
                break;
            for (pid_t pid : left)
                ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        WatchHome::TearDown();
    }

    std::string home() const { return home_.path().toStdString(); }

    QProcess* start(const QString& program)
    {
        auto* process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_.path());
        env.insert("XDG_RUNTIME_DIR", home_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A loopback address of this test's own, so that no other running copy holds the program's ports.
        const int pid = static_cast<int>(::getpid());
        env.insert("VARBOLINTE_BIND", QStringLiteral("127.%1.%2.11").arg(120 + pid % 60).arg((pid / 60) % 250));
        env.insert("VARBOLINTE_BROADCAST", "127.255.255.255");
        env.insert("VARBOLINTE_WEB", QString::fromStdString(web_.base_url()));
        env.insert("VARBOLINTE_TEST_HOOKS", "1");
        // Our crash handler, not the sanitizer's, takes the fault.
        env.insert("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0");
        process->setProcessEnvironment(env);
        // A file, not a pipe: the programs started later write to it after this process has gone.
        process->setStandardOutputFile(output_, QIODevice::Append);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, QStringList());
        started_processes_.push_back(process);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    int lines_with(const QString& text) const
    {
        return QString::fromUtf8(read_file(output_)).count(text);
    }
    std::vector<pid_t> programs() const { return processes_of("Varbolinte", home()); }
    std::vector<pid_t> watchdogs() const { return processes_of("Varbolinte_Watch_start", home()); }
    QString today_record(int flag) const
    {
        return QStringLiteral(" 10 ") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ')
            + QString::number(flag) + QLatin1Char('\n');
    }

    // Waits until the n-th start of the main program has reached its event loop's hooks and is watched.
    bool program_up(int starts, pid_t old_program, pid_t old_watchdog)
    {
        return wait_until(
            [&] {
                const auto p = programs();
                const auto w = watchdogs();
                return lines_with(QStringLiteral("test hooks on")) == starts && p.size() == 1 && p[0] != old_program
                    && w.size() == 1 && w[0] != old_watchdog;
            },
            std::chrono::seconds(120), WaitEvents::run, std::chrono::milliseconds(50));
    }

    QString output_;
    std::vector<QProcess*> started_processes_;
};

} // namespace

TEST_F(WatchProgramTest, ASecondWatchdogEndsAtOnceAndTheFirstEndsWhenTheProgramHasGone)
{
    NamedProcess program(home_.path().toStdString(), "Varbolinte");
    QProcess* first = start(kProgramDir + QStringLiteral("/Varbolinte_Watch_start"));
    ASSERT_TRUE(wait_until([&] { return read_file(loadtime()).endsWith(today_record(0).toUtf8()); },
        std::chrono::seconds(60), WaitEvents::run, std::chrono::milliseconds(50)))
        << read_file(output_).toStdString();

    QProcess* second = start(kProgramDir + QStringLiteral("/Varbolinte_Watch_start"));
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(first->state(), QProcess::Running);

    program.stop();
    ASSERT_TRUE(first->waitForFinished(60000)) << "the watchdog did not see the program go";
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(read_file(loadtime()).endsWith(today_record(0).toUtf8()));
    ASSERT_TRUE(web_.wait_for_requests(1, "SoftRecord/utime"));
    EXPECT_EQ(web_.received("SoftRecord/utime")[0].body, "clientIdentifie=00-1A-2B-3C-4D-5E&utime=0&day=");
    EXPECT_TRUE(programs().empty()) << "a program that just went is not started";
}

TEST_F(WatchProgramTest, EveryPlannedRestartBringsTheProgramBackAndACrashIsReportedNotRestarted)
{
    start(kProgramDir + QStringLiteral("/Varbolinte"));
    ASSERT_TRUE(program_up(1, 0, 0)) << read_file(output_).toStdString();

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        const pid_t program = programs()[0];
        const pid_t watchdog = watchdogs()[0];
        ASSERT_EQ(::kill(program, SIGUSR1), 0);
        ASSERT_TRUE(program_up(restart + 1, program, watchdog)) << read_file(output_).toStdString();
    }
    EXPECT_EQ(lines_with(QStringLiteral("重新启动：")), 2);
    ASSERT_TRUE(wait_until([&] { return read_file(loadtime()).endsWith(today_record(0).toUtf8()); },
        std::chrono::seconds(60), WaitEvents::run, std::chrono::milliseconds(50)));

    // A fault: the crash handler leaves its report and the fatal entries, the watchdog sends them.
    ASSERT_EQ(::kill(programs()[0], SIGUSR2), 0);
    ASSERT_TRUE(wait_until(
        [&] { return watchdogs().empty(); }, std::chrono::seconds(90), WaitEvents::run, std::chrono::milliseconds(50)))
        << read_file(output_).toStdString();
    EXPECT_TRUE(programs().empty());
    EXPECT_EQ(lines_with(QStringLiteral("重新启动")), 2) << "not started again after the crash";

    const auto logs = web_.received("BugReport/bug_log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(from_gbk(logs[0].form().at("log")).indexOf(QStringLiteral("致命——错误")), -1);
    EXPECT_EQ(web_.received("BugReport/soft_bug").size(), 1u);
    const auto reports = web_.received("BugReport/upload_bug");
    ASSERT_EQ(reports.size(), 1u);
    std::vector<testpeers::WebPart> parts;
    ASSERT_TRUE(testpeers::parse_multipart(reports[0].content_type, reports[0].body, parts));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].body, "MiniDump.dmp");
    // The MAC text the main program found and stored: empty on a machine whose only interface is loopback
    // (no interface with an IPv4 broadcast address), and sent as it is either way.
    data_folder = data_;
    DK_Stting settings;
    settings.readsetting();
    EXPECT_EQ(parts[1].body, settings.mac_text().toStdString());
    EXPECT_NE(parts[2].body.find("signal 11\n"), std::string::npos) << parts[2].body;
    EXPECT_FALSE(QFileInfo::exists(dump()));
    EXPECT_FALSE(QFileInfo::exists(fatal_log()));
}

TEST_F(WatchProgramTest, AKilledProgramIsNotStartedAgainAndLeavesNoCrashReport)
{
    start(kProgramDir + QStringLiteral("/Varbolinte"));
    ASSERT_TRUE(program_up(1, 0, 0)) << read_file(output_).toStdString();
    ASSERT_EQ(::kill(programs()[0], SIGKILL), 0);
    ASSERT_TRUE(wait_until(
        [&] { return watchdogs().empty(); }, std::chrono::seconds(60), WaitEvents::run, std::chrono::milliseconds(50)))
        << read_file(output_).toStdString();

    EXPECT_TRUE(programs().empty());
    EXPECT_EQ(lines_with(QStringLiteral("重新启动")), 0);
    EXPECT_GE(lines_with(QStringLiteral("文件写入成功")), 2) << "the start's new day and the end's minutes";
    EXPECT_TRUE(read_file(loadtime()).endsWith(today_record(0).toUtf8()));
    EXPECT_FALSE(QFileInfo::exists(dump()));
    EXPECT_TRUE(web_.received("BugReport/upload_bug").empty());
}
