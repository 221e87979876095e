// Listings of local folders: order, texts, hidden entries, icons through the one cache, and a large folder
// listed on a worker while the GUI thread keeps running.

#include "core/StartupSteps.h"
#include "core/localfiles/DesktopFolderPath.h"
#include "core/localfiles/DirListing.h"
#include "core/localfiles/FileIconCache.h"
#include "core/localfiles/FileTypeHelper.h"
#include "qt/GbkCodec.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs the listing code on real files in a temporary folder and compares what the entries carry
// with expected texts turned into GBK by a small helper. The shared fixture makes the folder and
// sets the style's pictures; the icon fixture adds a theme on top of it. A listing is built from a
// path, then a list call fills its entries in their final order, so the checks read them from the
// front and the back. Type names, the desktop path and a listing on a worker thread are tested
// with the same helpers.
std::string gbk(const QString& text)
{
    return to_gbk(text);
}

// A failed ASSERT leaves just this helper: the failure is recorded, but the calling test goes on
// to its next line.
void make_file(const QString& path, qint64 size = 0)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_TRUE(file.resize(size)); // sparse: a 5 GB file costs nothing
}

// Keeps the list's order and the GBK bytes, so one comparison checks both which entries are there
// and how they are sorted.
std::vector<std::string> names(const std::list<DK_Files>& entries)
{
    std::vector<std::string> result;
    for (const DK_Files& entry : entries)
        result.push_back(entry.get_name());
    return result;
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty folder of
// its own, and the temporary directory goes away with the object.
class DirListingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.isValid());
        // The Chinese folder name puts non-ASCII text into each path below it, so even an entry
        // called "B" has a path that must be converted to GBK.
        folder_ = temp_.path() + QStringLiteral("/列表");
        ASSERT_TRUE(QDir().mkpath(folder_));
        // As the program does at start-up: without an icon theme, the style's pictures (each fetched once).
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        // The cast gives null when the running instance is not a QApplication, and the next line
        // dereferences the pointer.
        ASSERT_NE(app, nullptr);
        use_style_pictures(*app);
    }
    // The pictures are static state of the cache and would outlast this test. GoogleTest calls
    // TearDown even after a fatal failure in SetUp, so they are reset then too.
    void TearDown() override { FileIconCache::set_style_pictures({}); }

    QString at(const QString& name) const { return folder_ + QLatin1Char('/') + name; }

    QTemporaryDir temp_;
    QString folder_;
};

TEST_F(DirListingTest, FoldersDescendingThenFilesAscendingWithoutHiddenEntries)
{
    for (const char* folder : {"a", "B", "中文夹", ".hidden_folder"})
        ASSERT_TRUE(QDir().mkpath(at(QString::fromUtf8(folder))));
    // By byte value "D" (0x44) comes before "c" (0x63), so the expected order c.txt, D.txt holds
    // only when case is ignored.
    for (const char* file : {"c.txt", "D.txt", ".hidden.txt"})
        make_file(at(QString::fromUtf8(file)), 10);
    // A symbolic link can be made without its target existing. This one points nowhere, and the
    // expected names below leave it out.
    ASSERT_EQ(::symlink("/nonexistent/target", at(QStringLiteral("broken")).toUtf8().constData()), 0);

    DirListing listing(folder_);
    listing.list_folder();

    // Folders are sorted a, B, 中文夹 without regard to case and put at the front one by one.
    EXPECT_EQ(names(listing.entries()),
              (std::vector<std::string>{gbk(QStringLiteral("中文夹")), "B", "a", "c.txt", "D.txt"}));

    const DK_Files& folder = listing.entries().front();
    EXPECT_EQ(folder.get_path(), gbk(at(QStringLiteral("中文夹"))));
    EXPECT_EQ(folder.get_type_text(), gbk(QStringLiteral("文件夹")));
    // A folder's size text is empty, which keeps it apart from an empty file, whose text is "0字节".
    EXPECT_EQ(folder.get_size_text(), "");
    // The kind is 3 for the folder here and for the file below, so it does not tell the two apart.
    EXPECT_EQ(folder.get_kind(), 3);
    EXPECT_EQ(folder.get_right(), 0);
    // The plain listing sets no icon; the icon test below gets its icons from
    // list_folder_with_places.
    EXPECT_EQ(folder.get_icon(), nullptr);

    const DK_Files& file = listing.entries().back();
    EXPECT_EQ(file.get_path(), gbk(at(QStringLiteral("D.txt"))));
    // The comment of a MIME type depends on the language and the installed database, so the
    // expected text is looked up at run time.
    EXPECT_EQ(file.get_type_text(), gbk(QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment()));
    EXPECT_EQ(file.get_size_text(), gbk(QStringLiteral("10字节")));
    EXPECT_EQ(file.get_kind(), 3);
}

TEST_F(DirListingTest, SizeAndTimeTexts)
{
    struct SizeCase {
        qint64 size;
        const char* text;
    };
    // The sizes lie on both sides of each unit's limit, and the division drops the remainder: 1536
    // / 1024 is 1.5 and shows as 1KB, 1048575 bytes stay at 1023KB, and one byte more gives 1MB.
    // The last size is 5 * 1024^3 + 1, which does not fit in 32 bits.
    const std::vector<SizeCase> cases = {
        {0, "0字节"},          {1023, "1023字节"},    {1024, "1KB"},      {1536, "1KB"},
        {1048575, "1023KB"},   {1048576, "1MB"},      {1073741823, "1023MB"}, {1073741824, "1GB"},
        {5368709121LL, "5GB"},
    };
    // The number is padded to two digits (s00, s01 and so on), so the listing's name order is the
    // order of the cases. The loop below walks both in step and relies on this.
    for (std::size_t i = 0; i < cases.size(); ++i)
        make_file(at(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0'))), cases[i].size);
    QFile stamped(at(QStringLiteral("s00")));
    ASSERT_TRUE(stamped.open(QIODevice::ReadWrite));
    // The 59 seconds show that the text is cut to the minute, not rounded: 07:08:59 must give
    // 07:08.
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 59), Qt::LocalTime);
    // Qt sets a file's time through an open file, so the file is opened again first.
    ASSERT_TRUE(stamped.setFileTime(when, QFileDevice::FileModificationTime));
    stamped.close();

    DirListing listing(folder_);
    listing.list_folder();
    // Fatal, because the iterator below is advanced once per case and would run past the end of a
    // shorter list.
    ASSERT_EQ(listing.entries().size(), cases.size());
    auto entry = listing.entries().begin();
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(entry->get_size_text(), gbk(QString::fromUtf8(c.text)));
        EXPECT_EQ(DirListing::size_text(c.size), gbk(QString::fromUtf8(c.text)));
        ++entry;
    }
    EXPECT_EQ(listing.entries().front().get_time_text(), "2024-03-05 07:08");
}

TEST_F(DirListingTest, MissingFolderAndListingIntoAnotherList)
{
    std::list<DK_Files> target(1);
    target.front().set_name("earlier");
    // A folder that does not exist adds nothing, and the entry already in the list stays.
    DirListing(temp_.path() + QStringLiteral("/missing")).list_folder_into(target);
    EXPECT_EQ(names(target), std::vector<std::string>{"earlier"});

    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("x"))));
    make_file(at(QStringLiteral("y")));
    // Files go to the end of the list, so "y" comes after "earlier" while the folder "x" goes
    // before it.
    DirListing(folder_).list_folder_into(target);
    // The search gathers many folders: this folder's folders go before everything gathered so far.
    EXPECT_EQ(names(target), (std::vector<std::string>{"x", "earlier", "y"}));
}

TEST(FileTypeHelperTest, TypeNamesByCode)
{
    QMimeDatabase database;
    const std::string folder = gbk(database.mimeTypeForName(QStringLiteral("inode/directory")).comment());
    const std::string text = gbk(database.mimeTypeForName(QStringLiteral("text/plain")).comment());
    ASSERT_FALSE(folder.empty());
    // If both types had the same text, the checks by code below would pass whatever the code did.
    ASSERT_NE(folder, text);
    const FileTypeHelper helper;
    // The name decides, not the disk: neither path exists.
    for (int code : {2, 7, 8})
        EXPECT_EQ(helper.type_name("/nowhere/notes.txt", code), folder) << code;
    // These codes take the type from the extension, while 2, 7 and 8 give the folder type even for
    // a name ending in .txt.
    for (int code : {0, 1, 3, 4, 5, 6, 9})
        EXPECT_EQ(helper.type_name("/nowhere/notes.txt", code), text) << code;
    // Covers two things at once: the path comes in as GBK, and the upper-case extension must still
    // be matched as image/png.
    EXPECT_EQ(helper.type_name(gbk(QStringLiteral("/nowhere/图片.PNG")), 1),
              gbk(database.mimeTypeForName(QStringLiteral("image/png")).comment()));
}

TEST(FileTypeHelperTest, TypeNamesLookedUpOncePerExtensionMatchALookUpOfTheWholeName)
{
    // In this order, so that a cached answer for one name would show under the next of the same kind.
    const char* names[] = {"one.gz", "two.tar.gz", "three.gz", "plain", "Makefile", "README", "x.TXT", "y.txt",
                           "photo.2024.jpg", "scan.2024.jpg", "notes.c", "notes.C"};
    // Names with the same last suffix can differ in type: a cache keyed on "gz" alone would give
    // two.tar.gz the answer for one.gz. Each cached answer is compared with a full look-up, so no
    // type text is fixed here.
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QString text = QString::fromUtf8(name);
        EXPECT_EQ(FileTypeHelper::type_name_for_file(text),
                  FileTypeHelper::type_name_of(FileTypeHelper::file_type(text)));
    }
    // Asked again, the cached answers are the same.
    for (const char* name : names) {
        const QString text = QString::fromUtf8(name);
        EXPECT_EQ(FileTypeHelper::type_name_for_file(text),
                  FileTypeHelper::type_name_of(FileTypeHelper::file_type(text)))
            << name;
    }
}

// A small icon theme of two coloured squares, so that the icons can be told apart.
class IconThemeTest : public DirListingTest {
protected:
    void SetUp() override
    {
        // Must come first: it makes the folders that the theme and the tests are placed in.
        DirListingTest::SetUp();
        const QString theme = temp_.path() + QStringLiteral("/icons/vltest");
        ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/32x32/places")));
        ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/32x32/mimetypes")));
        QFile index(theme + QStringLiteral("/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=vltest\nDirectories=32x32/places,32x32/mimetypes\n\n"
                    "[32x32/places]\nSize=32\nType=Fixed\n\n[32x32/mimetypes]\nSize=32\nType=Fixed\n");
        index.close();
        // The file name is the icon's name: text/plain is looked up as "text-plain", with a dash
        // for the slash.
        square(Qt::red).save(theme + QStringLiteral("/32x32/places/folder.png"));
        square(Qt::blue).save(theme + QStringLiteral("/32x32/mimetypes/text-plain.png"));
        QIcon::setThemeSearchPaths({temp_.path() + QStringLiteral("/icons")});
        QIcon::setThemeName(QStringLiteral("vltest"));
    }

    static QImage square(Qt::GlobalColor color)
    {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    }

    // Asks for 32 by 32, the size of the theme's pictures, and reads the middle pixel, which has
    // the square's one colour.
    static QRgb centre(const QIcon* icon) { return icon->pixmap(32, 32).toImage().pixel(16, 16); }
};

TEST_F(IconThemeTest, EntriesGetThemeIconsThroughOneCache)
{
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("sub"))));
    make_file(at(QStringLiteral("one.txt")));
    make_file(at(QStringLiteral("two.txt")));
    // The cache is shared by the whole process and may hold icons from earlier tests, so the
    // growth is checked, not the total.
    const int cached_before = FileIconCache::instance()->size();

    DirListing listing(folder_);
    listing.list_folder_with_places();
    ASSERT_EQ(listing.entries().size(), 3u);
    for (const DK_Files& entry : listing.entries()) {
        SCOPED_TRACE(entry.get_name());
        ASSERT_NE(entry.get_icon(), nullptr);
        ASSERT_FALSE(entry.get_icon()->isNull());
        EXPECT_EQ(centre(entry.get_icon()), QColor(entry.get_name() == "sub" ? Qt::red : Qt::blue).rgb());
    }
    // One look-up for the folder kind and one for plain text, however many entries.
    EXPECT_EQ(FileIconCache::instance()->size(), cached_before + 2);

    // A copied entry owns a copy of the icon.
    DK_Files copy = listing.entries().back();
    // Destroys the original entry with its icon, so the checks after it can pass only if the copy
    // does not lean on it.
    listing.entries().clear();
    ASSERT_NE(copy.get_icon(), nullptr);
    EXPECT_EQ(centre(copy.get_icon()), QColor(Qt::blue).rgb());
}

TEST_F(DirListingTest, LargeFolderIsListedOnAWorkerWhileTheGuiThreadRuns)
{
    constexpr int kFiles = 99000;
    constexpr int kFolders = 1000;
    const QByteArray base = folder_.toUtf8();
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray path = base + "/file" + QByteArray::number(i) + ".txt";
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    for (int i = 0; i < kFolders; ++i)
        ASSERT_TRUE(QDir().mkdir(folder_ + QStringLiteral("/dir%1").arg(i)));

    QEventLoop loop;
    // Starts as true so that the check at the end fails unless the worker has stored its own
    // answer.
    std::atomic<bool> listed_on_gui_thread{true};
    // The count and the two names are plain variables: the worker writes them, and this thread
    // reads them only after join().
    std::size_t count = 0;
    std::string first;
    std::string last;
    std::thread worker([&] {
        listed_on_gui_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
        DirListing listing(folder_);
        listing.list_folder_with_places();
        count = listing.entries().size();
        first = listing.entries().front().get_name();
        last = listing.entries().back().get_name();
        // The queued call runs quit() in the loop's own thread. If the worker finishes before
        // exec() starts, the event waits and still ends the loop.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // An interval of 0 fires whenever the event loop has handled its pending events, so a rising
    // count shows that this thread was not blocked.
    ticker.start(0);
    QTimer::singleShot(240000, &loop, &QEventLoop::quit); // bound only; the listing ends long before
    loop.exec();
    // Needed even when the time limit ended the loop: the worker uses the loop and the locals by
    // reference until it returns.
    worker.join();

    EXPECT_FALSE(listed_on_gui_thread);
    EXPECT_EQ(count, static_cast<std::size_t>(kFiles + kFolders));
    // The names are ordered as text, not as numbers. The folders go to the front one by one, so
    // the last in order, dir999, ends up first.
    EXPECT_EQ(first, "dir999");
    // Also text order: file9999.txt sorts after file98999.txt, because the second digit 9 beats 8,
    // and after file999.txt, because "9" sorts after ".".
    EXPECT_EQ(last, "file9999.txt");
    EXPECT_GT(ticks, 0);
}

TEST(DesktopFolderPathTest, DesktopFromTheUserFolderSettings)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing; the restoring code below depends on that difference.
    const QByteArray old_home = qgetenv("HOME");
    const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/.config")));
    QFile dirs(home.path() + QStringLiteral("/.config/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/\xE6\xA1\x8C\xE9\x9D\xA2\"\n"); // 桌面
    // Closing writes out the buffered text, so the settings are on disk before they are read.
    dirs.close();

    // Built while the environment still points to the temporary home. The path is asked for after
    // the old values are back and must still be the temporary one.
    const DesktopFolderPath desktop;
    qputenv("HOME", old_home);
    if (old_config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old_config);

    EXPECT_EQ(desktop.path(), home.path() + QStringLiteral("/桌面"));
    EXPECT_EQ(desktop.narrow_path(), gbk(home.path() + QStringLiteral("/桌面")));
    EXPECT_FALSE(QFileInfo::exists(desktop.path())); // asked for, not created
}

} // namespace
