// The reports a watchdog sends once the main program has gone, as the web API test peer receives them: the
// fatal-error log, the usage facts and the crash report; what stays on disk when the web API does not take them;
// and the cleanup of leftover temporary files.

#include "Duvrek_Watch_start.h"
#include "UsageCode.h"
#include "WatchReports.h"
#include "WebMultipart.h"
#include "GuidText.h"
#include "qt/GbkCodec.h"

#include "WatchTestSupport.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace watchtest;

namespace {

QByteArray gbk(const QString& text)
{
    return QByteArray::fromStdString(to_gbk(text));
}

const QString kMac = QStringLiteral("00-1A-2B-3C-4D-5E");
// Two entries as the main program's error log writes them (8-bit code page, CR LF), with characters that a
// form body must not take as they are.
const QString kFatalLog = QStringLiteral("12-12 10:00:00:123\r\n致命——错误: _1000_0_0_a&b=c+d%e\r\n");
const QByteArray kDump = QByteArray("crash report\r\n--\r\n\0\xff binary", 27);

class WatchReportsTest : public WatchHome {
protected:
    // Runs the reports as the end of a watch does, and waits for the end.
    void run_reports(Duvrek_Watch_start& watch)
    {
        QSignalSpy finished(&watch, &Duvrek_Watch_start::signal_finished);
        watch.slot_close();
        EXPECT_EQ(finished.count(), 1);
    }
};

} // namespace

TEST(WatchReportTexts, VersionTextAndCode)
{
    EXPECT_EQ(usage_version_text(338100), "3.3.8.1.0.0");
    EXPECT_EQ(usage_version_text(300000), "3.0.0.0.0.0");
    // md5("3.3.8.1.0.0" "00-1A-2B-3C-4D-5E" "807295")
    EXPECT_EQ(usage_check_code("3.3.8.1.0.0", "00-1A-2B-3C-4D-5E"), "2cd57bbe43f34b09b5bb189d8af2e788");
    // The input is the plain concatenation: moving a character between the parts keeps the code.
    EXPECT_EQ(usage_check_code("3.3.8.1.0.00", "0-1A-2B-3C-4D-5E"), "2cd57bbe43f34b09b5bb189d8af2e788");
    EXPECT_NE(usage_check_code("3.3.8.1.0.1", "00-1A-2B-3C-4D-5E"), "2cd57bbe43f34b09b5bb189d8af2e788");
    EXPECT_NE(usage_check_code("3.3.8.1.0.0", "00-1A-2B-3C-4D-5F"), "2cd57bbe43f34b09b5bb189d8af2e788");
}

TEST(WatchReportTexts, CrashReportBoundary)
{
    const QByteArray boundary = crash_report_boundary(1765584000u, {});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^-{27}[0-9]+$")).match(QString::fromLatin1(boundary)).hasMatch())
        << boundary.toStdString();
    EXPECT_EQ(crash_report_boundary(1765584000u, {}), boundary) << "the same second gives the same boundary";
    EXPECT_NE(crash_report_boundary(1765584001u, {}), boundary);
    // A report that holds the boundary gets another one.
    const QByteArray other = crash_report_boundary(1765584000u, {"x" + boundary + "y"});
    EXPECT_NE(other, boundary);
    EXPECT_TRUE(other.startsWith(QByteArray(27, '-')));
}

TEST(WatchReportTexts, TempNamesTakenByTheCleanup)
{
    const struct {
        QByteArray name;
        bool taken;
    } cases[] = {
        {"abcdefghijklmn-_-a.bmp", true},
        {"abcdefghijklmn-_-", true},
        {"abcdefghijklmn-_-x-_-y", true},
        {"x-_-abcdefghijklmn.bmp", false},   // the first "-_-" is at byte 1
        {"abcdefghijklm-_-a.bmp", false},    // at 13
        {"abcdefghijklmno-_-a.bmp", false},  // at 15
        {"abcdefghijklmn-_a.bmp", false},
        {gbk(QStringLiteral("七个汉字七个字")) + "-_-a.bmp", true}, // 7 characters, 14 bytes
        // The program's copies of opened files: a job key of 32 lower-case hex digits, then the marker.
        {"0123456789abcdef0123456789abcdef-_-report.doc", true},
        {QByteArray::fromStdString(make_guid_text()) + "-_-" + gbk(QStringLiteral("报告.doc")), true},
        {"0123456789ABCDEF0123456789ABCDEF-_-report.doc", false},
        {"0123456789abcdef0123456789abcdeg-_-report.doc", false},
        {"0123456789abcdef0123456789abcde-_-report.doc", false}, // 31 digits
        {"0123456789abcdef0123456789abcdef0-_-report.doc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_leftover_temp_name(c.name), c.taken) << c.name.toStdString();
}

TEST_F(WatchReportsTest, TheThreeReportsArriveAsTheWebApiReadsThem)
{
    write_settings(kMac, QStringLiteral("张三@example.com"));
    ASSERT_TRUE(write_file(fatal_log(), gbk(kFatalLog)));
    ASSERT_TRUE(write_file(dump(), kDump));
    Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), environment());
    run_reports(watch);

    const std::vector<testpeers::WebRequest> posts = web_.received();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].path, "BugReport/bug_log");
    EXPECT_EQ(posts[1].path, "BugReport/soft_bug");
    EXPECT_EQ(posts[2].path, "BugReport/upload_bug");

    // The log as a text file reads it (line ends "\n"), in the 8-bit code page, percent-encoded.
    EXPECT_EQ(posts[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(posts[0].body, "clientIdentifie=00-1A-2B-3C-4D-5E&log=12-12%2010%3A00%3A00%3A123%0A%D6%C2%C3%FC%A1%AA%A1%AA"
                             "%B4%ED%CE%F3%3A%20_1000_0_0_a%26b%3Dc%2Bd%25e%0A");
    const auto log_form = posts[0].form();
    EXPECT_EQ(log_form.at("log"), gbk(QString(kFatalLog).remove(QLatin1Char('\r'))).toStdString());

    EXPECT_EQ(posts[1].body, "ver=3.3.8.1.0.0&clientIdentifie=00-1A-2B-3C-4D-5E&code=2cd57bbe43f34b09b5bb189d8af2e788"
                             "&os=Debian%20GNU%2FLinux%2012_64b&autoStart=1&lanNum=3&email=%D5%C5%C8%FD%40example.com");

    const std::string boundary = testpeers::multipart_boundary(posts[2].content_type);
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^-{27}[0-9]+$")).match(QString::fromStdString(boundary)).hasMatch())
        << posts[2].content_type;
    const std::string path = gbk(dump()).toStdString();
    const std::string expected = "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"name\"\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "MiniDump.dmp\r\n"
        "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"mac\"\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "00-1A-2B-3C-4D-5E\r\n"
        "--" + boundary + "\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"" + path + "\"\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        + kDump.toStdString() + "\r\n"
        "--" + boundary + "--\r\n";
    EXPECT_EQ(posts[2].body, expected);
    std::vector<testpeers::WebPart> parts;
    ASSERT_TRUE(testpeers::parse_multipart(posts[2].content_type, posts[2].body, parts));
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].name, "file");
    EXPECT_EQ(parts[2].filename, path);
    EXPECT_EQ(parts[2].body, kDump.toStdString());

    // Taken by the web API: gone.
    EXPECT_FALSE(QFileInfo::exists(fatal_log()));
    EXPECT_FALSE(QFileInfo::exists(dump()));
}

TEST_F(WatchReportsTest, WhatTheWebApiDidNotTakeStaysForTheNextTime)
{
    write_settings(kMac);
    const struct {
        const char* what;
        const char* path;
        testpeers::WebScript action;
        bool log_stays;
        std::size_t posts;
    } cases[] = {
        {"log refused", "BugReport/bug_log", testpeers::WebScript::reply(500, "{}"), true, 1},
        {"log not answered", "BugReport/bug_log", testpeers::WebScript::silent(), true, 1},
        {"log reply cut", "BugReport/bug_log", testpeers::WebScript::cut(), true, 1},
        {"report refused", "BugReport/upload_bug", testpeers::WebScript::reply(503, "{}"), false, 3},
        {"report not answered", "BugReport/upload_bug", testpeers::WebScript::silent(), false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        web_.clear();
        ASSERT_TRUE(write_file(fatal_log(), gbk(kFatalLog)));
        ASSERT_TRUE(write_file(dump(), kDump));
        web_.script(c.path, c.action);
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), environment());
        run_reports(watch);
        EXPECT_EQ(web_.received().size(), c.posts);
        EXPECT_EQ(QFileInfo::exists(fatal_log()), c.log_stays);
        EXPECT_EQ(read_file(dump()), kDump) << "the crash report stays";
    }
}

TEST_F(WatchReportsTest, WithoutAFatalErrorLogNothingIsPosted)
{
    write_settings(kMac);
    ASSERT_TRUE(write_file(dump(), kDump));
    {
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), environment());
        run_reports(watch);
    }
    // An empty log counts as none, and stays.
    ASSERT_TRUE(write_file(fatal_log(), QByteArray()));
    {
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), environment());
        run_reports(watch);
    }
    EXPECT_TRUE(web_.received().empty());
    EXPECT_EQ(read_file(dump()), kDump);
    EXPECT_TRUE(QFileInfo::exists(fatal_log()));
}

TEST_F(WatchReportsTest, ALogWithoutACrashReportSendsTheLogAndTheUsageFacts)
{
    write_settings(kMac);
    ASSERT_TRUE(write_file(fatal_log(), gbk(kFatalLog)));
    Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), environment());
    run_reports(watch);
    const std::vector<testpeers::WebRequest> posts = web_.received();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].path, "BugReport/bug_log");
    EXPECT_EQ(posts[1].path, "BugReport/soft_bug");
}

TEST_F(WatchReportsTest, TheCleanupTakesOnlyThisUsersLeftoversInTheProgramsOwnFolder)
{
    write_settings(kMac);
    // Where the program receives the copies of friends' files it opens.
    const QString temp = program_temp_folder(data_);
    const struct {
        QString name;
        bool removed;
    } files[] = {
        {QStringLiteral("abcdefghijklmn-_-a.bmp"), true},
        {QStringLiteral("七个汉字七个字-_-b.doc"), true},
        {QStringLiteral("x-_-abcdefghijklmn.bmp"), false},
        {QStringLiteral("abcdefghijklm-_-a.bmp"), false},
        // What an opened friend's file leaves when the program ends before the copy is removed: the job key
        // the program gives every transfer, the marker and the file's name.
        {QString::fromStdString(make_guid_text()) + QStringLiteral("-_-季度报告.xlsx"), true},
    };
    for (const auto& f : files)
        ASSERT_TRUE(write_file(temp + f.name, "x"));
    ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("abcdefghijklmo-_-dir")));
    // A link of a matching name stays, and so does what it points to.
    ASSERT_TRUE(write_file(home_.path() + QStringLiteral("/keep.txt"), "keep"));
    ASSERT_TRUE(QFile::link(home_.path() + QStringLiteral("/keep.txt"), temp + QStringLiteral("abcdefghijklml-_-link")));
    // Another user's file of a matching name stays (only root can make one).
    const QString foreign = temp + QStringLiteral("abcdefghijklmf-_-foreign");
    ASSERT_TRUE(write_file(foreign, "x"));
    const bool have_foreign = ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0;
    // The shared system folder is not looked at.
    const QString system_temp = QDir::tempPath() + QStringLiteral("/abcdefghijk") + QString::number(::getpid() % 1000).rightJustified(3, '0')
        + QStringLiteral("-_-watchtest");
    ASSERT_TRUE(write_file(system_temp, "x"));

    Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), environment());
    EXPECT_TRUE(watch.delete_temp_files());

    for (const auto& f : files)
        EXPECT_EQ(QFileInfo::exists(temp + f.name), !f.removed) << f.name.toStdString();
    EXPECT_TRUE(QFileInfo(temp + QStringLiteral("abcdefghijklmo-_-dir")).isDir());
    EXPECT_TRUE(QFileInfo(temp + QStringLiteral("abcdefghijklml-_-link")).isSymLink());
    EXPECT_EQ(read_file(home_.path() + QStringLiteral("/keep.txt")), "keep");
    if (have_foreign) {
        EXPECT_TRUE(QFileInfo::exists(foreign));
    }
    EXPECT_TRUE(QFileInfo::exists(system_temp));
    QFile::remove(system_temp);
}

// A log that grew without end is sent by its newest 1 MiB, from its first whole line; a crash report larger than
// the crash handler ever writes, or one that is a pipe or a link, is not sent and stays.
TEST_F(WatchReportsTest, ReportsAreReadWithinTheirBounds)
{
    write_settings(kMac);
    const QByteArray line = gbk(QStringLiteral("12-12 10:00:00:123 致命错误\r\n"));
    QByteArray huge;
    while (huge.size() < (3 << 20))
        huge += line;
    const QByteArray newest = gbk(QStringLiteral("最后一行\r\n"));
    huge += newest;
    ASSERT_TRUE(write_file(fatal_log(), huge));
    const QByteArray big_dump(64 * 1024 + 1, 'd');
    ASSERT_TRUE(write_file(dump(), big_dump));
    {
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), environment());
        run_reports(watch);
    }
    std::vector<testpeers::WebRequest> posts = web_.received();
    ASSERT_EQ(posts.size(), 2u) << "the log and the usage facts; not the crash report";
    QByteArray expected = huge.right(1 << 20);
    expected.remove(0, expected.indexOf('\n') + 1);
    expected.replace("\r\n", "\n");
    EXPECT_EQ(posts[0].form().at("log"), expected.toStdString());
    EXPECT_TRUE(expected.startsWith("12-12 10:00:00:123 ")) << "from its first whole line";
    EXPECT_TRUE(expected.endsWith(gbk(QStringLiteral("最后一行\n"))));
    EXPECT_FALSE(QFileInfo::exists(fatal_log())) << "taken by the web API";
    EXPECT_EQ(read_file(dump()), big_dump) << "the oversized crash report stays";

    // A pipe in the crash report's place holds nothing up, and a link is not followed: both stay.
    ASSERT_TRUE(write_file(home_.path() + QStringLiteral("/elsewhere"), kDump));
    const std::pair<const char*, std::function<bool()>> odd[] = {
        {"a pipe", [&] { return ::mkfifo(QFile::encodeName(dump()).constData(), 0600) == 0; }},
        {"a link", [&] { return QFile::link(home_.path() + QStringLiteral("/elsewhere"), dump()); }},
    };
    for (const auto& [what, make] : odd) {
        SCOPED_TRACE(what);
        web_.clear();
        QFile::remove(dump());
        ASSERT_TRUE(make());
        ASSERT_TRUE(write_file(fatal_log(), gbk(kFatalLog)));
        Duvrek_Watch_start watch(nullptr, QStringLiteral("Varbolinte.exe"), environment());
        run_reports(watch);
        posts = web_.received();
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[1].path, "BugReport/soft_bug");
        EXPECT_TRUE(QFileInfo::exists(dump()) || QFileInfo(dump()).isSymLink());
    }
}
