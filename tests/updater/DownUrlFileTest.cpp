// Fetching an update file from the web API test peer: each way a download ends gives its one code.

#include "DownUrlFile.h"
#include "SignatureFetch.h"
#include "UpdaterTestSupport.h"
#include "WebPeer.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace updatertest;
using testpeers::UpdateFiles;

namespace {

// Downloads files from a local web peer through DownUrlFile and checks the code that each ending
// reports: 1 for a good file, 2 when it could not be fetched or stored, 3 for a wrong digest, 4
// for a broken connection. A test puts content on the peer, then calls fetch, which runs one
// download to its end and returns an Outcome with the codes, progress and local path. The peer and
// the temporary home belong to the fixture, so several fetches in one test share the same update
// folder. The last test stands apart and checks how the peer loads its files from a seed.
class DownUrlFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer_.start());
        // Only the name is set here. The folder does not exist yet, so the downloader has to make
        // both levels itself.
        folder_ = home_.path() + QStringLiteral("/DuvrekData/Update");
        // 14 bytes repeated 5000 times make 70000 bytes, enough for a slow download to report
        // progress several times.
        content_ = QByteArray("package bytes ").repeated(5000);
    }

    QString url(const std::string& route) const { return QString::fromStdString(peer_.base_url() + route); }

    // codes is a list and not a single number, so that a download reporting twice would be
    // noticed. finished_at_once tells that the download ended inside download(), before any event
    // loop ran.
    struct Outcome {
        std::vector<int> codes;
        bool finished_at_once = false;
        std::vector<std::pair<qint64, qint64>> progress;
        QString path;
    };

    Outcome fetch(const QString& address, const QString& md5, DownUrlFile::Limits limits = {})
    {
        Outcome outcome;
        DownUrlFile download(folder_, QStringLiteral(".zip"), limits);
        QEventLoop loop;
        // A code can be sent while download() is still running. The quit then has no effect, as
        // the loop has not started, which is why is_finished is asked before entering it.
        QObject::connect(&download, &DownUrlFile::send_message, &loop, [&](int code) {
            outcome.codes.push_back(code);
            loop.quit();
        });
        QObject::connect(&download, &DownUrlFile::send_updateDataReadProgress,
                         [&](qint64 received, qint64 total) { outcome.progress.emplace_back(received, total); });
        // The digest has to be known before download() starts, since a file already in the folder
        // is compared with it right there.
        download.set_expected_md5(md5);
        download.download(address);
        outcome.finished_at_once = download.is_finished();
        outcome.path = download.local_path();
        if (!outcome.finished_at_once) {
            // Ends a fetch that never reports after 60 seconds; codes then stays empty and the
            // caller's check fails instead of hanging.
            QTimer::singleShot(60000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return outcome;
    }

    testpeers::WebPeer peer_;
    QTemporaryDir home_;
    QString folder_;
    QByteArray content_;
};

} // namespace

TEST_F(DownUrlFileTest, EachEndingGivesItsCode)
{
    const QString md5 = md5_upper(content_);
    const std::string bytes = content_.toStdString();
    peer_.updates().put("up/length.zip", bytes, UpdateFiles::Serve::WithLength);
    peer_.updates().put("up/nolength.zip", bytes, UpdateFiles::Serve::NoLength);
    peer_.updates().put("up/slow.zip", bytes, UpdateFiles::Serve::Slow);
    peer_.updates().put("up/cut.zip", bytes, UpdateFiles::Serve::Cut);
    struct Case {
        const char* route;
        QString md5;
        int code;
    };
    const Case cases[] = {
        {"up/length.zip", md5, 1},
        {"up/nolength.zip", md5, 1},
        {"up/slow.zip", md5, 1},
        {"up/length.zip", md5.toLower(), 1},                   // a lower-case published digest still matches
        {"up/length.zip", QString(32, QLatin1Char('0')), 3},  // another digest
        {"up/missing.zip", md5, 3},                            // the 404 page is stored; its digest differs
        {"up/cut.zip", md5, 4},                                // broken off: nothing kept
        {"up/", md5, 2},                                       // no file name
    };
    for (const Case& c : cases) {
        // Without this, up/length.zip from an earlier case would be found in the folder and taken
        // with no request. The permission checks below would also look at a folder left from
        // before.
        QDir(home_.path() + "/DuvrekData").removeRecursively();
        const Outcome outcome = fetch(url(c.route), c.md5);
        ASSERT_EQ(outcome.codes.size(), 1u) << c.route;
        EXPECT_EQ(outcome.codes[0], c.code) << c.route;
        if (c.code == 1) {
            EXPECT_EQ(read(outcome.path), content_) << c.route;
            // The update folder is the user's alone.
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(folder_).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            // The parent folder is checked as well, because both levels are created by the
            // download and both must be closed to other users.
            ASSERT_EQ(::stat(QFile::encodeName(home_.path() + "/DuvrekData").constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
        // After a cut the part already received must not stay under the file's name, where a later
        // run would find it.
        if (c.code == 4) {
            EXPECT_FALSE(QFileInfo::exists(outcome.path)) << c.route;
        }
    }
}

TEST_F(DownUrlFileTest, ProgressWithAndWithoutALength)
{
    peer_.updates().put("up/a.zip", content_.toStdString(), UpdateFiles::Serve::Slow);
    peer_.updates().put("up/b.zip", content_.toStdString(), UpdateFiles::Serve::NoLength);
    Outcome slow = fetch(url("up/a.zip"), md5_upper(content_));
    ASSERT_FALSE(slow.progress.empty());
    // More than two reports show that progress comes along the way and not just at the start and
    // the end; the last one must read 70000 of 70000.
    EXPECT_GT(slow.progress.size(), 2u);
    EXPECT_EQ(slow.progress.back(), std::make_pair(qint64(content_.size()), qint64(content_.size())));
    Outcome unknown = fetch(url("up/b.zip"), md5_upper(content_));
    ASSERT_FALSE(unknown.progress.empty());
    // A total of -1 is Qt's way of saying that the server gave no length, so a progress display
    // cannot work out a percentage from it.
    EXPECT_EQ(unknown.progress.front().second, -1);
}

TEST_F(DownUrlFileTest, ARightFileAlreadyThereIsTakenWithoutARequest)
{
    // The peer has no up/kept.zip at this point, so a request would end in a 404 page with the
    // wrong digest. Code 1 can only come from the file on disk.
    write(folder_ + QStringLiteral("/kept.zip"), content_);
    const Outcome outcome = fetch(url("up/kept.zip"), md5_upper(content_));
    EXPECT_TRUE(outcome.finished_at_once);
    EXPECT_EQ(outcome.codes, std::vector<int>{1});
    EXPECT_TRUE(peer_.received().empty());

    // Under the same name with another digest: replaced by a fresh download.
    peer_.updates().put("up/kept.zip", content_.toStdString());
    write(folder_ + QStringLiteral("/kept.zip"), "stale");
    const Outcome again = fetch(url("up/kept.zip"), md5_upper(content_));
    EXPECT_FALSE(again.finished_at_once);
    EXPECT_EQ(again.codes, std::vector<int>{1});
    // One request in total: the first fetch sent none, and the stale file caused exactly one.
    EXPECT_EQ(peer_.received("up/kept.zip").size(), 1u);
}

TEST_F(DownUrlFileTest, AnUnwritableTargetAStallAndAnOversizeGiveTwo)
{
    peer_.updates().put("up/big.zip", content_.toStdString());
    // A folder where the file should go cannot be replaced.
    ASSERT_TRUE(QDir().mkpath(folder_ + QStringLiteral("/taken.zip/inner")));
    // The folder holds another folder, so it can be neither overwritten nor removed as an empty
    // one. The download ends inside download(), before the peer matters, and so the route need not
    // be served.
    Outcome unwritable = fetch(url("up/taken.zip"), md5_upper(content_));
    EXPECT_TRUE(unwritable.finished_at_once);
    EXPECT_EQ(unwritable.codes, std::vector<int>{2});

    peer_.script("up/silent.zip", testpeers::WebScript::silent());
    DownUrlFile::Limits quick;
    // The peer accepts the request and stays silent; after 300 ms without a byte the download
    // gives up with code 2.
    quick.stall_ms = 300;
    EXPECT_EQ(fetch(url("up/silent.zip"), md5_upper(content_), quick).codes, std::vector<int>{2});

    DownUrlFile::Limits small;
    // The file has 70000 bytes against a limit of 1000, so the download is stopped and leaves
    // nothing at the target path.
    small.max_bytes = 1000;
    const Outcome large = fetch(url("up/big.zip"), md5_upper(content_), small);
    EXPECT_EQ(large.codes, std::vector<int>{2});
    EXPECT_FALSE(QFileInfo::exists(large.path));
}

TEST(UpdateFilesSeed, ServesTheSeedsPackagesWithTheirSignatures)
{
    QTemporaryDir folder;
    write(folder.path() + "/files/Varbolinte_3.3.9.0.zip", "package");
    // These 64 bytes are no real signature. That is enough here, because fetch_signature only
    // brings the body and does not verify it.
    write(folder.path() + "/files/Varbolinte_3.3.9.0.zip.sig", QByteArray(64, 's'));
    // The seed maps a route to a file beside seed.json and does not mention the signature; the
    // peer finds the .sig file next to the package by itself.
    write(folder.path() + "/seed.json",
          R"({"accounts": [], "web": {"updates": {"update/Varbolinte_3.3.9.0.zip": "files/Varbolinte_3.3.9.0.zip"}}})");
    testpeers::WebPeer peer;
    std::string error;
    ASSERT_TRUE(peer.updates().load_seed((folder.path() + "/seed.json").toStdString(), &error)) << error;
    ASSERT_TRUE(peer.start());
    const QString base = QString::fromStdString(peer.base_url());
    const SignatureFetch served = fetch_signature(base + "update/Varbolinte_3.3.9.0.zip", {});
    EXPECT_TRUE(served.fetched);
    EXPECT_EQ(served.body, QByteArray(64, 's'));
    // Absent files are a 404 page, never a signature.
    const SignatureFetch absent = fetch_signature(base + "update/other.zip", {});
    EXPECT_FALSE(absent.fetched);
    EXPECT_TRUE(absent.body.isEmpty());

    // A seed that names a file which does not exist makes load_seed fail, so a mistyped path shows
    // up at loading and not later as a 404.
    write(folder.path() + "/bad.json", R"({"web": {"updates": {"update/x.zip": "files/missing.zip"}}})");
    EXPECT_FALSE(peer.updates().load_seed((folder.path() + "/bad.json").toStdString(), &error));
}
