// The kept unread marks: what one instance writes the next one reads (as after a restart), reading clears them,
// and a file hands back no more than a file of ours can hold.

#include "../common/SettingsFixture.h"

#include "archive/ArchiveFiles.h"
#include "messaging/chat/UnreadMarks.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class UnreadMarksTest : public DataFolderTest {
protected:
    UnreadMarks reopened() const
    {
        UnreadMarks marks;
        marks.open(path);
        return marks;
    }
    void write_entries(int count, const std::vector<std::pair<std::string, int>>& entries) const
    {
        ASSERT_TRUE(write_archive_file(QFile::encodeName(path).toStdString(), [&](ArchiveOut& ar) {
            int n = count;
            ar << n;
            for (const auto& entry : entries) {
                std::string account = entry.first;
                int lines = entry.second;
                ar << account << lines;
            }
        }));
    }

    QString path;
};

} // namespace

TEST_F(UnreadMarksTest, MarksOutliveTheInstanceUntilRead)
{
    path = UnreadMarks::file_path("me@x.cn");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_NE(path, UnreadMarks::file_path("other@x.cn")) << "each user keeps her own marks";
    {
        UnreadMarks marks;
        marks.open(path);
        EXPECT_EQ(marks.total(), 0);
        EXPECT_TRUE(marks.add("wang@x.cn"));
        EXPECT_TRUE(marks.add("wang@x.cn"));
        EXPECT_TRUE(marks.add("li@x.cn"));
        // No quit saves them: the instance is simply dropped, as a killed process is.
    }
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0) << "only the user reads her marks";
    UnreadMarks after = reopened();
    EXPECT_EQ(after.count("wang@x.cn"), 2);
    EXPECT_EQ(after.count("li@x.cn"), 1);
    EXPECT_EQ(after.total(), 3);

    EXPECT_TRUE(after.clear("wang@x.cn"));
    EXPECT_FALSE(after.clear("wang@x.cn")) << "nothing left to clear";
    UnreadMarks next = reopened();
    EXPECT_EQ(next.count("wang@x.cn"), 0);
    EXPECT_EQ(next.count("li@x.cn"), 1);
    EXPECT_TRUE(next.clear("li@x.cn"));
    EXPECT_EQ(reopened().total(), 0);
}

TEST_F(UnreadMarksTest, AFileHandsBackOnlyWhatIsBounded)
{
    path = data_folder + QStringLiteral("unread_test.dk");
    const std::string long_account(UnreadMarks::kMaxAccountBytes + 1, 'a');
    std::vector<std::pair<std::string, int>> entries = {
        {"", 3}, {long_account, 3}, {"zero@x.cn", 0}, {"minus@x.cn", -5}, {"huge@x.cn", 2000000000}};
    for (std::size_t i = 0; i < UnreadMarks::kMaxEntries + 20; ++i)
        entries.push_back({"f" + std::to_string(i) + "@x.cn", 1});
    // The count claims far more entries than the file holds.
    write_entries(100000000, entries);

    UnreadMarks marks = reopened();
    EXPECT_EQ(marks.count(""), 0);
    EXPECT_EQ(marks.count(long_account), 0);
    EXPECT_EQ(marks.count("zero@x.cn"), 0);
    EXPECT_EQ(marks.count("minus@x.cn"), 0);
    EXPECT_EQ(marks.count("huge@x.cn"), UnreadMarks::kMaxLines);
    EXPECT_LE(marks.all().size(), UnreadMarks::kMaxEntries);
    EXPECT_FALSE(marks.add(long_account));
    EXPECT_FALSE(marks.add("", 1));
    marks.add("huge@x.cn", 5);
    EXPECT_EQ(marks.count("huge@x.cn"), UnreadMarks::kMaxLines);
}

TEST_F(UnreadMarksTest, ADamagedOrMissingFileMarksNothingAndIsWrittenAnew)
{
    path = data_folder + QStringLiteral("unread_test.dk");
    for (const QByteArray& text : {QByteArray(), QByteArray("not an archive at all"), QByteArray("\x01\x02")}) {
        SCOPED_TRACE(text.toStdString());
        QFile::remove(path);
        if (!text.isNull()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        UnreadMarks marks = reopened();
        EXPECT_EQ(marks.total(), 0);
        EXPECT_TRUE(marks.add("wang@x.cn"));
        EXPECT_EQ(reopened().count("wang@x.cn"), 1);
    }
    // Without a data folder the marks stay in memory.
    data_folder.clear();
    EXPECT_TRUE(UnreadMarks::file_path("me@x.cn").isEmpty());
    UnreadMarks memory;
    memory.open(QString());
    EXPECT_TRUE(memory.add("wang@x.cn"));
    EXPECT_EQ(memory.count("wang@x.cn"), 1);
}
