// The program from its entry to the event loop: the data folder, the single-instance rule, the no-network end
// and the restart flag; and what a crash leaves behind.

#include "../vlcont/VlContLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCodec>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A program folder of our own: the program as built, with a stand-in watchdog (a script) in place of the real
// one, which would rewrite the load-time record these tests look at.
void make_program_folder(const QString& folder, const QByteArray& watchdog_script)
{
    const QDir built(QStringLiteral(VL_PROGRAM_DIR));
    for (const QFileInfo& entry : built.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = folder + QLatin1Char('/') + entry.fileName();
        const QByteArray from = QFile::encodeName(entry.absoluteFilePath());
        if (entry.isDir()) {
            ASSERT_TRUE(QFile::link(entry.absoluteFilePath(), target));
        } else if (::link(from.constData(), QFile::encodeName(target).constData()) != 0) {
            ASSERT_TRUE(QFile::copy(entry.absoluteFilePath(), target)) << "hard links fail across file systems";
        }
    }
    const QString watchdog = folder + QStringLiteral("/Varbolinte_Watch_start");
    QFile::remove(watchdog);
    write_file(watchdog, watchdog_script);
    QFile::setPermissions(watchdog, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Each case's waits share one bound. It only ends a hung run: a sanitised program that shares two cores with the
// rest of the test run may wait minutes for one.
constexpr std::chrono::minutes kCaseBound(10);

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        deadline_ = std::chrono::steady_clock::now() + kCaseBound;
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(folder_.isValid());
        make_program_folder(folder_.path(), "#!/bin/sh\nexit 0\n");
        program_ = folder_.filePath(QStringLiteral("Varbolinte"));
    }
    void TearDown() override
    {
        for (QProcess* process : running_) {
            process->kill();
            process->waitForFinished(60000);
            delete process;
        }
    }

    // What is left of the case's bound, for a QProcess wait.
    int left_ms() const
    {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<milliseconds::rep>(left.count(), 1));
    }
    bool in_time() const { return std::chrono::steady_clock::now() < deadline_; }

    QProcessEnvironment environment(const QString& bind = QStringLiteral("127.0.0.1")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VARBOLINTE_BIND", bind);
        env.insert("VARBOLINTE_BROADCAST", "127.255.255.255");
        env.insert("XDG_RUNTIME_DIR", home_.path());
        return env;
    }

    QProcess* start(const QStringList& arguments, const QProcessEnvironment& env)
    {
        return start_program(program_, arguments, env);
    }

    QProcess* start_program(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        auto* process = new QProcess;
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        running_.push_back(process);
        EXPECT_TRUE(process->waitForStarted(left_ms()));
        return process;
    }

    // Runs to the end; the exit code, or -1 when it did not end within the case's bound.
    int run(const QStringList& arguments, const QProcessEnvironment& env)
    {
        QProcess* process = start(arguments, env);
        if (!process->waitForFinished(left_ms()))
            return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
    }

    QString data() const { return home_.path() + QStringLiteral("/DuvrekData"); }

    QTemporaryDir home_;
    QTemporaryDir folder_;
    QString program_;
    std::vector<QProcess*> running_;
    std::chrono::steady_clock::time_point deadline_;
};

const QByteArray kLoadTimeRestart = "22 serialization::archive 10 2 30 10 2026-12-12 1\n";
const QByteArray kLoadTimeNoRestart = "22 serialization::archive 10 2 30 10 2026-12-12 0\n";

} // namespace

TEST_F(StartupTest, ReachesTheEventLoopAndRefusesASecondCopy)
{
    write_file(data() + "/loadtime.dk", kLoadTimeRestart);
    QProcess* first = start({}, environment());

    // The restart flag 0 is written just before the event loop starts.
    while (read_file(data() + "/loadtime.dk") != kLoadTimeNoRestart && in_time()) {
        ASSERT_EQ(first->state(), QProcess::Running) << "the first copy ended early";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(read_file(data() + "/loadtime.dk"), kLoadTimeNoRestart) << "the event loop was not reached in the case's "
                                                                      << kCaseBound.count() << " minutes";
    EXPECT_TRUE(QFileInfo(data() + "/LOG_TEXT").isDir());
    EXPECT_TRUE(QFileInfo(data() + "/HeadImage").isDir());
    EXPECT_TRUE(read_file(data() + "/setting.dk").startsWith("22 serialization::archive 10 338100 "));

    EXPECT_EQ(run({"/autoStart"}, environment()), 1) << "a second copy in the same home exits with 1";
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(StartupTest, NoNetworkEndsWithOneAndLeavesTheRestartFlag)
{
    write_file(data() + "/loadtime.dk", kLoadTimeRestart);
    // An address of no interface of this machine: nothing is sent, the network test just finds no address.
    EXPECT_EQ(run({"/autoStart"}, environment(QStringLiteral("203.0.113.7"))), 1);
    EXPECT_EQ(read_file(data() + "/loadtime.dk"), kLoadTimeRestart);
}

// The running program serves its pipe on a socket only this user may open, and hands a connection that VL_cont
// accepts on 9765 to its peer engine, which answers the handshake.
TEST_F(StartupTest, TheRunningProgramServesItsPipeAndAnswersPeerConnections)
{
    // A loopback address of this test's own, so that no other running copy holds its port 9765.
    const int pid = static_cast<int>(::getpid());
    const QString address = QStringLiteral("127.%1.%2.9").arg(60 + pid % 60).arg((pid / 60) % 250);
    write_file(data() + "/loadtime.dk", kLoadTimeRestart);
    QProcess* program = start({}, environment(address));
    while (read_file(data() + "/loadtime.dk") != kLoadTimeNoRestart && in_time()) {
        ASSERT_EQ(program->state(), QProcess::Running) << "the program ended early";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(read_file(data() + "/loadtime.dk"), kLoadTimeNoRestart) << "the event loop was not reached in the case's "
                                                                      << kCaseBound.count() << " minutes";

    // XDG_RUNTIME_DIR is the private home here.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(home_.path() + "/DuvrekPipe").constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Connecting takes the three-block handshake: the peer engine's "duvrekok" answer must come back.
    VlContLibrary library;
    const VL_ContHandle connection = VL_EXPORT(library, DLL_Cont_connect)(
        address.toLatin1().constData(), "@C++anyone0", "22 serialization::archive 10 6 duvrek 1000");
    ASSERT_NE(connection, nullptr) << "no answer on " << address.toStdString() << ":9765";
    // Nobody is signed in: a listing request ends the connection instead of being answered.
    char block[1025] = {};
    std::strcpy(block, "22 serialization::archive 10 6 duvrek 1");
    ASSERT_EQ(VL_EXPORT(library, DLL_Cont_send)(connection, block, 1025), 1);
    int received = 0;
    EXPECT_EQ(VL_EXPORT(library, DLL_Cont_recv)(connection, block, 1025, &received), 0);
    VL_EXPORT(library, DLL_Cont_close)(connection);
    EXPECT_EQ(program->state(), QProcess::Running);

    // A quit while the connection library's threads run ends the process cleanly, not in a crash of one of
    // them under the library's torn-down tables.
    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    ASSERT_TRUE(program->waitForFinished(left_ms()));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
}

// With SIGCHLD ignored (a setting that survives exec) the launcher's wait for its helper process fails with
// ECHILD; start-up must still go on, start the watchdog and reach the event loop.
TEST_F(StartupTest, StartedWithChildSignalsIgnoredStillStartsTheWatchdogAndTheEventLoop)
{
    // A watchdog that leaves a mark.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    make_program_folder(folder.path(), "#!/bin/sh\necho started > \"$HOME/watchdog-started\"\n");

    write_file(data() + "/loadtime.dk", kLoadTimeRestart);
    const QStringList arguments = {QStringLiteral("--ignore-signal=CHLD"), folder.filePath(QStringLiteral("Varbolinte"))};
    QProcess* program = start_program(QStringLiteral("/usr/bin/env"), arguments, environment());
    while ((read_file(data() + "/loadtime.dk") != kLoadTimeNoRestart
            || !QFileInfo::exists(home_.filePath(QStringLiteral("watchdog-started"))))
           && in_time()) {
        ASSERT_EQ(program->state(), QProcess::Running) << "the program ended early";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(read_file(data() + "/loadtime.dk"), kLoadTimeNoRestart) << "the event loop was not reached";
    EXPECT_TRUE(QFileInfo::exists(home_.filePath(QStringLiteral("watchdog-started")))) << "no watchdog was started";
}

// The crash path writes its report and both fatal entries without any lock, so a crash while another thread
// holds the error log's lock still ends the process.
TEST_F(StartupTest, ACrashLeavesAReportAndTheFatalEntries)
{
    for (const char* how : {"segv", "abort", "locked"}) {
        SCOPED_TRACE(how);
        QDir(data()).removeRecursively();
        QProcess process;
        QProcessEnvironment env = environment();
        env.insert("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0");
        process.setProcessEnvironment(env);
        const QDateTime started = QDateTime::currentDateTime();
        process.start(QStringLiteral(VL_CRASH_PROGRAM), {QString::fromLatin1(how)});
        ASSERT_TRUE(process.waitForFinished(left_ms())) << "the crash did not end the process";
        const QDateTime ended = QDateTime::currentDateTime();
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);

        const QByteArray report = read_file(data() + "/LOG_TEXT/MiniDump.dmp");
        EXPECT_TRUE(report.contains("prod Duvrek\nver 3.1.13\n")) << report.toStdString();
        const int signal = std::string(how) == "abort" ? SIGABRT : SIGSEGV;
        EXPECT_TRUE(report.contains("signal " + QByteArray::number(signal) + "\n")) << report.toStdString();
        EXPECT_TRUE(report.contains("frames\n0x"));

        QTextCodec* codec = QTextCodec::codecForName("GB18030");
        const QString code = QStringLiteral("%1").arg(signal, 8, 16, QLatin1Char('0')).toUpper();
        for (const char* file : {"fatal_error.dk", "error.dk"}) {
            SCOPED_TRACE(file);
            const QString log = codec->toUnicode(read_file(data() + "/LOG_TEXT/" + file));
            const QRegularExpression entry(QStringLiteral(
                "^(\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d):\\d\\d\\d\r\n致命——错误: _1000_0_0_异常代码：%1  异常标记：[0-9A-F]{8}  "
                "异常地址：[0-9A-F]{8,16}  错误类型：[0-9A-F]{8}  \r\n$").arg(code));
            const QRegularExpressionMatch match = entry.match(log);
            ASSERT_TRUE(match.hasMatch()) << log.toStdString();
            // The time line is the local time of the crash: between the start and the end, to the second.
            QDateTime when = QDateTime::fromString(QString::number(started.date().year()) + "-" + match.captured(1),
                                                   QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            if (when.isValid() && when < started.addDays(-1))
                when = when.addYears(1); // the crash came after new year's midnight
            EXPECT_GE(when, started.addSecs(-1)) << match.captured(1).toStdString();
            EXPECT_LE(when, ended.addSecs(1)) << match.captured(1).toStdString();
        }
    }
}
