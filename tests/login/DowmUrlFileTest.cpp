// The checked download against the web test peer: the target is replaced only by a whole body with the right
// MD5 (any case), a failed, forged, refused or stalled download keeps the old file and leaves no temporary
// file, and a missing folder ends at once with the signal.

#include "Md5.h"
#include "WebPeer.h"
#include "core/DowmUrlFile.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>

using testpeers::WebPeer;
using testpeers::WebScript;

namespace {

// The reference digest for the tests, computed in one call over the whole string. Its length must
// fit into 32 bits with sign.
std::string md5_hex(const std::string& data)
{
    Md5 md5;
    md5.digest(data.data(), static_cast<int32_t>(data.size()));
    return md5.to_hex();
}

// Opening with WriteOnly empties an existing file first. The file is closed when the function
// returns, so its content is on disk for the next reader.
void write_file(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The marker text keeps a missing file apart from an empty one, which would both read as no bytes.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class DowmUrlFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(web.start());
        target = dir.path() + QStringLiteral("/package.zip");
        // Each test starts with an older file in place, so a refused download can be told from one
        // that never had anything to replace.
        write_file(target, "old package");
    }

    // Runs one download as the loader does: a local loop until dowm_finish(), bounded.
    bool download(const std::string& route, const QString& expected, int timeout_ms = 5000)
    {
        DowmUrlFile file(target, QString::fromStdString(web.base_url() + route));
        DowmUrlFile::Limits limits;
        limits.timeout_ms = timeout_ms;
        file.set_limits(limits);
        file.set_expected_md5(expected);
        QEventLoop loop;
        // Connected before the start, so the signal cannot be missed.
        QObject::connect(&file, &DowmUrlFile::dowm_finish, &loop, &QEventLoop::quit);
        QTimer guard;
        guard.setSingleShot(true);
        // The guard leaves the loop with 1 and dowm_finish with 0, so the check on exec() tells a
        // download that never reported from one that failed.
        QObject::connect(&guard, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        EXPECT_TRUE(file.start_download());
        // Far longer than the limits used here, so the download's own timeout always has the first
        // chance to end it.
        guard.start(60000);
        EXPECT_EQ(loop.exec(), 0) << "no dowm_finish";
        return file.succeeded();
    }

    // Hidden files are included, so a temporary file with a leading dot would be seen too.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir;
    WebPeer web;
    QString target;
};

} // namespace

TEST_F(DowmUrlFileTest, ReplacedOnlyByAGoodBody)
{
    const std::string body = "new package bytes";
    const QString lower = QString::fromStdString(md5_hex(body));

    // Each case is refused for a reason of its own. The server error carries the right body and
    // the right digest, so only its status 500 can refuse it. The stalled reply gets 300 ms, which
    // keeps the wait short.
    struct Case {
        const char* name;
        WebScript script;
        QString expected;
        int timeout_ms;
    } refused[] = {
        {"bad md5", WebScript::reply(200, body), QString::fromStdString(md5_hex("other")), 5000},
        {"server error", WebScript::reply(500, body), lower, 5000},
        {"cut reply", WebScript::cut(), QString(), 5000},
        {"stalled", WebScript::silent(), lower, 300},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        web.script("pkg/package.zip", c.script);
        EXPECT_FALSE(download("pkg/package.zip", c.expected, c.timeout_ms));
        // The old content and a folder with this one file also mean that the next case starts from
        // the same state.
        EXPECT_EQ(read_file(target), QByteArray("old package"));
        EXPECT_EQ(files(), QStringList{QStringLiteral("package.zip")});
    }

    // A lower-case digest from the server is as good as an upper-case one.
    web.script("pkg/package.zip", WebScript::reply(200, body));
    EXPECT_TRUE(download("pkg/package.zip", lower));
    EXPECT_EQ(read_file(target), QByteArray::fromStdString(body));
    EXPECT_EQ(files(), QStringList{QStringLiteral("package.zip")});
    EXPECT_TRUE(DowmUrlFile::check_md5(target, lower));
    EXPECT_TRUE(DowmUrlFile::check_md5(target, lower.toUpper()));
}

TEST_F(DowmUrlFileTest, MissingFolderEndsAtOnce)
{
    // The folder of the target does not exist, so there is no place for a temporary file.
    DowmUrlFile file(dir.path() + QStringLiteral("/no/such/folder/p.zip"),
                     QString::fromStdString(web.base_url() + "pkg/p.zip"));
    QSignalSpy finished(&file, &DowmUrlFile::dowm_finish);
    EXPECT_FALSE(file.start_download());
    // No event loop runs in this test, so the signal must come from within start_download(). A
    // caller has to connect before starting, or it would wait for a signal already sent.
    EXPECT_EQ(finished.count(), 1);
    // The folder is tried before the network: the peer saw no request.
    EXPECT_TRUE(web.received().empty());
}

TEST_F(DowmUrlFileTest, DigestOfFilesAcrossTheReadPiece)
{
    // The sizes lie around a read piece of 4096 bytes: nothing, one byte less, exactly one piece,
    // one byte more, and 10000, which is two full pieces and 1808 bytes.
    for (int size : {0, 4095, 4096, 4097, 10000}) {
        SCOPED_TRACE(size);
        std::string data(static_cast<std::size_t>(size), '\0');
        for (int i = 0; i < size; ++i)
            data[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + 3);
        write_file(target, QByteArray::fromStdString(data));
        const QString digest = DowmUrlFile::file_md5(target);
        // file_md5() gives upper-case digits, so the reference is raised to match. check_md5()
        // ignores case and needs no such step.
        EXPECT_EQ(digest, QString::fromStdString(md5_hex(data)).toUpper());
    }
    // An unreadable file digests as nothing, which no real package has.
    EXPECT_EQ(DowmUrlFile::file_md5(dir.path() + QStringLiteral("/absent")),
              QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    // An unreadable file fails the check against the digest of real content, so it is never taken
    // for a good package.
    EXPECT_FALSE(DowmUrlFile::check_md5(dir.path() + QStringLiteral("/absent"), QString::fromStdString(md5_hex("x"))));
}
