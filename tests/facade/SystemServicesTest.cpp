/*
 * Exercises the helpers around the program's system side: path comparison and slash conversion,
 * the autostart entry, packing and unpacking, and opening files or links. Path tests compare plain
 * strings, with some texts converted to the local 8-bit encoding first. Autostart tests write real
 * files, but below a temporary config folder that is put in place through the environment. The
 * shell test swaps in its own opener, so nothing is opened on the desktop, whereas the last zip
 * test loads the program's real library and works in a temporary folder.
 */
#include "DynamicLibrary.h"
#include "ProgramPaths.h"
#include "core/facade/LocalTexts.h"
#include "core/facade/SystemServices.h"
#include "core/facade/WireText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// Lets the cases be written in UTF-8 while the code under test gets the local 8-bit bytes.
std::string local_gbk(const char* utf8)
{
    return local_literal(utf8);
}

// A file that cannot be opened gives an empty text, not an error.
std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Points XDG_CONFIG_HOME at a fresh folder for the test's life.
class TemporaryConfigHome {
public:
    TemporaryConfigHome()
    {
        // The old value is copied before setenv() runs, as the pointer from getenv() may no longer
        // be valid afterwards.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_old_ = old != nullptr;
        if (had_old_)
            old_ = old;
        ::setenv("XDG_CONFIG_HOME", folder_.path().toStdString().c_str(), 1);
    }
    // A variable that was not set before is removed again, since unset and empty are different
    // states. The environment is restored before the members are destroyed, so it does not outlast
    // the folder it names.
    ~TemporaryConfigHome()
    {
        if (had_old_)
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    std::string path() const { return folder_.path().toStdString(); }

private:
    // Built before the constructor body, which needs its path, and deleted from disk with its
    // contents when the object goes.
    QTemporaryDir folder_;
    bool had_old_ = false;
    std::string old_;
};

} // namespace

// A base matches only when each of its components equals the one at the same place in the path:
// "/home/me" is a text prefix of "/home/meet/x", but "me" differs from "meet". On a match the rest
// starts at the separator after the base, with backslashes already turned into slashes.
TEST(SubPath, ComparesWholeComponents)
{
    struct Case {
        std::string base;
        std::string path;
        bool sub;
        std::string rest;
    };
    const std::vector<Case> cases = {
        {"/shared", "/shared/a/b.txt", true, "/a/b.txt"},
        {"/shared", "/shared", true, ""},
        {"/s", "/shared", false, ""},
        {"/shared", "/s", false, ""},
        {"/shared/", "/shared/a", false, ""},  // the base's empty last component differs from "a"
        {"/shared", "/shared/", true, "/"},
        {"/home/me", "/home/meet/x", false, ""},
        {"/home/me", "/home/me/x/../y", true, "/x/../y"},
        {"/", "/etc", false, ""},            // "/" is "" and "": its empty second component differs from "etc"
        {"", "/etc", true, "/etc"},
        {"C:/a", "C:\\a\\b", true, "/b"},
        {"C:/a", "C:/a/b/c", true, "/b/c"},
        {"C:/a", "C:/ab", false, ""},
        {local_gbk(u8"/home/me/文档"), local_gbk(u8"/home/me/文档/报告.doc"), true, local_gbk(u8"/报告.doc")},
        {local_gbk(u8"/home/me/文档"), local_gbk(u8"/home/me/文档库/x"), false, ""},
    };
    for (const Case& c : cases) {
        // Starts with a leftover value to show that a failed comparison also overwrites it,
        // leaving an empty rest.
        std::string rest = "stale";
        EXPECT_EQ(sub_path_rest(c.base, c.path, rest), c.sub) << c.base << " / " << c.path;
        EXPECT_EQ(rest, c.rest) << c.base << " / " << c.path;
        EXPECT_EQ(is_sub_path(c.base, c.path), c.sub) << c.base << " / " << c.path;
    }

    // Long paths are compared whole: two that differ past 1024 bytes are different.
    const std::string deep = "/shared/" + std::string(1100, 'd');
    EXPECT_FALSE(is_sub_path(deep + "A", deep + "B/file"));
    EXPECT_TRUE(is_sub_path(deep + "A", deep + "A/file"));
}

TEST(SubPath, SeparatorsInsideTwoByteCharactersAreLeftAlone)
{
    // In the 8-bit code page the second byte of some characters is 0x5C, the byte of "\".
    std::string text;
    // Searches for a character whose local form is two bytes ending in 0x5C and stops at the first
    // one found.
    for (char32_t c = 0x4E00; c < 0x9FA5 && text.empty(); ++c) {
        QString one = QString::fromUcs4(&c, 1);
        const std::string local = local_gbk(one.toUtf8().constData());
        if (local.size() == 2 && local[1] == '\\')
            text = local;
    }
    // With an empty text the checks below would pass without testing a two-byte character at all.
    ASSERT_FALSE(text.empty());
    const std::string path = "C:\\" + text + "\\x";
    EXPECT_EQ(backslash_to_slash_string(path), "C:/" + text + "/x");
    std::string buffer = path;
    // Converts in place; the second argument bounds the bytes looked at.
    backslash_to_slash(&buffer[0], buffer.size());
    EXPECT_EQ(buffer, "C:/" + text + "/x");
    slash_to_backslash(&buffer[0], buffer.size());
    EXPECT_EQ(buffer, path);
    EXPECT_TRUE(is_sub_path("C:/" + text, path));

    // The array holds 8 bytes: a, \, b, NUL, c, \, d and the closing NUL. Only the backslash
    // before the first NUL changes, and the expected text needs its explicit length of 7 because
    // it contains that NUL.
    char stop[] = "a\\b\0c\\d";
    backslash_to_slash(stop, sizeof stop);
    EXPECT_EQ(std::string(stop, sizeof stop - 1), std::string("a/b\0c\\d", 7)) << "stops at the first NUL";
}

TEST(SubPath, SameFilePath)
{
    EXPECT_TRUE(same_file_path("/home/me/a.txt", "/home/me/a.txt"));
    EXPECT_FALSE(same_file_path("/home/me/a.txt", "/home/me/b.txt"));
}

TEST(Autostart, OnOffAndQueriedInTheConfigFolder)
{
    // Must come before the first autostart call, so that the paths lead into the temporary folder
    // and not into the user's own settings.
    TemporaryConfigHome home;
    const std::string entry = home.path() + "/autostart/Varbolinte.desktop";
    EXPECT_EQ(autostart_file_path(), entry);
    EXPECT_FALSE(autostart_is_enabled());

    ASSERT_TRUE(autostart_enable()) << "creates the autostart folder";
    EXPECT_TRUE(autostart_is_enabled());
    const std::string contents = read_text(entry);
    EXPECT_NE(contents.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(contents.find("\nType=Application\n"), std::string::npos);
    // Matches the unquoted form, so it holds as long as the program folder has no character that
    // calls for quoting.
    EXPECT_NE(contents.find("\nExec=" + program_folder() + "/Varbolinte /autoStart\n"), std::string::npos)
        << contents;
    ASSERT_TRUE(autostart_enable()) << "enabling twice is harmless";

    ASSERT_TRUE(autostart_disable());
    EXPECT_FALSE(autostart_is_enabled());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(entry)));
    EXPECT_TRUE(autostart_disable()) << "already off";
}

// Whether the entry counts depends on its contents, not on its mere presence. The program's file
// name must match exactly, but the folder may be any; quotes and CRLF line ends are accepted, and
// Hidden=true switches the entry off.
TEST(Autostart, OnlyAnEntryThatStartsThisProgramCounts)
{
    TemporaryConfigHome home;
    // Also creates the autostart folder, which the output stream below could not do by itself.
    ASSERT_TRUE(autostart_enable());
    const std::string entry = autostart_file_path();
    struct Case {
        const char* contents;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"[Desktop Entry]\nExec=/opt/v/Varbolinte /autoStart\n", true},
        {"[Desktop Entry]\r\nExec=\"/opt/my v/Varbolinte\" /autoStart\r\n", true},
        {"[Desktop Entry]\nExec=/opt/v/Varbolinte /autoStart\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=/opt/v/Other /autoStart\n", false},
        {"[Desktop Entry]\nExec=/opt/v/VarbolinteX\n", false},
        {"[Other Group]\nExec=/opt/v/Varbolinte\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the contents are in the
        // file before the query reads it.
        std::ofstream(entry, std::ios::trunc) << c.contents;
        EXPECT_EQ(autostart_is_enabled(), c.enabled) << c.contents;
    }
}

// A space or a dollar sign puts the program path in quotes, and the dollar sign gets a backslash
// too. The argument stays outside the quotes.
TEST(Autostart, ExecLineIsQuotedWhenThePathNeedsIt)
{
    EXPECT_EQ(autostart_exec_line("/opt/v/"), "/opt/v/Varbolinte /autoStart");
    EXPECT_EQ(autostart_exec_line("/opt/my v/"), "\"/opt/my v/Varbolinte\" /autoStart");
    EXPECT_EQ(autostart_exec_line("/opt/$x/"), "\"/opt/\\$x/Varbolinte\" /autoStart");
}

// A plain file with the folder's name blocks its creation; enabling must then return false and
// leave the entry off.
TEST(Autostart, AFolderThatCannotBeMadeReportsFailure)
{
    TemporaryConfigHome home;
    // A file where the autostart folder should be.
    std::ofstream(home.path() + "/autostart") << "x";
    EXPECT_FALSE(autostart_enable());
    EXPECT_FALSE(autostart_is_enabled());
}

// A missing library gives -1, and zip_succeeded() rejects both that and 0, so callers need a
// single test.
TEST(Zip, AMissingLibraryIsAFailure)
{
    const DynamicLibrary none;
    EXPECT_EQ(zip_compress(none, u"/tmp/a", u"/tmp/a.zip", 1), -1);
    EXPECT_EQ(zip_extract(none, u"/tmp/a.zip", u"/tmp/a"), -1);
    EXPECT_FALSE(zip_succeeded(-1));
    EXPECT_FALSE(zip_succeeded(0));
    EXPECT_TRUE(zip_succeeded(1));
}

TEST(Shell, OpensOffTheCallingThreadWithTheDesktopHandler)
{
    std::mutex mutex;
    std::condition_variable opened;
    std::vector<QUrl> urls;
    std::thread::id opener_thread;
    // The opener runs on another thread and refers to the locals above, so it fills them under the
    // mutex and then wakes the waiting test.
    set_shell_opener([&](const QUrl& url) {
        std::lock_guard<std::mutex> lock(mutex);
        urls.push_back(url);
        opener_thread = std::this_thread::get_id();
        opened.notify_all();
        return true;
    });
    std::u16string file = u"/home/me/文档/a b.txt";
    EXPECT_EQ(shell_execute_in_thread(file, u"open"), 1);
    // Cleared right after the call to show that the worker has its own copy of the path.
    file.clear();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers an opener that ran before the wait began, and the time limit keeps
        // a lost call from hanging the test.
        ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(60), [&] { return !urls.empty(); }));
        EXPECT_EQ(urls.front(), QUrl::fromLocalFile(QString::fromUtf8(u8"/home/me/文档/a b.txt")));
        EXPECT_NE(opener_thread, std::this_thread::get_id());
    }
    // Removes the opener while the locals it refers to still exist.
    set_shell_opener(nullptr);

    EXPECT_EQ(shell_target_url(u"https://example.com/x?y=1"), QUrl("https://example.com/x?y=1"));
    EXPECT_EQ(shell_target_url(u"mailto:a@x.cn"), QUrl("mailto:a@x.cn"));
    // A drive letter looks like a URL scheme, but it must be taken as a local path.
    EXPECT_TRUE(shell_target_url(u"C:/x.txt").isLocalFile());
    EXPECT_TRUE(shell_target_url(u"relative/x.txt").isLocalFile());
}

TEST(Zip, AFolderPackedAndUnpackedThroughTheProgramsLibraryIsTheSame)
{
    const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "ZLibWrapLib.dll");
    ASSERT_TRUE(library.loaded()) << library.error();
    QTemporaryDir work;
    const QString source = work.path() + QString::fromUtf8(u8"/打印任务");
    ASSERT_TRUE(QDir().mkpath(source + QString::fromUtf8(u8"/第1页")));
    {
        // The inner block closes the file, so all 5000 bytes are on disk before the folder is
        // packed.
        QFile page(source + QString::fromUtf8(u8"/第1页/图像.bmp"));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(QByteArray(5000, 'p'));
    }
    // Takes a path through the local encoding into a UTF-16 buffer of 1025 units. The string keeps
    // that full size with NULs behind the text, so it is passed on by c_str(); the temporary lives
    // until the call using it has ended.
    const auto wide = [](const QString& path) {
        std::u16string text(1025, u'\0');
        EXPECT_TRUE(local_to_wide(local_gbk(path.toUtf8().constData()), &text[0], text.size()));
        return text;
    };
    const QString archive = work.path() + QString::fromUtf8(u8"/任务.zip");
    EXPECT_TRUE(zip_succeeded(zip_compress(library, wide(source).c_str(), wide(archive).c_str(), 1)));
    const QString target = work.path() + "/out";
    EXPECT_TRUE(zip_succeeded(zip_extract(library, wide(archive).c_str(), wide(target).c_str())));
    // The archive keeps the packed folder's own name, so the page lies one level below the target
    // and not directly in it.
    QFile copy(target + QString::fromUtf8(u8"/打印任务/第1页/图像.bmp"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray(5000, 'p'));

    // Not a zip: the library's own failure, which the callers' test catches as well as a missing library.
    const QString junk = work.path() + "/junk.zip";
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a zip");
    }
    EXPECT_FALSE(zip_succeeded(zip_extract(library, wide(junk).c_str(), wide(target).c_str())));
}
