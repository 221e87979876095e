/*
 * Checks separate pieces of the start-up: the autostart argument, the message font, the
 * single-instance check, the watchdog launch and the text of a crash entry. The process checks run
 * against real helper processes started under expected names, with HOME pointing at a temporary
 * folder. Message boxes are read and closed by a timer, so no case waits for a user. HOME, TZ and
 * the folder globals are state of the whole process and are put back afterwards.
 */
#include "core/CrashReporting.h"
#include "core/StartupSteps.h"
#include "qt/ErrorLog.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include "../support/NamedProcess.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Processes are counted in this user's home: a home of the test's own keeps other test runs out of the count.
class StartupStepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        old_home_ = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(folder_.path()));
    }
    void TearDown() override { qputenv("HOME", old_home_); }
    fs::path folder() const { return folder_.path().toStdString(); }
    QTemporaryDir folder_;
    QByteArray old_home_;
};

// Runs call while recording (and closing) every message box it opens.
template <class Call>
QStringList message_boxes_of(Call call)
{
    QStringList texts;
    // A modal box runs its own event loop inside call, so this timer keeps firing while call is
    // blocked. Without it, call would not return from the first box. If no box opens, the list
    // stays empty.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&texts] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts << box->text();
            box->accept();
        }
    });
    closer.start(5);
    call();
    return texts;
}

} // namespace

TEST(StartupPieces, OnlyTheExactAutostartArgumentCounts)
{
    EXPECT_TRUE(has_autostart_argument({"/opt/Varbolinte", "/autoStart"}));
    EXPECT_TRUE(has_autostart_argument({"/autoStart"})) << "the program path is compared too";
    // A different case or a trailing space makes it another argument; nothing is trimmed or
    // folded.
    EXPECT_FALSE(has_autostart_argument({"/opt/Varbolinte", "/autostart"}));
    EXPECT_FALSE(has_autostart_argument({"/opt/Varbolinte", "/autoStart "}));
}

TEST(StartupPieces, MessageFontFallsBackToSongTi)
{
    EXPECT_EQ(message_font_family(""), QStringLiteral("宋体"));
    // Blanks alone count as no font name. Otherwise the outer blanks go and inner runs shrink to
    // one, so " Noto  Sans " becomes "Noto Sans".
    EXPECT_EQ(message_font_family("  \t "), QStringLiteral("宋体"));
    EXPECT_EQ(message_font_family(" Noto  Sans "), QStringLiteral("Noto Sans"));
}

TEST_F(StartupStepsTest, ARunningStoreHouseEditionEndsStartUpWithItsMessage)
{
    // Checked before the helper process starts, so that the 1 further down is known to come from
    // that process.
    EXPECT_EQ(single_instance_exit_code(false), 0) << "nothing else runs";

    NamedProcess store_house(folder(), "Zazudaruz");
    // Neither of the two expected results, so the value shows that the call really ran.
    int code = -1;
    const QStringList shown = message_boxes_of([&] { code = single_instance_exit_code(false); });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Varbolinte仓库版已经启动，不能再同时运行Varbolinte客户端。")});

    EXPECT_TRUE(message_boxes_of([&] { code = single_instance_exit_code(true); }).isEmpty())
        << "no message when started by autostart";
    EXPECT_EQ(code, 1);
}

TEST_F(StartupStepsTest, TheWatchdogIsNotStartedASecondTime)
{
    application_folder = QString::fromStdString(folder().string()) + "/";
    std::vector<std::string> started;
    // Stands in for the real launch: it notes the path and reports success, so no program is
    // started.
    const auto record = [&started](const std::string& path) {
        started.push_back(path);
        return true;
    };
    {
        // The braces end this process before the next call, which must then find no watchdog and
        // start one.
        NamedProcess watchdog(folder(), "Varbolinte_Watch_start");
        EXPECT_FALSE(start_watchdog(record));
        EXPECT_TRUE(started.empty()) << "it runs already";
    }
    EXPECT_TRUE(start_watchdog(record));
    EXPECT_EQ(started, std::vector<std::string>{folder().string() + "/Varbolinte_Watch_start"});
    application_folder.clear();
}

// The crash path formats its entry without Qt; it must be the entry the error log itself would write.
TEST(CrashEntry, IsTheErrorLogsOwnFatalEntry)
{
    QTemporaryDir dir;
    data_folder = dir.path() + "/";
    const QByteArray old_tz = qgetenv("TZ");
    // The sign in TZ is reversed: CST-8 is eight hours ahead of UTC.
    qputenv("TZ", "CST-8"); // a zone east of UTC, so the day can differ from UTC's
    tzset();
    // Comes after tzset, so whatever it takes from local time already belongs to the test's zone.
    prepare_fatal_crash_entries();

    struct Case {
        CrashInfo info;
        QDateTime when;
    };
    // Ordinary and extreme values together: negative numbers, a wide and an all-ones address, a
    // leap day, and milliseconds that need leading zeros. 2027-01-01 07:59:59 here is still
    // 2026-12-31 in UTC, so a formatter that forgot the zone would print the wrong day.
    const Case cases[] = {
        {{11, 1, 0xdead, 0}, QDateTime(QDate(2026, 12, 12), QTime(8, 5, 3, 7))},
        {{6, -6, 0, 0}, QDateTime(QDate(2028, 2, 29), QTime(0, 0, 0, 0))},
        {{7, 2, 0x7ffd12345678u, 22}, QDateTime(QDate(2027, 1, 1), QTime(7, 59, 59, 999))},
        {{4, 0, 0xFFFFFFFFFFFFFFFFu, -1}, QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 500))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when.toString(Qt::ISODateWithMs).toStdString());
        // An entry is the local time, a line break, the text in GBK and another line break.
        const QByteArray expected = c.when.toString(QStringLiteral("MM-dd hh:mm:ss:zzz")).toLatin1() + "\r\n"
            + QByteArray::fromStdString(to_gbk(error_entry_text(0, 1000, 0, 0, crash_text(c.info)))) + "\r\n";
        char entry[2048];
        const std::size_t size = format_fatal_crash_entry(c.info, c.when.toMSecsSinceEpoch(), entry, sizeof entry);
        EXPECT_EQ(QByteArray(entry, static_cast<int>(size)), expected);
        // The time is 18 characters, and with its line break it fills these 20 bytes exactly. The
        // text no longer fits, and the result must be 0, not a cut entry.
        EXPECT_EQ(format_fatal_crash_entry(c.info, c.when.toMSecsSinceEpoch(), entry, 20), 0u) << "does not fit";
    }
    // Pins the text itself, since the loop only compares two ways of making it. Numbers are padded
    // to eight upper-case hex digits: 11 becomes 0000000B.
    EXPECT_EQ(crash_text({11, 1, 0xdead, 0}),
              QStringLiteral("异常代码：0000000B  异常标记：00000001  异常地址：0000DEAD  错误类型：00000000  "));

    // An unset TZ must be unset again: an empty one would mean UTC, not the system's zone. tzset
    // then makes the C library read the old value.
    if (old_tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", old_tz);
    tzset();
    data_folder.clear();
}
