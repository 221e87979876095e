// The incremental step against the web API test peer: a signed package replaces what it holds in the program
// folder and the program starts again; every refusal and every failure leaves the folder as it was.

#include "CodePage.h"
#include "UpdateFolders.h"
#include "UpdaterTestSupport.h"
#include "VL_Install.h"
#include "VL_Updata.h"
#include "updater_main.h"
#include "WebPeer.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace updatertest;
using zipfixture::Entry;

namespace {

// Runs the updater's steps against a local web peer and a small program folder, then compares the
// folder with a snapshot taken beforehand. A test publishes a package with its signature, changes
// hooks in context_ where it needs to, builds a step from that context and passes it to run, which
// waits for the step's end. Launches and message boxes are not real: they land in recorded_, which
// has to be cleared between cases that look at it. The later tests go through updater_main, which
// tries the incremental step first and then the full install, and the last one starts real
// processes.
class IncrementalStepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.start());
        program_ = root_.path() + QStringLiteral("/program");
        downloads_ = root_.path() + QStringLiteral("/home/DuvrekData/Update");
        make_program_folder();
        // The star marks an entry as executable and is not part of its name. At the top level the
        // package holds App, data and new.txt, installed in that order, which the failure tests
        // rely on.
        package_ = zip_of({{"App*", "new app"}, {"data/new.txt", "new data"}, {"new.txt", "added"}});
        context_ = test_context(program_, downloads_, &recorded_);
    }

    // Builds the old program afresh, with different modes and a hidden file so that the snapshot
    // notices a lost mode or a forgotten dot file. A test that has let an update succeed calls it
    // again before it compares with before_.
    void make_program_folder()
    {
        QDir(program_).removeRecursively();
        write(program_ + "/App", "old app", 0755);
        write(program_ + "/lib.so", "old lib", 0644);
        write(program_ + "/data/old.txt", "old data", 0600);
        write(program_ + "/data/.hidden", "hidden setting", 0644);
        write(program_ + "/keep.txt", "kept", 0644);
        before_ = snapshot(program_);
    }

    // Serves bytes at route, and a signature beside them unless it is null.
    std::string publish(const std::string& route, const QByteArray& bytes, const QByteArray& signature)
    {
        peer_.updates().put(route, bytes.toStdString());
        // Null and empty differ here: QByteArray() serves no signature at all, while
        // QByteArray("") serves one of zero bytes.
        if (!signature.isNull())
            peer_.updates().put(route + ".sig", signature.toStdString());
        return peer_.base_url() + route;
    }

    // Connects before starting, since a step may be over inside start(), which then returns true
    // and needs no event loop. Otherwise it waits up to 60 seconds. A step that ends without its
    // signal is reported through over, apart from the success that is returned.
    bool run(UpdateStep& step, const std::string& address, const QString& md5)
    {
        QEventLoop loop;
        bool over = false;
        QObject::connect(&step, &UpdateStep::signal_updata_over, &loop, [&] {
            over = true;
            loop.quit();
        });
        if (!step.start(QString::fromStdString(address), md5)) {
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        EXPECT_TRUE(over);
        return step.succeeded();
    }

    // Nothing but the program's own entries: no backup or unpack folder left behind.
    QStringList leftovers() const
    {
        // Hidden entries are listed too, so a backup or unpack folder whose name starts with a dot
        // would not be missed.
        return QDir(program_).entryList({QStringLiteral("*_old"), QStringLiteral("*_zip")},
                                        QDir::AllEntries | QDir::Hidden);
    }

    testpeers::WebPeer peer_;
    QTemporaryDir root_;
    QString program_;
    QString downloads_;
    // Maps a path inside the program folder to its type, its mode in decimal and its content, such
    // as "F 493 old app".
    std::map<std::string, std::string> before_;
    QByteArray package_;
    Recorded recorded_;
    UpdateContext context_;
};

} // namespace

TEST_F(IncrementalStepTest, AppliesASignedPackageAndStartsTheProgram)
{
    // A package made on Windows: an entry name in GBK without the UTF-8 mark.
    std::vector<Entry> entries = {zipfixture::file("App", "new app"), zipfixture::file("data/new.txt", "new data"),
                                  zipfixture::file("new.txt", "added"),
                                  zipfixture::file(wide_to_oem(utf8_to_wide("说明.txt")), "notes")};
    // Zip keeps Unix modes in the upper 16 bits of this field: 0100000 marks a regular file and
    // 0755 makes it executable.
    entries[0].external = 0100755u << 16;
    package_ = zip_of_entries(entries);
    const std::string address = publish("up/inc.zip", package_, sign(package_));
    // The published digest in lower case is accepted too.
    VL_Updata step(true, QStringLiteral("App"), context_);
    ASSERT_TRUE(run(step, address, md5_upper(package_).toLower()));

    // The expectation starts from the old snapshot, so lib.so and keep.txt, which the package does
    // not hold, must come through unchanged.
    std::map<std::string, std::string> expected = before_;
    // Modes are written in decimal: 493 is 0755 and 420 is 0644.
    expected["App"] = "F 493 new app";
    expected.erase("data/old.txt");
    expected.erase("data/.hidden");   // the package's folder replaces the old one whole
    expected["data/new.txt"] = "F 420 new data";
    expected["new.txt"] = "F 420 added";
    expected["说明.txt"] = "F 420 notes";
    EXPECT_EQ(snapshot(program_), expected);
    EXPECT_TRUE(leftovers().isEmpty());
    ASSERT_EQ(recorded_.launched.size(), 1u);
    EXPECT_EQ(recorded_.launched[0].first, program_ + "/App");
    EXPECT_EQ(recorded_.launched[0].second, QStringList{"/autoStart"});
    EXPECT_TRUE(recorded_.asked.isEmpty());
    // The package stays in the update folder for a later run.
    EXPECT_EQ(read(downloads_ + "/inc.zip"), package_);
}

// The package is unpacked from the file that was checked: bytes put in its place afterwards are never read.
TEST_F(IncrementalStepTest, APackageReplacedAfterTheCheckIsNotTheOneUnpacked)
{
    const std::string address = publish("up/swap.zip", package_, sign(package_));
    const QByteArray evil = zip_of({{"App*", "evil app"}, {"evil.txt", "evil"}});
    // Keeps the real unpack function before the hook is replaced, so that the wrapper can pass the
    // call on to it.
    const auto unpack = context_.unpack;
    context_.unpack = [&](const QString& archive, const QString& folder) {
        write(downloads_ + "/swap.zip.new", evil);
        // A rename puts a different file under the name and leaves the checked one intact for
        // whoever has it open. Writing into swap.zip directly would change the checked file itself
        // and test something else.
        EXPECT_EQ(std::rename(QFile::encodeName(downloads_ + "/swap.zip.new").constData(),
                              QFile::encodeName(downloads_ + "/swap.zip").constData()),
                  0);
        return unpack(archive, folder);
    };
    VL_Updata step(true, QStringLiteral("App"), context_);
    // The step has to succeed, not just refuse: it goes on with the bytes it checked, whatever now
    // bears the name.
    ASSERT_TRUE(run(step, address, md5_upper(package_)));
    EXPECT_EQ(read(program_ + "/App"), "new app");
    EXPECT_EQ(read(program_ + "/new.txt"), "added");
    EXPECT_FALSE(QFileInfo::exists(program_ + "/evil.txt"));
}

TEST_F(IncrementalStepTest, RestartArgumentFollowsWhetherTheProgramChanged)
{
    const QByteArray without_program = zip_of({{"new.txt", "added"}});
    struct Case {
        const char* what;
        bool automatic;
        QByteArray package;
        QStringList arguments;
    };
    // Only an interactive run that replaced App starts the program without an argument. If App is
    // not in the package, or the run is automatic, /autoStart is passed.
    const Case cases[] = {
        {"interactive, program replaced", false, package_, {}},
        {"interactive, program unchanged", false, without_program, {"/autoStart"}},
        {"automatic, program unchanged", true, without_program, {"/autoStart"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // recorded_ lives as long as the fixture, so without this the second case would count two
        // launches.
        recorded_.launched.clear();
        const std::string address = publish("up/r" + std::to_string(n++) + ".zip", c.package, sign(c.package));
        VL_Updata step(c.automatic, QStringLiteral("App"), context_);
        ASSERT_TRUE(run(step, address, md5_upper(c.package))) << c.what;
        ASSERT_EQ(recorded_.launched.size(), 1u) << c.what;
        EXPECT_EQ(recorded_.launched[0].second, c.arguments) << c.what;
    }
}

TEST_F(IncrementalStepTest, RefusedPackagesLeaveTheFolderAsItWas)
{
    const QByteArray good_signature = sign(package_);
    QByteArray changed = package_;
    // Flips the lowest bit of one byte, so the length stays the same and only a digest can tell
    // the two packages apart.
    changed[40] = static_cast<char>(changed[40] ^ 0x01);
    auto signed_zip = [](const std::vector<Entry>& entries) { return zip_of_entries(entries); };
    struct Case {
        const char* what;
        QByteArray bytes;
        QByteArray signature;  // null: none served
        QString md5;
    };
    // The first case is stopped by the published digest. In the second the digest fits the changed
    // bytes, so the signature alone must refuse it. From the third on the package is intact and
    // the fault lies in the signature: absent, wrong in length, made with another key, or made for
    // an older version, another kind of step, another edition or other bytes.
    std::vector<Case> cases = {
        {"a changed byte, the original's digest and signature", changed, good_signature, md5_upper(package_)},
        {"a changed byte with its digest, the original's signature", changed, good_signature, md5_upper(changed)},
        {"no signature", package_, QByteArray(), md5_upper(package_)},
        {"a 65-byte signature", package_, good_signature + "x", md5_upper(package_)},
        {"an empty signature", package_, QByteArray(""), md5_upper(package_)},
        {"another key's signature", package_, sign(package_, "App", "incremental", "3.3.8.2", key_path("other-test.pem")),
         md5_upper(package_)},
        {"an older package served as newer", package_, sign(package_, "App", "incremental", "3.3.7.0"),
         md5_upper(package_)},
        {"the full installer's manifest", package_, sign(package_, "App", "full"), md5_upper(package_)},
        {"another edition's manifest", package_, sign(package_, "s"), md5_upper(package_)},
        {"a manifest naming other bytes", package_, sign(changed), md5_upper(package_)},
    };
    // These packages get a correct digest and signature, so only the checks on their entries can
    // refuse them. Each begins with an ordinary App entry, which would show up in the program
    // folder if entries were installed before the whole archive was checked. The last one has a
    // size of 600 << 20, which is 629145600 bytes.
    const std::vector<std::pair<const char*, std::vector<Entry>>> hostile = {
        {"an entry ../x", {zipfixture::file("App", "evil"), zipfixture::file("../x", "escaped")}},
        {"an absolute entry", {zipfixture::file("App", "evil"), zipfixture::file("/tmp/abs", "escaped")}},
        {"a link", {zipfixture::file("App", "evil"), zipfixture::symlink("lib.so", "/etc/passwd")}},
        {"an oversized entry", {zipfixture::file("App", "evil"),
                                zipfixture::zero_bomb("big", std::uint64_t(1) << 20, std::uint64_t(600) << 20)}},
    };
    for (const auto& h : hostile) {
        const QByteArray bytes = signed_zip(h.second);
        cases.push_back({h.first, bytes, sign(bytes), md5_upper(bytes)});
    }
    int n = 0;
    for (const Case& c : cases) {
        // A new route for each case gives a new file name in the update folder, so no case can
        // pick up the download of the one before.
        const std::string address = publish("up/bad" + std::to_string(n++) + ".zip", c.bytes, c.signature);
        VL_Updata step(false, QStringLiteral("App"), context_);
        EXPECT_FALSE(run(step, address, c.md5)) << c.what;
        // The folder is not rebuilt between cases, because a refused package must leave it equal
        // to before_ for the next one as well.
        EXPECT_EQ(snapshot(program_), before_) << c.what;
        EXPECT_TRUE(leftovers().isEmpty()) << c.what;
        EXPECT_TRUE(recorded_.launched.empty()) << c.what;
        // Taken from the program folder, ../x would land here; taken from a folder inside it, the
        // file would appear in the program folder, where the snapshot shows it.
        EXPECT_FALSE(QFileInfo::exists(root_.path() + "/x")) << c.what;
    }
    EXPECT_FALSE(QFileInfo::exists("/tmp/abs"));
}

TEST_F(IncrementalStepTest, WaitsForTheProgramWithBoxesOrQuietly)
{
    // The same package is served twice, signed once for edition "s" and once for "App", because a
    // signature is good for one edition only. The digest is the same for both.
    const std::string address = publish("up/wait-s.zip", package_, sign(package_, "s"));
    publish("up/wait.zip", package_, sign(package_));
    const QString md5 = md5_upper(package_);

    // Edition "s": the store-house edition's program is counted and restarted; the box names the main program.
    bool running = true;
    QStringList counted;
    context_.count_processes = [&](const QString& name) {
        counted << name;
        return running ? 1 : 0;
    };
    // The third box plays the user closing the program: the next count is 0, the step goes on, and
    // exactly three boxes have been shown.
    context_.ask = [&](const QString& text, bool) {
        recorded_.asked << text;
        if (recorded_.asked.size() == 3)
            running = false;
    };
    {
        VL_Updata step(false, QStringLiteral("s"), context_);
        ASSERT_TRUE(run(step, address, md5));
        EXPECT_EQ(recorded_.asked, QStringList({"请先退出Varbolinte.exe程序", "请先退出Varbolinte.exe程序", "请先退出Varbolinte.exe程序"}));
        // The program is counted many times, so the names are put into a set; one element proves
        // that no other program was ever asked for.
        EXPECT_EQ(QSet<QString>(counted.begin(), counted.end()), QSet<QString>{"Zazudaruz"});
        ASSERT_EQ(recorded_.launched.size(), 1u);
        EXPECT_EQ(recorded_.launched[0].first, program_ + "/Zazudaruz");
    }

    // Running through all ten boxes: nothing is touched.
    make_program_folder();
    // From here on running stays true, as the new ask hook no longer changes it, and the step has
    // to give up by itself.
    running = true;
    recorded_.asked.clear();
    recorded_.launched.clear();
    context_.count_processes = [&](const QString&) { return running ? 1 : 0; };
    context_.ask = [&](const QString& text, bool) { recorded_.asked << text; };
    {
        VL_Updata step(false, QStringLiteral("App"), context_);
        EXPECT_FALSE(run(step, peer_.base_url() + "up/wait.zip", md5));
        EXPECT_EQ(recorded_.asked.size(), 10);
        EXPECT_EQ(snapshot(program_), before_);
        EXPECT_TRUE(leftovers().isEmpty());
    }

    // Automatic mode asks nothing; it waits a bounded time for the program to end by itself.
    recorded_.asked.clear();
    // 200 ms keeps the test short; the program still counts as running when they are over, so the
    // step fails.
    context_.automatic_wait_ms = 200;
    {
        VL_Updata step(true, QStringLiteral("App"), context_);
        EXPECT_FALSE(run(step, peer_.base_url() + "up/wait.zip", md5));
        EXPECT_TRUE(recorded_.asked.isEmpty());
        EXPECT_EQ(snapshot(program_), before_);
    }
    int polls = 0;
    context_.automatic_wait_ms = 60000;
    // The first four counts say the program is running and the fifth says it has ended, far inside
    // the 60 seconds allowed. The step must then carry on and succeed.
    context_.count_processes = [&](const QString&) { return ++polls < 5 ? 1 : 0; };
    {
        VL_Updata step(true, QStringLiteral("App"), context_);
        EXPECT_TRUE(run(step, peer_.base_url() + "up/wait.zip", md5));
        EXPECT_TRUE(recorded_.asked.isEmpty());
        EXPECT_GE(polls, 5);
    }
}

TEST_F(IncrementalStepTest, AFailureInTheMiddleRestoresEveryOldFile)
{
    // One published package serves the three cases, since each must end with the old folder back
    // in place.
    const std::string address = publish("up/mid.zip", package_, sign(package_));
    struct Case {
        const char* what;
        // Receives the step's FolderSwap so that a case can hook into it; before_install returning
        // false makes the entry of that name fail.
        std::function<void(FolderSwap&)> prepare;
        bool launches;
    };
    // Failing at data leaves App already replaced, and failing at new.txt leaves both App and data
    // replaced, so there is something to put back each time. In the last case the whole swap goes
    // through and the failed launch alone must undo it.
    const Case cases[] = {
        {"the second entry cannot be installed",
         [](FolderSwap& swap) { swap.before_install = [](const QString& name) { return name != "data"; }; }, true},
        {"the last entry cannot be installed",
         [](FolderSwap& swap) { swap.before_install = [](const QString& name) { return name != "new.txt"; }; },
         true},
        {"the program does not start", nullptr, false},
    };
    for (const Case& c : cases) {
        recorded_.launched.clear();
        context_.launch = [&](const QString& path, const QStringList& arguments) {
            recorded_.launched.emplace_back(path, arguments);
            return c.launches;
        };
        VL_Updata step(false, QStringLiteral("App"), context_);
        step.prepare_swap = c.prepare;
        EXPECT_FALSE(run(step, address, md5_upper(package_))) << c.what;
        EXPECT_EQ(snapshot(program_), before_) << c.what;
        EXPECT_TRUE(leftovers().isEmpty()) << c.what;
    }
}

TEST_F(IncrementalStepTest, AFailedRestoreKeepsTheBackup)
{
    const std::string address = publish("up/keep.zip", package_, sign(package_));
    VL_Updata step(false, QStringLiteral("App"), context_);
    // Two faults in a row: new.txt cannot be installed, which starts the restore, and then data
    // cannot be put back. Its old content now exists only in the backup, so deleting that would
    // lose it.
    step.prepare_swap = [](FolderSwap& swap) {
        swap.before_install = [](const QString& name) { return name != "new.txt"; };
        swap.before_restore = [](const QString& name) { return name != "data"; };
    };
    EXPECT_FALSE(run(step, address, md5_upper(package_)));
    const QStringList backups = QDir(program_).entryList({QStringLiteral("*_old")}, QDir::Dirs);
    ASSERT_EQ(backups.size(), 1);
    // The entry that could not go back is still in the backup, hidden file included.
    const QString backup = program_ + "/" + backups[0];
    EXPECT_EQ(read(backup + "/data/old.txt"), "old data");
    EXPECT_EQ(read(backup + "/data/.hidden"), "hidden setting");
    // What could go back did.
    EXPECT_EQ(read(program_ + "/App"), "old app");
    EXPECT_FALSE(QFileInfo::exists(program_ + "/new.txt"));
}

TEST_F(IncrementalStepTest, AFolderTheUserCannotWriteEndsTheStepFirst)
{
    const std::string address = publish("up/ro.zip", package_, sign(package_));
    // The hook answers in place of the real check, so the refusal can be tested even when the
    // tests run as root, who may write anywhere.
    context_.can_write_folder = [](const QString&) { return false; };
    VL_Updata step(false, QStringLiteral("App"), context_);
    EXPECT_FALSE(run(step, address, md5_upper(package_)));
    // There is one box, with the reason, and nothing has been backed up or unpacked by then.
    ASSERT_EQ(recorded_.asked.size(), 1);
    EXPECT_TRUE(recorded_.asked[0].startsWith(QStringLiteral("程序目录不可写")));
    EXPECT_EQ(snapshot(program_), before_);
    EXPECT_TRUE(leftovers().isEmpty());

    // The real check, as a user who does not own the folder.
    ::chmod(QFile::encodeName(program_).constData(), 0755);
    // Giving up root cannot be undone, so it happens in a child process. The child leaves with
    // _exit, which skips the destructors and exit handlers that would otherwise remove the
    // parent's temporary folder or report results twice.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: once the user is no longer root, setgid would be refused.
        // Exit code 3 means the change failed, 1 that the folder was found writable and 0 that it
        // was not.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(folder_writable(program_) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Only root can become user 65534; for other users the child ends with 3, which says nothing
    // about the folder.
    if (::geteuid() == 0) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_TRUE(folder_writable(program_));
}

TEST_F(IncrementalStepTest, FullInstallStartsTheArchivesSetupSilently)
{
    const QByteArray archive = zip_of({{"Setup*", "#!/bin/sh\n"}, {"payload/app", "x"}});
    const std::string address = publish("full/full.zip", archive, sign(archive, "App", "full"));
    VL_Install install(true, QStringLiteral("App"), context_);
    ASSERT_TRUE(run(install, address, md5_upper(archive)));
    ASSERT_EQ(recorded_.launched.size(), 1u);
    // The installer runs from a folder ending in _zip inside the update folder, so the archive is
    // not unpacked into the program folder.
    const QString setup = recorded_.launched[0].first;
    EXPECT_TRUE(setup.startsWith(downloads_ + "/")) << setup.toStdString();
    EXPECT_TRUE(setup.endsWith("_zip/Setup")) << setup.toStdString();
    EXPECT_EQ(recorded_.launched[0].second, QStringList{"/VERYSILENT"});
    EXPECT_TRUE(QFileInfo(setup).isExecutable());
    EXPECT_TRUE(install.notice() == nullptr);

    // No installer at the top, or one that does not start: the step fails and its folder goes.
    const QByteArray without = zip_of({{"payload/app", "x"}});
    const std::string bare = publish("full/bare.zip", without, sign(without, "App", "full"));
    // Answers as a real start would: a path with no executable file behind it fails. Here that is
    // the Setup which the archive lacks.
    context_.launch = [](const QString& path, const QStringList&) { return QFileInfo(path).isExecutable(); };
    VL_Install failing(true, QStringLiteral("App"), context_);
    EXPECT_FALSE(run(failing, bare, md5_upper(without)));
    // The one folder left belongs to the first install, whose Setup was started and still needs
    // its files. The failed install has removed its own.
    EXPECT_EQ(QDir(downloads_).entryList({QStringLiteral("*_zip")}, QDir::Dirs).size(), 1);
}

TEST_F(IncrementalStepTest, BothStepsFailingInteractivelyAskOnceAndEndWithZero)
{
    // The archive is properly signed but has no Setup at the top, so the full step fails after its
    // download. The incremental step fails earlier, as up/none.zip is not served.
    const QByteArray archive = zip_of({{"payload/a", "a"}});
    const std::string full = publish("full/nosetup.zip", archive, sign(archive, "App", "full"));
    // Split at #, this gives eight fields: the mode, p with an address and a digest, f with an
    // address and a digest, and the edition. NO asks for an interactive run, so a box may be
    // shown.
    const QString argument = QStringLiteral("NO#p#%1#%2#f#%3#%4#App")
                                 .arg(QString::fromStdString(peer_.base_url() + "up/none.zip"), md5_upper(package_),
                                      QString::fromStdString(full), md5_upper(archive));
    QStringList counted;
    context_.count_processes = [&](const QString& name) {
        counted << name;
        return 1;  // this updater itself
    };
    // The result is 0 although both steps failed; the failure reaches the user through the single
    // box.
    EXPECT_EQ(updater_main({"Varbolinte_UpDate_3.3.8.1", argument}, context_), 0);
    EXPECT_EQ(recorded_.asked, QStringList{QStringLiteral("Varbolinte_UpDate_3.3.8.1：自动更新失败，重试。")});
    // The first name counted is the updater's own, before any step runs. value(0) gives an empty
    // string if nothing was counted, so the check fails instead of reading past the end.
    EXPECT_EQ(counted.value(0), "Varbolinte_UpDate_3.3.8.1");
    EXPECT_EQ(snapshot(program_), before_);

    // Fewer than eight fields, and another updater running: 1, nothing fetched.
    peer_.clear();
    // This argument splits into seven fields, one short, as the edition is missing.
    EXPECT_EQ(updater_main({"u", "NO#p#a#b#f#c#d"}, context_), 1);
    // A count of 1 is this updater itself, so 2 means that another one is running.
    context_.count_processes = [](const QString&) { return 2; };
    EXPECT_EQ(updater_main({"u", argument}, context_), 1);
    EXPECT_EQ(updater_main({"u"}, context_), 1);
    EXPECT_TRUE(peer_.received().empty());
}

// A signature that does not come is a failed download of its package, said as such; only one that came and does
// not verify is called missing or malformed. Neither step installs or starts anything on either ground.
TEST_F(IncrementalStepTest, ASignatureThatCannotBeFetchedIsAFailedDownload)
{
    const QByteArray archive = zip_of({{"Setup*", "#!/bin/sh\n"}});
    const QString unfetched = QStringLiteral("无法获取更新包签名：");
    const QString malformed = QStringLiteral("更新包签名缺失或格式不对");
    // serve_signature is called once for the incremental package's signature and once for the full
    // one's, so both steps meet the same trouble.
    struct Case {
        const char* what;
        std::function<void(const std::string& route)> serve_signature;
        int stall_ms;      // the signature's bound on a time without a byte
        QString said;      // the trace line for each of the two signatures
        QString not_said;
    };
    // Promises 300 bytes and breaks off, so the signature's download ends in a network error and
    // not in a short but complete answer.
    const auto cut = [&](const std::string& r) {
        peer_.updates().put(r, std::string(300, 's'), testpeers::UpdateFiles::Serve::Cut);
    };
    // The first three never deliver a whole signature and must be named as failed fetches; a stall
    // bound of 2000 ms appears in the message as 2 seconds. The last two deliver an answer of 64
    // or 5000 bytes that is no valid signature, and must be named as malformed.
    const std::vector<Case> cases = {
        {"a server that stalls", [&](const std::string& r) { peer_.script(r, testpeers::WebScript::silent()); }, 2000,
         unfetched + QStringLiteral("2秒内没有收到任何数据"), malformed},
        {"none on the server", [](const std::string&) {}, 10000, unfetched + QStringLiteral("服务器回答HTTP 404"),
         malformed},
        {"a cut connection", cut, 10000, unfetched + QStringLiteral("网络错误"), malformed},
        {"a bad signature", [&](const std::string& r) { peer_.updates().put(r, std::string(64, '\x11')); }, 10000,
         malformed, unfetched},
        {"an answer longer than a manifest", [&](const std::string& r) { peer_.updates().put(r, std::string(5000, 'x')); },
         10000, malformed, unfetched},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string inc = "sig/inc" + std::to_string(n) + ".zip";
        const std::string full = "sig/full" + std::to_string(n++) + ".zip";
        peer_.updates().put(inc, package_.toStdString());
        peer_.updates().put(full, archive.toStdString());
        c.serve_signature(inc + ".sig");
        c.serve_signature(full + ".sig");
        // A copy, so that the short stall time of the first case does not carry over into the
        // following ones.
        UpdateContext context = context_;
        context.signature_stall_ms = c.stall_ms;
        recorded_.launched.clear();
        // YES asks for an automatic run, so the outcome is read from the trace output and not from
        // boxes.
        const QString argument = QStringLiteral("YES#p#%1#%2#f#%3#%4#App")
                                     .arg(QString::fromStdString(peer_.base_url() + inc), md5_upper(package_),
                                          QString::fromStdString(peer_.base_url() + full), md5_upper(archive));
        QString output;
        {
            // The inner block limits the capture to this run; the text is taken out before
            // captured is destroyed.
            CapturedOutput captured;
            EXPECT_EQ(updater_main({"Varbolinte_UpDate_3.3.8.1", argument}, context), 0) << c.what;
            output = captured.text();
        }
        // Two, because the incremental step fails and the full install is then tried, and each
        // meets its own bad signature.
        EXPECT_EQ(output.count(c.said), 2) << c.what << "\n" << output.toStdString();
        EXPECT_FALSE(output.contains(c.not_said)) << c.what << "\n" << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("开启下载完整安装"))) << c.what;
        EXPECT_TRUE(output.contains(QStringLiteral("重新安装失败"))) << c.what;
        EXPECT_FALSE(output.contains(QStringLiteral("增量更新成功"))) << c.what;
        // One request for each package: a signature that fails does not make the updater download
        // the package again.
        EXPECT_EQ(peer_.received(inc).size(), 1u) << c.what;
        EXPECT_EQ(peer_.received(full).size(), 1u) << c.what;
        EXPECT_EQ(snapshot(program_), before_) << c.what;
        EXPECT_TRUE(leftovers().isEmpty()) << c.what;
        EXPECT_TRUE(recorded_.launched.empty()) << c.what;
        EXPECT_TRUE(QDir(downloads_).entryList({QStringLiteral("*_zip")}, QDir::Dirs).isEmpty()) << c.what;
    }
}

TEST(StartProgram, TrueOnlyWhenTheProgramReallyStarted)
{
    QTemporaryDir folder;
    const QString marker = folder.path() + "/ran.txt";
    // The script writes its arguments into the marker file, which proves both that it ran and what
    // it was given.
    write(folder.path() + "/good", QByteArray("#!/bin/sh\necho \"$@\" > ") + QFile::encodeName(marker) + "\n", 0755);
    // The file exists and has its executable bit, so a check of the mode would pass; only the
    // attempt to run it fails.
    write(folder.path() + "/no-interpreter", "#!/nonexistent/shell\n", 0755);
    write(folder.path() + "/not-executable", "#!/bin/sh\n", 0644);
    // The literal is split because E would otherwise be read as a further hexadecimal digit of
    // \x7f. The 12 counts that byte and the eleven characters after it.
    write(folder.path() + "/not-a-program", QByteArray("\x7f" "ELF garbage", 12), 0755);
    const std::pair<const char*, bool> cases[] = {
        {"good", true}, {"no-interpreter", false}, {"not-executable", false}, {"not-a-program", false},
        {"missing", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(start_program(folder.path() + "/" + c.first, {"/autoStart"}), c.second) << c.first;
    // start_program returns once the process is running, which may be before the script has
    // written its file, so the content is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return read(marker) == "/autoStart\n"; }, 60000));
}
