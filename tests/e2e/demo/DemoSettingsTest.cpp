// scripts/demo's settings helper, run as the demo runs it: a seeded share joins the user's share list described
// as the program's share dialog describes it, so that a friend's browser takes a folder for a folder.

#include "archive/ArchiveFiles.h"
#include "core/localfiles/DirListing.h"
#include "core/records/ShareFile.h"
#include "qt/GbkCodec.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <list>

namespace {

const char* const kAccount = "bob@example.com";
// Used both in the seed and in the earlier demo's list, so the helper meets a share it already has
// and must not list it twice.
const char* const kShareId = "5f1c0a9e8d7b4c3a2b1e0f9d8c7b6a59";

// A throwaway home with the seed file beside it, not inside it. The helper writes the share list
// and shares() reads it back through the program's own archive code.
struct DemoHome {
    QTemporaryDir dir;
    QString home() const { return dir.path() + QStringLiteral("/home"); }
    QString list_path() const { return home() + QStringLiteral("/DuvrekData/sharelist.dk"); }

    // A seed holding one share of the account, at path.
    QString seed_with(const QString& path) const
    {
        // The kind is read from the disk, 1 for a folder and 0 otherwise, so the shared path must
        // exist before the seed is made.
        QJsonObject share{{QStringLiteral("id"), QString::fromLatin1(kShareId)},
                          {QStringLiteral("path"), path},
                          {QStringLiteral("owner"), QString::fromLatin1(kAccount)},
                          {QStringLiteral("kind"), QFileInfo(path).isDir() ? 1 : 0},
                          {QStringLiteral("followers"), QJsonObject{{QStringLiteral("alice@example.com"), 1}}}};
        const QString seed = dir.path() + QStringLiteral("/seed.json");
        QFile file(seed);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed when the function returns, so the seed is complete on disk before the
        // helper is started with its path.
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("shares"), QJsonArray{share}}}).toJson());
        return seed;
    }

    int run_settings(const QString& seed) const
    {
        QProcess settings;
        settings.setProcessChannelMode(QProcess::ForwardedChannels);
        settings.start(QStringLiteral(VL_DEMO_SETTINGS),
                       {home(), QString::fromLatin1(kAccount), QStringLiteral("2acba7f51acfd4fd5102ad090fc612ee"), seed});
        // A helper that does not start, crashes or takes over two minutes gives -1, which the
        // test's check for 0 turns into a failure.
        if (!settings.waitForFinished(120000))
            return -1;
        return settings.exitStatus() == QProcess::NormalExit ? settings.exitCode() : -1;
    }

    std::list<ShareFile> shares() const
    {
        std::list<ShareFile> read;
        read_archive_file(QFile::encodeName(list_path()).toStdString(), [&](ArchiveIn& ar) {
            int count = 0;
            ar >> count;
            // The list is a count followed by that many records. The cap of 100 keeps a damaged
            // count from driving a very long loop.
            for (int i = 0; i < count && i < 100; ++i) {
                ShareFile share;
                ar >> share;
                read.push_back(share);
            }
        });
        return read;
    }
};

std::string minutes_of(const QString& path)
{
    // Local time cut to the minute: a change at 14:05:59 reads as 14:05.
    return QFileInfo(path).lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")).toStdString();
}

// An earlier demo's list: the share with its name, path and grants but no description.
void write_undescribed_share(const QString& list_path, const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(list_path).path()));
    DK_Files file;
    // The records hold their text in GBK, so names and paths are converted on the way in and back
    // with from_gbk when compared.
    file.set_name(to_gbk(QFileInfo(path).fileName()));
    file.set_path(to_gbk(path));
    file.set_kind(1);
    ShareFile share;
    share.set_file(file);
    share.set_owner_email(kAccount);
    share.set_share_id(kShareId);
    // The same grant as in the seed, so joining the two must leave one permission, not two.
    share.set_permissions({FilePermission("alice@example.com", 1)});
    // The count goes first and the share after it, the order in which shares() reads them.
    ASSERT_TRUE(write_archive_file(QFile::encodeName(list_path).toStdString(), [&](ArchiveOut& ar) {
        const int count = 1;
        ar << count;
        ar << share;
    }));
}

TEST(DemoSettingsTest, ASeededShareIsListedWithTheTypeTimeAndSizeTheProgramGivesIt)
{
    struct Case {
        const char* what;
        bool folder;
        bool listed_undescribed;
    };
    const Case cases[] = {
        {"a folder share", true, false},
        {"a file share", false, false},
        {"a folder share an earlier demo listed without its description", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoHome demo;
        ASSERT_TRUE(demo.dir.isValid());
        ASSERT_TRUE(QDir().mkpath(demo.home()));
        const QString path = demo.home() + (c.folder ? QStringLiteral("/Pictures") : QStringLiteral("/plan.pdf"));
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            // The file closes at the end of this block, so all 3000 bytes are on disk before the
            // helper looks at its size.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(3000, 'x'));
        }
        if (c.listed_undescribed)
            write_undescribed_share(demo.list_path(), path);

        // The argument is evaluated first, so the seed is written after the path and any earlier
        // list exist and before the helper runs.
        ASSERT_EQ(demo.run_settings(demo.seed_with(path)), 0);

        const std::list<ShareFile> shares = demo.shares();
        // Holds for the already listed share as well: the seed's entry has to fill in the old one,
        // not stand beside it.
        ASSERT_EQ(shares.size(), 1u);
        const DK_Files& file = shares.front().file();
        EXPECT_EQ(shares.front().share_id(), kShareId);
        EXPECT_EQ(from_gbk(file.get_path()), path);
        EXPECT_EQ(file.get_time_text(), minutes_of(path));
        if (c.folder) {
            // A folder carries the type text 文件夹 and no size.
            EXPECT_EQ(from_gbk(file.get_type_text()), QStringLiteral("文件夹"));
            EXPECT_EQ(file.get_size_text(), "");
        } else {
            // A file's type text is not pinned to one wording; it only has to be present and
            // differ from a folder's.
            EXPECT_FALSE(file.get_type_text().empty());
            EXPECT_NE(from_gbk(file.get_type_text()), QStringLiteral("文件夹"));
            // The expected text comes from the program's own formatter, so the helper has to write
            // sizes exactly as the program does.
            EXPECT_EQ(file.get_size_text(), DirListing::size_text(3000));
        }
        ASSERT_EQ(shares.front().permissions().size(), 1u);
    }
}

} // namespace
