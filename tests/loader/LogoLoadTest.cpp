// The start-up version check and the 15-minute re-check against the web test peer: which replies hand over to
// the updater and with which argument, which let the start go on, and the download of a newer package.

#include "../common/SettingsFixture.h"
#include "LoaderTestSupport.h"
#include "WebPeer.h"

#include "core/network/ManageNetObj.h"
#include "mainwindow/LogoLoad.h"
#include "qt/DK_Stting.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <json/json.h>

#include <string>
#include <vector>

namespace {

// One entry of the reply's file list. The strings go into the JSON unchanged, so a test can also
// publish values that must be refused.
struct FileSpec {
    std::string path, url, md5;
};

// Builds the server's reply: an object whose standAloneVersion array holds one element with the
// version numbers and the file list. With with_ver false the "ver" member is left out altogether
// instead of being filled with zeros.
Json::Value version(std::vector<int> parts, const std::vector<FileSpec>& files, bool with_ver = true)
{
    Json::Value element(Json::objectValue);
    if (with_ver) {
        // The numbers are matched to these names by position, so parts may hold at most six. {3,
        // 3, 8, 2, 0, 0} gives Major 3, Minor 3, Build 8 and Revision 2.
        static const char* const names[] = {"Major", "Minor", "Build", "Revision", "MajorRevision", "MinorRevision"};
        for (std::size_t i = 0; i < parts.size(); ++i)
            element["ver"][names[i]] = parts[i];
    }
    // Set explicitly, so that a version without files still carries an empty array and not a
    // missing member.
    element["files"] = Json::Value(Json::arrayValue);
    for (const FileSpec& f : files) {
        Json::Value file;
        file["fileRelativePath"] = f.path;
        file["url"] = f.url;
        file["MD5"] = f.md5;
        element["files"].append(file);
    }
    Json::Value reply(Json::objectValue);
    reply["standAloneVersion"].append(element);
    return reply;
}

// The order of these two matters: the expected argument lists the package first and the installer
// second, as they stand in the reply.
const FileSpec kPackage{"up/inc.zip", "http://dl.example/inc.zip", "0123456789ABCDEF0123456789ABCDEF"};
const FileSpec kInstaller{"up/full.exe", "http://dl.example/full.exe", "FEDCBA9876543210FEDCBA9876543210"};
// What follows YES# or NO# in the updater's argument: path, address and MD5 of each file, every
// field closed by a #, and a final v. Because # is the separator, no field may contain one.
const std::string kArgumentTail = "up/inc.zip#http://dl.example/inc.zip#0123456789ABCDEF0123456789ABCDEF#"
                                  "up/full.exe#http://dl.example/full.exe#FEDCBA9876543210FEDCBA9876543210#v";

// One recorded start of the updater, kept in the fixture instead of running a program.
struct Launch {
    std::string path;
    std::vector<std::string> arguments;
};

class LogoLoadTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        // The base class prepares the data folder first, since the loader's settings and lists are
        // stored there.
        DataFolderTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(web_.start());
    }

    // Starts from the real services and redirects the ones that would reach the network, the disk
    // or another program. It returns a fresh copy, so a test can change a single field without
    // touching the others.
    LogoLoad::Services services()
    {
        LogoLoad::Services s = LogoLoad::Services::defaults();
        s.web_base = QString::fromStdString(web_.base_url());
        s.program_folder = folder_.path();
        s.download_folder = folder_.path() + QStringLiteral("/update");
        // Returning true reports a successful start. The lambda holds the fixture's address, which
        // is fine because each loader is a local of a test body and dies before the fixture.
        s.launch = [this](const std::string& path, const std::vector<std::string>& arguments) {
            launches_.push_back({path, arguments});
            return true;
        };
        s.limits.timeout_ms = 3000;
        s.version_number = 338100;
        s.version_text = QStringLiteral("3.3.8.1");
        return s;
    }

    QTemporaryDir folder_;
    testpeers::WebPeer web_;
    std::vector<Launch> launches_;
};

TEST_F(LogoLoadTest, StartUpReplyTable)
{
    const std::string long_md5(50, 'A');
    struct Case {
        const char* name;
        Json::Value reply;
        bool automatic;
        std::string argument; // empty: start-up goes on and the re-check timer runs
    };
    const std::vector<Case> cases = {
        {"newer with two files", version({3, 3, 8, 2, 0, 0}, {kPackage, kInstaller}), false, "NO#" + kArgumentTail},
        {"newer, autostarted", version({3, 3, 8, 2, 0, 0}, {kPackage, kInstaller}), true, "YES#" + kArgumentTail},
        {"newer with one file", version({3, 3, 9, 0, 0, 0}, {kPackage}), false, ""},
        {"equal version", version({3, 3, 8, 1, 0, 0}, {kPackage, kInstaller}), false, ""},
        {"older version", version({3, 3, 8, 0, 9, 9}, {kPackage, kInstaller}), false, ""},
        {"no ver", version({}, {kPackage, kInstaller}, false), false, ""},
        {"a # in an address would shift the fields",
         version({4, 0, 0, 0, 0, 0}, {{"up/inc.zip", "http://dl.example/a#b", "AB"}, kInstaller}), false, ""},
        {"a # in a path", version({4, 0, 0, 0, 0, 0}, {kPackage, {"up/f#ull.exe", "http://x/f", "AB"}}), false, ""},
        {"an MD5 of 50 characters is cut", version({4, 0, 0, 0, 0, 0}, {{"p", "http://x/p", long_md5}, kInstaller}),
         false, ""},
        {"an empty array", Json::Value(Json::objectValue), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder belongs to the fixture and is shared by all cases, so it is emptied before
        // each one.
        launches_.clear();
        web_.state().set_published(c.reply);
        LogoLoad loader(c.automatic, services());
        const bool started = loader.run_version_check();
        // True means that the updater was started in place of the program, false that the start
        // goes on. The re-check timer is the exact opposite: it runs only when nothing was handed
        // over.
        EXPECT_EQ(started, !c.argument.empty());
        EXPECT_EQ(loader.recheck_timer_running(), c.argument.empty());
        if (c.argument.empty()) {
            EXPECT_TRUE(launches_.empty());
            continue;
        }
        ASSERT_EQ(launches_.size(), 1u);
        EXPECT_EQ(launches_[0].path, folder_.path().toStdString() + "/Varbolinte_UpDate_3.3.8.1");
        // The whole text must arrive as a single argument, since the updater splits it at the #
        // signs and not at argument borders.
        EXPECT_EQ(launches_[0].arguments, std::vector<std::string>{c.argument});
    }
}

TEST_F(LogoLoadTest, RepliesThatAreNoVersionListLetTheStartGoOn)
{
    const std::vector<testpeers::WebScript> scripts = {
        testpeers::WebScript::reply(200, "not json"), testpeers::WebScript::reply(500, "{}"),
        testpeers::WebScript::cut(),
        // Never answers: the check gives up after its time limit.
        testpeers::WebScript::silent()};
    for (const testpeers::WebScript& script : scripts) {
        SCOPED_TRACE(script.kind);
        // The published version would lead to a handover, so a loader that got past the scripted
        // reply would be noticed by the recorded launch.
        web_.state().set_published(version({9, 0, 0, 0, 0, 0}, {kPackage, kInstaller}));
        web_.script("Pub/published", script);
        LogoLoad::Services s = services();
        // Shortens the wait for the peer that never answers. The other replies end well before
        // this limit.
        s.limits.timeout_ms = 500;
        launches_.clear();
        LogoLoad loader(false, s);
        EXPECT_FALSE(loader.run_version_check());
        EXPECT_TRUE(loader.recheck_timer_running());
        EXPECT_TRUE(launches_.empty());
    }
}

TEST_F(LogoLoadTest, TheCheckSendsTheLastAccountAndTheVersion)
{
    DK_Stting settings;
    // The settings are read before one value is changed, so that writing them back keeps the rest.
    // The + and & in the account test the form encoding: sent raw, & would start a new field and +
    // would be read as a space.
    settings.readsetting();
    ASSERT_TRUE(settings.set_last_account(QStringLiteral("ann+x&y@ex.com")));
    settings.writesetting();
    web_.state().set_published(version({3, 3, 8, 1, 0, 0}, {}));

    LogoLoad loader(false, services());
    EXPECT_FALSE(loader.run_version_check());
    // Called directly instead of waiting for the timer, so the order of the two requests is known.
    loader.recheck();
    const auto requests = web_.received("Pub/published");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].form(), (std::map<std::string, std::string>{{"email", "ann+x&y@ex.com"}, {"ver", "338100"}}));
    // The re-check sends the account alone.
    EXPECT_EQ(requests[1].form(), (std::map<std::string, std::string>{{"email", "ann+x&y@ex.com"}}));
}

TEST_F(LogoLoadTest, WithoutALastAccountTheOwnerOfAStoredShareOrPrinterIsSent)
{
    web_.state().set_published(version({3, 3, 8, 1, 0, 0}, {}));
    {
        // The printer is written to the store and the object is gone before the check starts. The
        // loader is never given this list, so it has to find the owner in what was saved.
        ManageNetObj net;
        SharePrint printer;
        printer.set_owner_account("printer-owner@ex.com");
        net.share_print_list().push_back(printer);
        net.save_print_list();
    }
    // The loader is a temporary that ends with this statement, and its timer with it, so no
    // re-check can add a request to the two counted below.
    LogoLoad(false, services()).run_version_check();

    // A share's owner comes first.
    {
        ManageNetObj net;
        ShareFile share;
        DK_Files item;
        item.set_path(home().toStdString());
        share.set_file(item);
        share.set_owner_email("share-owner@ex.com");
        ASSERT_TRUE(net.replace_share_files({share}));
    }
    // The check stores the owner it found as the last account. Without clearing it, the second
    // check would send the printer's owner again and never look at the shares.
    DK_Stting cleared;
    cleared.readsetting();
    ASSERT_TRUE(cleared.set_last_account(QString()));
    cleared.writesetting();
    LogoLoad(false, services()).run_version_check();

    const auto requests = web_.received("Pub/published");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].form().at("email"), "printer-owner@ex.com");
    EXPECT_EQ(requests[1].form().at("email"), "share-owner@ex.com");
    DK_Stting stored;
    stored.readsetting();
    EXPECT_EQ(stored.last_account(), QStringLiteral("share-owner@ex.com"));
}

TEST_F(LogoLoadTest, TheTimerRunsTheRecheck)
{
    web_.state().set_published(version({3, 3, 8, 1, 0, 0}, {}));
    LogoLoad::Services s = services();
    // One millisecond instead of the real interval, so that the event loop in wait_until() sees
    // several rounds quickly.
    s.recheck_ms = 1;
    LogoLoad loader(false, s);
    ASSERT_FALSE(loader.run_version_check());
    // Three requests are the start-up check and two re-checks, which shows that the timer repeats
    // and does not fire just once.
    ASSERT_TRUE(wait_until([&] { return web_.received("Pub/published").size() >= 3; }));
    const auto requests = web_.received("Pub/published");
    // The missing "ver" field tells a re-check from a second start-up check.
    EXPECT_EQ(requests[1].form().count("ver"), 0u);
    EXPECT_TRUE(loader.recheck_timer_running());
}

TEST_F(LogoLoadTest, TheStandInUpdaterReceivesTheArgument)
{
    // The updater as a program of the program folder that writes down what it was given.
    const QString updater = folder_.path() + QStringLiteral("/Varbolinte_UpDate_3.3.8.1");
    const QString record = folder_.path() + QStringLiteral("/argv.txt");
    QFile script(updater);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes the number of arguments and then each argument on a line of its own. It
    // fills a temporary file and renames it, so the record appears only when complete and the wait
    // for its existence cannot end on a half-written one.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"" + record.toUtf8() + "\"\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    web_.state().set_published(version({3, 3, 8, 2, 0, 0}, {kPackage, kInstaller}));
    LogoLoad::Services s = services();
    // Puts the real launcher back, so this test starts an actual process where the others only
    // record the call.
    s.launch = LogoLoad::Services::defaults().launch;
    LogoLoad loader(true, s);
    ASSERT_TRUE(loader.run_version_check());
    EXPECT_FALSE(loader.recheck_timer_running());

    ASSERT_TRUE(wait_until([&] { return QFile::exists(record); }));
    QFile argv(record);
    ASSERT_TRUE(argv.open(QIODevice::ReadOnly));
    // The leading 1 is the argument count: neither the # signs nor the slashes made the launcher
    // split the text.
    EXPECT_EQ(argv.readAll().toStdString(), "1\nYES#" + kArgumentTail + "\n");
}

TEST_F(LogoLoadTest, WithoutAnUpdaterTheStartGoesOn)
{
    web_.state().set_published(version({3, 3, 8, 2, 0, 0}, {kPackage, kInstaller}));
    LogoLoad::Services s = services();
    // The real launcher finds no updater in the fresh temporary folder. A failed launch must count
    // as no update, or the program would end without anything taking its place.
    s.launch = LogoLoad::Services::defaults().launch;
    LogoLoad loader(false, s);
    EXPECT_FALSE(loader.run_version_check());
    EXPECT_TRUE(loader.recheck_timer_running());
}

// Adds a package that the web peer really serves, since a re-check downloads the first file itself
// instead of starting the updater.
class RecheckTest : public LogoLoadTest {
protected:
    void publish(const std::string& md5)
    {
        web_.state().set_avatar("pkg.zip", package_);
        web_.state().set_published(
            version({3, 3, 8, 2, 0, 0}, {{"up/pkg.zip", web_.base_url() + "avatars/pkg.zip", md5}, kInstaller}));
    }
    // 5003 bytes with a distinct ending, so a body that lost its tail does not compare equal.
    std::string package_ = std::string(5000, 'z') + "end";
};

TEST_F(RecheckTest, AVerifiedDownloadRaisesTheSignalOnceAndStopsTheChecks)
{
    web_.state().set_published(version({3, 3, 8, 1, 0, 0}, {}));
    LogoLoad loader(false, services());
    ASSERT_FALSE(loader.run_version_check());
    QSignalSpy ready(&loader, &LogoLoad::signal_ReadyToSoftUpdate);

    // Nothing newer yet: the timer keeps running.
    loader.recheck();
    // An equal version is an ordinary result and uses up nothing; only a finished or abandoned
    // download ends the checks.
    EXPECT_TRUE(loader.recheck_timer_running());
    EXPECT_EQ(ready.count(), 0);

    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(package_), QCryptographicHash::Md5).toHex();
    // Servers publish the digest in lower case too.
    publish(digest.toLower().toStdString());
    // A file of that name already there is replaced, not appended to.
    QDir().mkpath(folder_.path() + "/update");
    // The old file is longer than the package, 9000 bytes against 5003, so leftovers behind the
    // new content would show in the comparison.
    QFile old(folder_.path() + "/update/pkg.zip");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(std::string(9000, 'o').c_str());
    old.close();

    loader.recheck();
    // recheck() returns only after the download has ended, so the signal and the file can be
    // checked right away.
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.takeFirst().at(0).toInt(), 0);
    EXPECT_FALSE(loader.recheck_timer_running());
    EXPECT_TRUE(LogoLoad::update_ready());
    QFile got(folder_.path() + "/update/pkg.zip");
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll().toStdString(), package_);
    // The flag is static and outlives the loader. Left set, it would make the test of the bad
    // downloads fail, which expects it to be false.
    LogoLoad::set_update_ready(false);
}

TEST_F(RecheckTest, FourBadDownloadsStopTheChecks)
{
    publish(std::string(32, '0'));
    LogoLoad loader(false, services());
    QSignalSpy ready(&loader, &LogoLoad::signal_ReadyToSoftUpdate);
    // Each failed download takes one retry, so the counter reads 2, 1 and 0 while the timer stays
    // on. The fourth failure finds no retry left and stops the timer, which makes four fetches in
    // all.
    for (int retries_left = 2; retries_left >= 0; --retries_left) {
        loader.recheck();
        EXPECT_EQ(loader.download_retries(), retries_left);
        EXPECT_TRUE(loader.recheck_timer_running());
    }
    loader.recheck();
    EXPECT_FALSE(loader.recheck_timer_running());
    EXPECT_EQ(web_.received("avatars/pkg.zip").size(), 4u);
    EXPECT_EQ(ready.count(), 0);
    EXPECT_FALSE(LogoLoad::update_ready());
}

TEST_F(RecheckTest, AServerNamedFileOutsideTheUpdateFolderIsNeverFetched)
{
    web_.state().set_published(version({3, 3, 8, 2, 0, 0}, {{"p", web_.base_url() + "..", "AB"}, kInstaller}));
    LogoLoad loader(false, services());
    loader.recheck();
    // Every request the peer received was a version query, so no download was attempted under any
    // path.
    EXPECT_EQ(web_.received().size(), web_.received("Pub/published").size());
    // A refused name does not end the checks; a later reply may name a usable file.
    EXPECT_TRUE(loader.recheck_timer_running());

    struct Name {
        const char* url;
        const char* file;
    };
    // The name is the last part of the address. An empty result means refused: a name starting
    // with a dot, an address ending in a slash, and a name with an encoded slash, which could lead
    // out of the folder once decoded.
    for (const Name& n : {Name{"http://h/a/pkg.zip", "pkg.zip"}, Name{"http://h/a/.bashrc", ""},
                          Name{"http://h/", ""}, Name{"http://h/a/..", ""}, Name{"http://h/a%2F..%2F.x", ""}})
        EXPECT_EQ(LogoLoad::package_file_name(QUrl(QString::fromLatin1(n.url))), QString::fromLatin1(n.file)) << n.url;
}

TEST_F(RecheckTest, ANewerVersionWithoutFilesStopsTheChecks)
{
    web_.state().set_published(version({3, 3, 8, 2, 0, 0}, {}));
    LogoLoad loader(false, services());
    ASSERT_FALSE(loader.run_version_check());
    // There is nothing to download for this version, so asking again is pointless and the timer
    // stops, while the start-up check before it just lets the program go on.
    loader.recheck();
    EXPECT_FALSE(loader.recheck_timer_running());
}

} // namespace
