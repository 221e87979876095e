/*
 * Exercises an icon cache through fetchers supplied by the tests, so no result depends on the
 * desktop's real icons. A lookup turns a name and a kind into a key, answers from the store when
 * that key is present, and otherwise calls the fetcher and keeps its picture only on success.
 * Fetch counts and solid colours reveal which path a lookup took. Further tests cover two threads
 * missing together, pictures loaded by path, and the fallback picture.
 */
#include "core/localfiles/FileIconCache.h"

#include <QImage>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

// One solid colour lets a test identify a picture by its pixel at (0, 0). QPixmap needs a
// QGuiApplication to exist before this runs.
QPixmap square(QRgb colour)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    return QPixmap::fromImage(image);
}

// The returned lambda holds `this`, so the object must outlive the cache using it; tests declare
// it first for that reason. The counter is atomic, while `succeed` is read afresh at each call.
struct CountingFetcher {
    std::atomic<int> calls{0};
    bool succeed = true;
    FileIconCache::Fetcher fetcher()
    {
        return [this](QPixmap& out, const QString&, int) {
            ++calls;
            if (!succeed)
                return false;
            out = square(qRgb(0, 0, 255));
            return true;
        };
    }
};

} // namespace

TEST(FileIconCache, KeysAreTheLastExtensionAsWrittenOrASentinel)
{
    struct Case {
        const char* name;
        int kind;
        QString key;
    };
    // Kind 1 goes by the text after the last dot, case kept, so a.tar.gz gives gz. Kinds 2 and 7
    // ignore the name, even an empty one.
    const Case cases[] = {
        {"report.DOC", 1, "DOC"},
        {"letter.doc", 1, "doc"},
        {"a.tar.gz", 1, "gz"},
        {"README", 1, FileIconCache::kNoExtensionKey},
        {"Makefile", 1, FileIconCache::kNoExtensionKey},
        {"x.", 1, ""},
        {"any name", 2, FileIconCache::kFolderKey},
        {"other.txt", 7, FileIconCache::kFolderKey},
        {"", 2, FileIconCache::kFolderKey},
    };
    for (const Case& c : cases) {
        QString key;
        ASSERT_TRUE(FileIconCache::key_for(QString::fromUtf8(c.name), c.kind, key)) << c.name;
        EXPECT_EQ(key, c.key) << c.name;
    }
    QString key = "untouched";
    EXPECT_FALSE(FileIconCache::key_for("", 1, key));
}

TEST(FileIconCache, OneFetchPerKey)
{
    CountingFetcher counting;
    FileIconCache cache(counting.fetcher());
    QPixmap out;
    for (const char* name : {"report.DOC", "letter.doc", "again.doc", "a.tar.gz", "b.gz", "README", "Makefile"})
        EXPECT_TRUE(cache.lookup(QString::fromUtf8(name), out, 1)) << name;
    // Both kinds share the folder key, so only the first of these two lookups fetches.
    EXPECT_TRUE(cache.lookup("folder one", out, 2));
    EXPECT_TRUE(cache.lookup("folder two", out, 7));
    // DOC, doc, gz, no extension, folder.
    EXPECT_EQ(counting.calls.load(), 5);
    EXPECT_EQ(cache.size(), 5);
    EXPECT_EQ(cache.fetch_count(), 5);
    EXPECT_EQ(out.toImage().pixel(0, 0), qRgb(0, 0, 255));
}

TEST(FileIconCache, EmptyFileNameLeavesThePictureAndAFailedFetchIsNotKept)
{
    CountingFetcher counting;
    FileIconCache cache(counting.fetcher());
    // Red differs from the fetcher's blue, so an overwritten picture would show.
    QPixmap out = square(qRgb(255, 0, 0));
    EXPECT_FALSE(cache.lookup("", out, 1));
    EXPECT_EQ(out.toImage().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(counting.calls.load(), 0);

    counting.succeed = false;
    EXPECT_FALSE(cache.lookup("a.weird", out, 1));
    EXPECT_FALSE(cache.lookup("b.weird", out, 1));
    EXPECT_EQ(counting.calls.load(), 2); // asked again: nothing was stored
    EXPECT_EQ(cache.size(), 0);
    counting.succeed = true;
    // The first success is stored under weird and serves d.weird: two failed calls plus one make
    // three.
    EXPECT_TRUE(cache.lookup("c.weird", out, 1));
    EXPECT_TRUE(cache.lookup("d.weird", out, 1));
    EXPECT_EQ(counting.calls.load(), 3);
}

TEST(FileIconCache, TwoThreadsMissingAtOnceStoreOnceAndTheFirstStoreStays)
{
    std::mutex mutex;
    std::condition_variable both_in;
    int inside = 0;
    std::atomic<int> calls{0};
    // Waiting releases the test's mutex, which lets the other thread enter. Were the cache to hold
    // a lock across the fetch, the second thread could not get in, the wait would time out, and
    // the call count would miss two.
    FileIconCache cache([&](QPixmap& out, const QString& name, int) {
        ++calls;
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        both_in.notify_all();
        // Both fetch before either stores (bounded so that a fault fails instead of hanging).
        both_in.wait_for(lock, std::chrono::seconds(20), [&] { return inside == 2; });
        out = square(name == "first.txt" ? qRgb(0, 255, 0) : qRgb(255, 0, 255));
        return true;
    });
    QPixmap first_out;
    QPixmap second_out;
    std::thread first([&] { cache.lookup("first.txt", first_out, 1); });
    std::thread second([&] {
        {
            // Holds the second thread back until the first is inside its fetch. The lock must end
            // with this block, because the fetcher takes the same mutex.
            std::unique_lock<std::mutex> lock(mutex);
            both_in.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= 1; });
        }
        cache.lookup("second.txt", second_out, 1);
    });
    first.join();
    second.join();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(cache.size(), 1);
    QPixmap stored;
    ASSERT_TRUE(cache.lookup("third.txt", stored, 1));
    EXPECT_EQ(calls.load(), 2);
    // Whichever stored first is what everyone gets from then on.
    const QRgb kept = stored.toImage().pixel(0, 0);
    // Either colour is right, since the order of the two stores is not fixed.
    EXPECT_TRUE(kept == qRgb(0, 255, 0) || kept == qRgb(255, 0, 255));
}

TEST(FileIconCache, PictureFilesAreLoadedOnceAndFailuresAreNotKept)
{
    // This fetcher always fails, so a successful load cannot have come from it.
    FileIconCache cache([](QPixmap&, const QString&, int) { return false; });
    QPixmap out;
    EXPECT_TRUE(cache.load_pixmap(":/images/logonuser_shared.png", out));
    EXPECT_EQ(out.size(), QSize(16, 16));
    EXPECT_EQ(cache.size(), 1);
    EXPECT_TRUE(cache.load_pixmap(":/images/logonuser_shared.png", out));
    EXPECT_EQ(cache.size(), 1);
    EXPECT_FALSE(cache.load_pixmap(":/images/no_such_picture.png", out));
    EXPECT_TRUE(out.isNull());
    EXPECT_EQ(cache.size(), 1);
}

TEST(FileIconCache, ThemelessMissGivesTheFallbackPictureAndFalse)
{
    FileIconCache cache([](QPixmap&, const QString&, int) { return false; });
    QPixmap out;
    EXPECT_FALSE(cache.fetch_shell_icon(out, "x.none", 1));
    EXPECT_FALSE(out.isNull()); // the unknown-file picture, for a caller that shows it anyway
}
