// The program from its entry to the event loop: the data folder, the single-instance rule, the no-network end
// and the restart flag; and what a crash leaves behind.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

const QString kProgram = QStringLiteral(VL_PROGRAM_DIR "/Varbolinte");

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

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home_.isValid()); }
    void TearDown() override
    {
        for (QProcess* process : running_) {
            process->kill();
            process->waitForFinished(5000);
            delete process;
        }
    }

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
        auto* process = new QProcess;
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(kProgram, arguments);
        running_.push_back(process);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Runs to the end; the exit code, or -1 when it did not end in time.
    int run(const QStringList& arguments, const QProcessEnvironment& env)
    {
        QProcess* process = start(arguments, env);
        if (!process->waitForFinished(60000))
            return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -2;
    }

    QString data() const { return home_.path() + QStringLiteral("/DuvrekData"); }

    QTemporaryDir home_;
    std::vector<QProcess*> running_;
};

const QByteArray kLoadTimeRestart = "22 serialization::archive 10 2 30 10 2026-12-12 1\n";
const QByteArray kLoadTimeNoRestart = "22 serialization::archive 10 2 30 10 2026-12-12 0\n";

} // namespace

TEST_F(StartupTest, ReachesTheEventLoopAndRefusesASecondCopy)
{
    write_file(data() + "/loadtime.dk", kLoadTimeRestart);
    QProcess* first = start({}, environment());

    // The restart flag 0 is written just before the event loop starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(data() + "/loadtime.dk") != kLoadTimeNoRestart && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(first->state(), QProcess::Running) << "the first copy ended early";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(read_file(data() + "/loadtime.dk"), kLoadTimeNoRestart);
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

TEST_F(StartupTest, ACrashLeavesAReportAndAFatalEntry)
{
    for (const char* how : {"segv", "abort"}) {
        SCOPED_TRACE(how);
        QDir(data()).removeRecursively();
        QProcess process;
        QProcessEnvironment env = environment();
        env.insert("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VL_CRASH_PROGRAM), {QString::fromLatin1(how)});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);

        const QByteArray report = read_file(data() + "/LOG_TEXT/MiniDump.dmp");
        EXPECT_TRUE(report.contains("prod Duvrek\nver 3.1.13\n")) << report.toStdString();
        const int signal = std::string(how) == "segv" ? SIGSEGV : SIGABRT;
        EXPECT_TRUE(report.contains("signal " + QByteArray::number(signal) + "\n")) << report.toStdString();
        EXPECT_TRUE(report.contains("frames\n0x"));

        QTextCodec* gbk = QTextCodec::codecForName("GBK");
        const QString fatal = gbk->toUnicode(read_file(data() + "/LOG_TEXT/fatal_error.dk"));
        const QString code = QStringLiteral("%1").arg(signal, 8, 16, QLatin1Char('0')).toUpper();
        EXPECT_TRUE(fatal.contains(QStringLiteral("\r\n致命——错误: _1000_0_0_异常代码：") + code)) << fatal.toStdString();
        EXPECT_TRUE(gbk->toUnicode(read_file(data() + "/LOG_TEXT/error.dk")).contains(QStringLiteral("致命——错误: ")));
    }
}
