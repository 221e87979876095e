/*
 * Checks how a chat history is cut into pages, how the file of a pair of accounts is named, and
 * what saving and loading do to that file. The file tests save numbered lines, then damage or
 * replace the file on disk and load it again to see which lines survive. Their text and nicknames
 * are GBK bytes and their own flag alternates, so a lost encoding or a swapped line shows up in
 * the comparison.
 */
#include "../common/SettingsFixture.h"
#include "Md5.h"
#include "archive/ArchiveFiles.h"
#include "messaging/chat/ChatHistory.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

// Counting starts at 1 and even lines are the user's own: numbered_lines(3) gives own flags false,
// true, false. The <b> in the text has to come back as plain characters.
std::list<DK_Chitchat_MSG_Text> numbered_lines(int n)
{
    std::list<DK_Chitchat_MSG_Text> lines;
    for (int i = 1; i <= n; ++i) {
        DK_Chitchat_MSG_Text line(to_gbk(QStringLiteral("第%1行 <b>").arg(i)), i % 2 == 0);
        line.set_nickname(to_gbk(QStringLiteral("小明")));
        line.set_time_text("12:00:00");
        lines.push_back(line);
    }
    return lines;
}

std::string md5_of(const std::string& bytes)
{
    Md5 md5;
    md5.digest(bytes.data(), static_cast<int32_t>(bytes.size()));
    return md5.to_hex();
}

} // namespace

TEST(ChatHistoryPages, CountAndRanges)
{
    struct Case {
        int lines, pages;
    };
    // An empty history still has one page, and a started page counts as a whole one: 51 lines need
    // 2 pages, 120 need 3.
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{50, 1}, Case{51, 2}, Case{100, 2}, Case{120, 3}})
        EXPECT_EQ(chat_history::page_count(c.lines), c.pages) << c.lines;
    // The last page holds the newest 50; page 1 the oldest 50 even where it overlaps page 2.
    EXPECT_EQ(chat_history::page_range(120, 3, 3), std::make_pair(71, 120));
    EXPECT_EQ(chat_history::page_range(120, 3, 2), std::make_pair(21, 70));
    EXPECT_EQ(chat_history::page_range(120, 3, 1), std::make_pair(1, 50));
    EXPECT_EQ(chat_history::page_range(51, 2, 2), std::make_pair(2, 51));
}

TEST(ChatHistoryName, DigestOfPeerThenOwnAccountInGbkCutAt199Bytes)
{
    EXPECT_EQ(chat_history::file_name(QStringLiteral("张三@x.cn"), QStringLiteral("me@x.cn")),
              md5_of(to_gbk(QStringLiteral("张三@x.cn")) + "me@x.cn"));
    // The order of the accounts matters, so the two sides of one conversation get different names.
    EXPECT_NE(chat_history::file_name(QStringLiteral("a"), QStringLiteral("b")),
              chat_history::file_name(QStringLiteral("b"), QStringLiteral("a")));
    // Two pairs agreeing on the first 199 bytes share a file.
    const QString long_peer(199, QLatin1Char('p'));
    EXPECT_EQ(chat_history::file_name(long_peer, QStringLiteral("one")),
              chat_history::file_name(long_peer, QStringLiteral("two")));
    // The peer's 199 bytes use up the whole limit, so nothing of the own account enters the
    // digest.
    EXPECT_EQ(chat_history::file_name(long_peer, QStringLiteral("one")), md5_of(std::string(199, 'p')));
}

class ChatHistoryFile : public DataFolderTest {};

TEST_F(ChatHistoryFile, RoundTripKeepsEveryFieldAndOrder)
{
    const QString path = chat_history::file_path(QStringLiteral("peer@x"), QStringLiteral("me@x"));
    EXPECT_TRUE(path.startsWith(data_folder + QStringLiteral("LOG_TEXT/")));
    const auto lines = numbered_lines(3);
    ASSERT_TRUE(chat_history::save(path, lines));
    // The stale line proves that load replaces the list: appending would give 4 lines instead of
    // 3.
    std::list<DK_Chitchat_MSG_Text> back{DK_Chitchat_MSG_Text("stale", false)};
    ASSERT_TRUE(chat_history::load(path, back));
    ASSERT_EQ(back.size(), 3u);
    auto a = lines.begin();
    for (const auto& line : back) {
        EXPECT_EQ(line.text(), a->text());
        EXPECT_EQ(line.own(), a->own());
        EXPECT_EQ(line.nickname(), a->nickname());
        EXPECT_EQ(line.time_text(), a->time_text());
        ++a;
    }
}

TEST_F(ChatHistoryFile, DamagedFileKeepsTheLinesReadBeforeTheDamage)
{
    const QString path = data_folder + QStringLiteral("LOG_TEXT/damaged");
    ASSERT_TRUE(chat_history::save(path, numbered_lines(5)));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // Cut inside the fourth line.
    const int cut = bytes.indexOf(to_gbk(QStringLiteral("第4行")).c_str());
    ASSERT_GT(cut, 0);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Two bytes past the match keep just the first GBK character of the fourth line's text, so
    // that line is begun but not complete.
    file.write(bytes.left(cut + 2));
    file.close();

    std::list<DK_Chitchat_MSG_Text> back;
    EXPECT_FALSE(chat_history::load(path, back));
    // load reports failure and still hands over the three whole lines, so a false result does not
    // mean an empty list.
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back.back().text(), to_gbk(QStringLiteral("第3行 <b>")));

    // A count larger than the file holds ends at the file's end, not in an allocation.
    ASSERT_TRUE(write_archive_file(path.toStdString(), [](ArchiveOut& ar) {
        int count = 2000000000;
        ar << count;
    }));
    back.clear();
    EXPECT_FALSE(chat_history::load(path, back));
    EXPECT_TRUE(back.empty());
}

TEST_F(ChatHistoryFile, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    const QString path = data_folder + QStringLiteral("LOG_TEXT/pair");
    ASSERT_TRUE(chat_history::save(path, numbered_lines(120)));
    struct stat before {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &before), 0);
    // The second history is much shorter, so remains of the first 120 lines would show up in the
    // load below.
    ASSERT_TRUE(chat_history::save(path, numbered_lines(2)));
    struct stat after {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &after), 0);
    // A new file renamed over the old one: a crash mid-write keeps the old history.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(QDir(data_folder + QStringLiteral("LOG_TEXT")).entryList(QDir::Files), QStringList{"pair"});
    std::list<DK_Chitchat_MSG_Text> back;
    ASSERT_TRUE(chat_history::load(path, back));
    EXPECT_EQ(back.size(), 2u);
}
