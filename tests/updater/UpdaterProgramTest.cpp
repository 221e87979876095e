// The updater program itself, run from a program folder of its own against the web API test peer, as the main
// program starts it: the incremental update while the old program runs, the fall-back to the full installer,
// the single instance and the command line's refusals.

#include "UpdaterTestSupport.h"
#include "WebPeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace updatertest;

namespace {

// The fixture lays out a program folder and a home in a temporary directory, and a local web peer
// serves packages and their signatures. The tests publish packages, start the real updater with
// one argument of fields joined by #, and judge it from outside: by its exit code, its printed
// messages, the requests the peer received, and snapshots of the program folder. Programs the
// updater launches are small shell scripts that write their arguments into the home, which is how
// their start is observed. The peer must be running before anything is published, because
// addresses are built from its base address.
const QString kUpdater = QStringLiteral("Varbolinte_UpDate_3.3.8.1");

class UpdaterProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.start());
        program_ = root_.path() + "/program";
        home_ = root_.path() + "/home";
        QDir().mkpath(program_);
        QDir().mkpath(home_);
        ASSERT_TRUE(QFile::copy(VL_UPDATER_PROGRAM, program_ + "/" + kUpdater));
        ASSERT_TRUE(QFile::copy(VL_ZIP_LIBRARY, program_ + "/libZLibWrapLib.so"));
        // A name of this test's own, so that parallel tests never count each other's programs.
        edition_ = QStringLiteral("Vu%1").arg(::getpid());
        // A copy of sleep under the edition name gives a real process whose executable carries
        // that name and that does nothing but wait.
        ASSERT_TRUE(QFile::copy("/bin/sleep", program_ + "/" + edition_));
        write(program_ + "/readme.txt", "old readme");
    }

    void TearDown() override
    {
        // Runs also after a failed assertion, when the test has not stopped the program itself.
        // The guard matters because kill with -1 would signal every process the user may signal.
        if (sleeper_ > 0) {
            ::kill(sleeper_, SIGKILL);
            ::waitpid(sleeper_, nullptr, 0);
        }
    }

    // The old program, running under its name in the test's home.
    void start_old_program()
    {
        // Both strings are built before the fork, so the child has little left to do before it
        // becomes the other program.
        const std::string path = (program_ + "/" + edition_).toStdString();
        const std::string home = home_.toStdString();
        sleeper_ = ::fork();
        // If execl fails the child is still a copy of the test process; _exit ends it there
        // without running the test's own cleanup a second time.
        if (sleeper_ == 0) {
            ::setenv("HOME", home.c_str(), 1);
            ::execl(path.c_str(), path.c_str(), "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Just after the fork this link still names the test binary. Waiting until it names the
        // edition makes sure the old program can be found under its name before an updater is
        // started.
        const std::string exe = "/proc/" + std::to_string(sleeper_) + "/exe";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // With an error code read_symlink does not throw; a failed read gives an empty
                // path, which does not match, and the polling goes on.
                std::error_code error;
                return std::filesystem::read_symlink(exe, error).filename() == edition_.toStdString();
            },
            60000));
    }

    void stop_old_program()
    {
        ::kill(sleeper_, SIGTERM);
        ::waitpid(sleeper_, nullptr, 0);
        // The process has been reaped and its id may be reused, so TearDown must not signal it
        // again.
        sleeper_ = -1;
    }

    // Serves the bytes at the route and their signed manifest at the same route with .sig added,
    // then returns the full address for the updater's argument. A test that wants a damaged
    // package replaces the bytes afterwards and leaves the manifest alone.
    std::string publish(const std::string& route, const QByteArray& bytes, const std::string& kind = "incremental")
    {
        peer_.updates().put(route, bytes.toStdString());
        peer_.updates().put(route + ".sig", sign(bytes, edition_.toStdString(), kind).toStdString());
        return peer_.base_url() + route;
    }

    // test_hooks: the run trusts the test key that signs the packages.
    void start_updater(QProcess& updater, const QStringList& arguments, const QString& name = kUpdater,
                       bool test_hooks = true)
    {
        // Starts from the test run's own environment, which may already have the hooks switched
        // on; that is why the other branch removes the variable instead of just not setting it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (test_hooks)
            environment.insert("VARBOLINTE_TEST_HOOKS", "1");
        else
            environment.remove("VARBOLINTE_TEST_HOOKS");
        // The old program gets the same home, and the launched scripts write their files there.
        environment.insert("HOME", home_);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        updater.setProcessEnvironment(environment);
        // Standard output and error arrive in one stream, so the message checks need not know
        // which one was used.
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(program_ + "/" + name, arguments);
        ASSERT_TRUE(updater.waitForStarted(10000));
    }

    // Collects output until the text appears, the updater ends or a minute passes. It returns in
    // all three cases, so the caller has to check for the text itself. What was read stays in the
    // caller's string, and finish adds the rest to it.
    static QString wait_for_output(QProcess& updater, const QString& text, QString& output)
    {
        (void)QTest::qWaitFor(
            [&] {
                updater.waitForReadyRead(50);
                output += QString::fromUtf8(updater.readAll());
                return output.contains(text) || updater.state() == QProcess::NotRunning;
            },
            60000);
        return output;
    }

    // A crash gives -1, so it cannot be mistaken for the updater's own exit codes 0 and 1.
    static int finish(QProcess& updater, QString& output)
    {
        EXPECT_TRUE(updater.waitForFinished(90000));
        output += QString::fromUtf8(updater.readAll());
        return updater.exitStatus() == QProcess::NormalExit ? updater.exitCode() : -1;
    }

    // The launched script is a separate process and may write after the updater has ended. The
    // shell creates the file before echo fills it, so an empty file counts as not yet written.
    QByteArray wait_for_file(const QString& path)
    {
        (void)QTest::qWaitFor([&] { return !read(path).isEmpty(); }, 60000);
        return read(path);
    }

    testpeers::WebPeer peer_;
    QTemporaryDir root_;
    QString program_;
    QString home_;
    QString edition_;
    pid_t sleeper_ = -1;
};

} // namespace

TEST_F(UpdaterProgramTest, AppliesThePackageOnceTheOldProgramHasEnded)
{
    // The star after a name marks the entry as executable and is not part of the name, as the
    // expected snapshot further down shows.
    const QByteArray package = zip_of({{edition_.toStdString() + "*", "#!/bin/sh\necho \"$@\" > \"$HOME/started.txt\"\n"},
                                       {"readme.txt", "new readme"},
                                       {"lib/new.so", "new library"}});
    const std::string address = publish("update/inc.zip", package);
    start_old_program();
    const auto before = snapshot(program_);

    QProcess updater;
    // Eight fields: YES, a name, the incremental package's address and MD5, another name, the full
    // installer's address and MD5, and the edition. The full installer is not published here and
    // its MD5 is a filler, since a good incremental package must never lead to it.
    const QString argument = QStringLiteral("YES#Varbolinte/inc.zip#%1#%2#full.zip#%3#%4#%5")
                                 .arg(QString::fromStdString(address), md5_upper(package),
                                      QString::fromStdString(peer_.base_url() + "update/full.zip"),
                                      QString(32, QLatin1Char('F')), edition_);
    start_updater(updater, {argument});
    QString output;
    wait_for_output(updater, QStringLiteral("等待程序退出"), output);
    ASSERT_TRUE(output.contains(QStringLiteral("等待程序退出"))) << output.toStdString();
    // While the old program runs, the updater may announce that it is waiting but must not have
    // touched the folder.
    EXPECT_EQ(snapshot(program_), before);
    stop_old_program();

    EXPECT_EQ(finish(updater, output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("增量更新成功"))) << output.toStdString();
    // The new script stands under the old program's name and records its arguments, so this proves
    // both the replacement and the restart.
    EXPECT_EQ(wait_for_file(home_ + "/started.txt"), "/autoStart\n");

    auto expected = before;
    // Modes are decimal: 493 is octal 0755 for the program and the new directory, 420 is octal
    // 0644 for plain files.
    expected[edition_.toStdString()] = "F 493 #!/bin/sh\necho \"$@\" > \"$HOME/started.txt\"\n";
    expected["readme.txt"] = "F 420 new readme";
    expected["lib"] = "D 493 ";
    expected["lib/new.so"] = "F 420 new library";
    EXPECT_EQ(snapshot(program_), expected);
    EXPECT_TRUE(peer_.received("update/full.zip").empty());
}

TEST_F(UpdaterProgramTest, ABadPackageFallsBackToTheFullInstaller)
{
    QByteArray package = zip_of({{"readme.txt", "new readme"}});
    const std::string address = publish("update/inc.zip", package);
    // One byte changed on the way, with the publisher's digest and signature.
    const QString md5 = md5_upper(package);
    package[30] = static_cast<char>(package[30] ^ 0x01);
    // Replaces the package alone. The manifest and the MD5 were made from the unchanged bytes, so
    // the download no longer matches either.
    peer_.updates().put("update/inc.zip", package.toStdString());

    const QByteArray archive = zip_of({{"Setup*", "#!/bin/sh\necho \"$@\" > \"$HOME/setup.txt\"\n"}, {"payload/a", "a"}});
    const std::string full = publish("update/full.zip", archive, "full");
    const auto before = snapshot(program_);

    QProcess updater;
    start_updater(updater, {QStringLiteral("YES#p#%1#%2#f#%3#%4#%5")
                                .arg(QString::fromStdString(address), md5, QString::fromStdString(full),
                                     md5_upper(archive), edition_)});
    QString output;
    EXPECT_EQ(finish(updater, output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("开启下载完整安装"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("重新安装成功"))) << output.toStdString();
    EXPECT_EQ(wait_for_file(home_ + "/setup.txt"), "/VERYSILENT\n");
    EXPECT_EQ(snapshot(program_), before);
}

TEST_F(UpdaterProgramTest, CommandLineRefusalsAndASecondUpdater)
{
    QProcess bare;
    start_updater(bare, {});
    QString output;
    EXPECT_EQ(finish(bare, output), 1);
    // No argument was passed, yet the count is 1, because the program's own name is included.
    EXPECT_TRUE(output.contains(QStringLiteral("参数错误！个数：1"))) << output.toStdString();

    QProcess seven;
    // Seven fields, with the edition missing at the end; the refusal has to come before anything
    // is requested.
    start_updater(seven, {QString::fromStdString("YES#p#" + peer_.base_url() + "update/inc.zip#A#f#B#C")});
    output.clear();
    EXPECT_EQ(finish(seven, output), 1);
    EXPECT_TRUE(peer_.received().empty());

    // The first updater hangs on a download that never answers; a second one under the same name refuses.
    peer_.script("update/hang.zip", testpeers::WebScript::silent());
    QProcess first;
    start_updater(first, {QString::fromStdString("YES#p#" + peer_.base_url() + "update/hang.zip#A#f#B#C#" +
                                                 edition_.toStdString())});
    // Once its request has arrived, the first updater is known to be up and busy. Starting the
    // second one earlier would leave open which of the two came first.
    ASSERT_TRUE(peer_.wait_for_requests(1, "update/hang.zip", 30000));
    QProcess second;
    start_updater(second, {QString::fromStdString("YES#p#" + peer_.base_url() + "update/other.zip#A#f#B#C#" +
                                                  edition_.toStdString())});
    output.clear();
    EXPECT_EQ(finish(second, output), 1);
    EXPECT_TRUE(peer_.received("update/other.zip").empty());
    // The silent download would keep the first updater running, so it is ended by force.
    first.kill();
    first.waitForFinished(10000);
}

// A build without the publisher's key trusts the test key only in a test run: otherwise nothing is fetched and
// the program folder stays as it was.
TEST_F(UpdaterProgramTest, WithoutTheTestSwitchATestKeyPackageIsRefused)
{
    // Both packages are published with matching digests and signatures, so the missing switch is
    // the one reason left for the refusal.
    const QByteArray package = zip_of({{"readme.txt", "new readme"}});
    const std::string address = publish("update/inc.zip", package);
    const QByteArray archive = zip_of({{"Setup*", "#!/bin/sh\necho \"$@\" > \"$HOME/setup.txt\"\n"}});
    const std::string full = publish("update/full.zip", archive, "full");
    const auto before = snapshot(program_);

    QProcess updater;
    start_updater(updater,
                  {QStringLiteral("YES#p#%1#%2#f#%3#%4#%5")
                       .arg(QString::fromStdString(address), md5_upper(package), QString::fromStdString(full),
                            md5_upper(archive), edition_)},
                  kUpdater, false);
    QString output;
    EXPECT_EQ(finish(updater, output), 1) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("没有内置发布者的更新公钥"))) << output.toStdString();
    EXPECT_EQ(snapshot(program_), before);
    // Not even a signature may have been requested, nor may the full installer be tried as a
    // fall-back.
    EXPECT_TRUE(peer_.received().empty());
    EXPECT_FALSE(QFileInfo::exists(home_ + "/setup.txt"));
}
