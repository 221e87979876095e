/*
 * Writes entries through log_error and append_error_log into the fixture's temporary data folder
 * and reads them back as GBK, checking the form of an entry, its level prefix, the extra file for
 * fatal ones and that two threads don't mix their output. The log paths come from a DK_Stting made
 * inside each of these tests, after SetUp has set data_folder. The last test checks that
 * DebugStream prints nothing to standard output.
 */
#include "SettingsFixture.h"

#include "qt/DK_Stting.h"
#include "qt/DebugStream.h"
#include "qt/ErrorLog.h"
#include "qt/GbkCodec.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>
#include <thread>
#include <vector>

namespace {

QString read_gbk(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return gbk_codec()->toUnicode(file.readAll());
}

} // namespace

using ErrorLogTest = DataFolderTest;

TEST_F(ErrorLogTest, EntriesHaveTheTimeLineTheLevelPrefixAndCrLf)
{
    struct Case {
        int level;
        QString text;
        bool fatal;
    };
    const Case cases[] = {
        {0, QStringLiteral("致命——错误: _1000_0_0_x"), true},
        {1, QStringLiteral("错误: _1_2_3_x"), false},
        {2, QStringLiteral("警告: _5_6_7_x"), false},
        {9, QStringLiteral("其他: _-1_0_0_x"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const DK_Stting paths;
        QFile::remove(paths.error_log_file);
        // Without this the fatal file left by the level 0 case would still exist in the later
        // ones.
        QFile::remove(paths.fatal_error_log_file);
        // The expected text also supplies the arguments: splitting _1000_0_0_x leaves the prefix
        // in numbers[0] and 1000, 0 and 0 in the next three.
        const QStringList numbers = c.text.split('_');
        EXPECT_TRUE(log_error(c.level, numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt(), "x"));

        const QRegularExpression entry(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\r\n(.*)\r\n$"));
        const auto match = entry.match(read_gbk(paths.error_log_file));
        ASSERT_TRUE(match.hasMatch()) << read_gbk(paths.error_log_file).toStdString();
        EXPECT_EQ(match.captured(1), c.text);
        EXPECT_EQ(QFile::exists(paths.fatal_error_log_file), c.fatal);
        if (c.fatal) {
            EXPECT_TRUE(entry.match(read_gbk(paths.fatal_error_log_file)).hasMatch());
        }
    }
}

TEST_F(ErrorLogTest, TheTextIsWrittenInGbkAndTheFolderIsRecreated)
{
    const DK_Stting paths;
    QDir(paths.log_dir).removeRecursively();
    append_error_log(QStringLiteral("共享"));
    QFile file(paths.error_log_file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().endsWith(QByteArray("\r\n\xb9\xb2\xcf\xed\r\n")));
}

TEST_F(ErrorLogTest, TwoThreadsNeverInterleaveEntries)
{
    const DK_Stting paths;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([t] {
            const QString text = QString(300, QLatin1Char(t == 0 ? 'a' : 'b'));
            for (int i = 0; i < kPerThread; ++i)
                EXPECT_TRUE(append_error_log(text));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const QStringList lines = read_gbk(paths.error_log_file).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Two threads, 200 entries each and two lines per entry make 800.
    EXPECT_EQ(lines.size(), 2 * 2 * kPerThread);
    for (int i = 0; i + 1 < lines.size(); i += 2) {
        // Two pairs with a dash, a blank, three pairs with colons, a colon and three digits: 5 + 1
        // + 8 + 1 + 3 = 18.
        EXPECT_EQ(lines[i].size(), 18) << "time line " << i;
        const QString& text = lines[i + 1];
        EXPECT_TRUE(text == QString(300, 'a') || text == QString(300, 'b')) << "entry " << i;
    }
}

TEST(DebugStreamTest, ANewStreamPrintsNothing)
{
    testing::internal::CaptureStdout();
    DebugStream(0) << "跟踪" << 42 << QStringLiteral("x");
    DebugStream(3).write_chars(std::string(5000, 'y').c_str()).end_line();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(DebugStream(1).enabled());
}
