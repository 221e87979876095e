// The folder monitor on real folders: what a registration watches, the changes that reach the owner's
// slots (writes into files of a watched folder included), and deleting a monitor while it registers, also
// while its registration waits in a disk that never answers.

#include "storehouse/StoreSyncMonitor.h"
#include "storehouse/SyncDiskLook.h"
#include "../support/OwnMounts.h"
#include "../support/OwnTempFolder.h"
#include "../support/SilentFolder.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

class Owner : public QObject {
    Q_OBJECT
public:
    QStringList directories;
    QStringList files;
public slots:
    void slot_directoryChanged(const QString& path) { directories << path; }
    void slot_fileChanged(const QString& path) { files << path; }
};

void touch(const QString& path, const QByteArray& data = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write(data);
}

bool load(StoreSyncMonitor& monitor)
{
    QSignalSpy loaded(&monitor, &StoreSyncMonitor::loaded);
    monitor.start_load_thread();
    return wait_until([&] { return loaded.count() > 0; }, std::chrono::seconds(10));
}

TEST(StoreSyncMonitor, FilesAreWatchedUpToTheCapAndFoldersAlways)
{
    QTemporaryDir flat;
    for (int i = 0; i < 300; ++i)
        touch(flat.filePath(QString("f%1").arg(i)));
    Owner owner;
    auto* monitor = new StoreSyncMonitor(&owner, flat.path());
    ASSERT_TRUE(load(*monitor));
    EXPECT_EQ(monitor->watched_directories(), QStringList{flat.path()});
    EXPECT_EQ(monitor->watched_files().size(), 255);
    // A second registration watches the same paths.
    ASSERT_TRUE(load(*monitor));
    EXPECT_EQ(monitor->watched_files().size(), 255);

    QTemporaryDir tree;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(QDir(tree.path()).mkpath(QString("d%1/inner/x").arg(i)));
    StoreSyncMonitor folders(&owner, tree.path());
    ASSERT_TRUE(load(folders));
    EXPECT_EQ(folders.watched_directories().size(), 1 + 300);
    EXPECT_TRUE(folders.watched_files().isEmpty());
}

TEST(StoreSyncMonitor, ASecondRegistrationWhileOneRunsIsRefused)
{
    QTemporaryDir dir;
    touch(dir.filePath("a"));
    Owner owner;
    StoreSyncMonitor monitor(&owner, dir.path());
    QSignalSpy loaded(&monitor, &StoreSyncMonitor::loaded);
    testing::internal::CaptureStdout();
    monitor.start_load_thread();
    // The first registration counts as running until its end reaches this thread.
    monitor.start_load_thread();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("###加载监控线程已经在跑跑跑。。。"), std::string::npos) << out;
    ASSERT_TRUE(wait_until([&] { return loaded.count() > 0; }, std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_FALSE(monitor.loading());
}

TEST(StoreSyncMonitor, ChangesReachTheOwner)
{
    QTemporaryDir dir;
    for (int i = 0; i < 300; ++i)
        touch(dir.filePath(QString("f%1").arg(i, 3, 10, QChar('0'))));
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    Owner owner;
    StoreSyncMonitor monitor(&owner, dir.path());
    ASSERT_TRUE(load(monitor));
    ASSERT_TRUE(monitor.watched_directories().contains(dir.filePath("sub")));

    // Written in place: every file of the folder counts, watched or beyond the cap.
    const QStringList watched = monitor.watched_files();
    QString unwatched;
    for (int i = 0; i < 300 && unwatched.isEmpty(); ++i) {
        const QString p = dir.filePath(QString("f%1").arg(i, 3, 10, QChar('0')));
        if (!watched.contains(p))
            unwatched = p;
    }
    ASSERT_FALSE(unwatched.isEmpty());
    touch(unwatched, "more");
    EXPECT_TRUE(wait_until([&] { return owner.files.contains(unwatched); }, std::chrono::seconds(10)));
    touch(watched.first(), "more");
    EXPECT_TRUE(wait_until([&] { return owner.files.contains(watched.first()); }, std::chrono::seconds(10)));

    struct Step {
        const char* what;
        std::function<void()> act;
        QString folder;
    } steps[] = {
        {"creation", [&] { touch(dir.filePath("sub/new")); }, dir.filePath("sub")},
        {"rename", [&] { QFile::rename(dir.filePath("sub/new"), dir.filePath("sub/renamed")); }, dir.filePath("sub")},
        {"deletion", [&] { QFile::remove(dir.filePath("sub/renamed")); }, dir.filePath("sub")},
    };
    for (const Step& s : steps) {
        owner.directories.clear();
        s.act();
        EXPECT_TRUE(wait_until([&] { return owner.directories.contains(s.folder); }, std::chrono::seconds(10)))
            << s.what;
    }
}

TEST(StoreSyncMonitor, DeletingAMonitorDuringRegistrationIsSafe)
{
    QTemporaryDir dir;
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(QDir(dir.path()).mkpath(QString("a%1/b").arg(i)));
    Owner owner;
    for (int round = 0; round < 5; ++round) {
        auto* monitor = new StoreSyncMonitor(&owner, dir.path());
        monitor->start_load_thread();
        delete monitor;
    }
    // Whatever the registrations had queued died with their monitors.
    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.children().isEmpty());
    EXPECT_TRUE(wait_until([] { return StoreSyncMonitor::running_registrations() == 0; }, std::chrono::seconds(10)));
}

// A folder inside the sync folder whose disk never answers: the registration waits there for good. Renewing
// the monitor (the old one deleted, a new one started) returns after the monitor's bound, the window's thread
// keeps answering and a monitor of another folder watches as ever, all while the disk still hangs. Released,
// the waiting registrations end by themselves, without their monitors.
TEST(StoreSyncMonitor, ADiskThatNeverAnswersHoldsUpOnlyItsOwnFolder)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir dir;
    const QString folder = dir.filePath("f");
    ASSERT_TRUE(QDir().mkpath(folder + "/silent"));
    touch(folder + "/a");
    SilentFolder silent;
    if (std::string error; !silent.mount(QFile::encodeName(folder + "/silent").toStdString(), 0, 0, error))
        GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";

    Owner owner;
    auto* monitor = new StoreSyncMonitor(&owner, folder);
    monitor->start_load_thread();
    ASSERT_TRUE(wait_until([&] { return silent.held() > 0; }, std::chrono::seconds(20)));

    ReleaseAfter guard(silent, std::chrono::seconds(20));
    delete monitor;
    EXPECT_FALSE(guard.fired()) << "deleting the monitor waited for the disk";
    monitor = new StoreSyncMonitor(&owner, folder);
    monitor->start_load_thread();
    EXPECT_TRUE(wait_until([&] { return silent.held() > 1; }, std::chrono::seconds(20)));

    bool answered = false;
    QMetaObject::invokeMethod(&owner, [&answered] { answered = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(wait_until([&] { return answered; }, std::chrono::seconds(10)));

    QTemporaryDir other;
    touch(other.filePath("x"));
    {
        StoreSyncMonitor free(&owner, other.path());
        ASSERT_TRUE(load(free));
        touch(other.filePath("y"));
        EXPECT_TRUE(wait_until([&] { return owner.directories.contains(other.path()); }, std::chrono::seconds(10)));
    }
    delete monitor;
    EXPECT_FALSE(guard.fired()) << "the window's thread waited for the disk";
    EXPECT_FALSE(silent.released());

    guard.finish();
    silent.release();
    EXPECT_TRUE(wait_until([] { return StoreSyncMonitor::running_registrations() == 0; }, std::chrono::seconds(20)));
    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.children().isEmpty());
}

// A registration that stops in the middle of the tree, as in a disk that stopped answering after its look: the
// watches it added are in force already, past the gate's bound the monitor counts as not watching, and the
// registration's end lifts that.
TEST(StoreSyncMonitor, AStalledRegistrationWatchesWhatItAddedAndCountsAsNotWatching)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("stall"));
    touch(dir.filePath("a"));
    struct Held {
        std::mutex lock;
        std::condition_variable opened_cv;
        bool opened = false;
        std::atomic<bool> waiting{false};
    };
    auto held = std::make_shared<Held>();
    const QByteArray stall = QFile::encodeName(dir.filePath("stall"));
    StoreSyncMonitor::WatchCalls calls;
    calls.add = [held, stall](int fd, const char* path, uint32_t mask) {
        if (stall == path) {
            held->waiting = true;
            std::unique_lock<std::mutex> hold(held->lock);
            held->opened_cv.wait_for(hold, std::chrono::seconds(60), [&] { return held->opened; });
        }
        return ::inotify_add_watch(fd, path, mask);
    };
    Owner owner;
    StoreSyncMonitor monitor(&owner, dir.path(), calls, std::make_shared<SyncFolderGate>(300));
    QSignalSpy loaded(&monitor, &StoreSyncMonitor::loaded);
    monitor.start_load_thread();
    ASSERT_TRUE(wait_until([&] { return held->waiting.load(); }, std::chrono::seconds(10)));

    touch(dir.filePath("new"));
    EXPECT_TRUE(wait_until([&] { return owner.directories.contains(dir.path()); }, std::chrono::seconds(10)))
        << "the root's watch was not in force";
    EXPECT_TRUE(wait_until([&] { return monitor.cannot_watch() == ETIMEDOUT; }, std::chrono::seconds(10)));
    EXPECT_TRUE(monitor.loading());

    {
        std::lock_guard<std::mutex> hold(held->lock);
        held->opened = true;
    }
    held->opened_cv.notify_all();
    ASSERT_TRUE(wait_until([&] { return loaded.count() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(monitor.cannot_watch(), 0);
    EXPECT_TRUE(monitor.watched_directories().contains(dir.filePath("stall")));
}

// A registration that meets disks that never answer (two inside the folder, one bound each) waits out a look of
// each in the gate: once it has got no answer for the bound it counts as not watching, before any watch of its
// own walk; it then watches the rest of the folder, and no longer counts once it has ended.
TEST(StoreSyncMonitor, ARegistrationWithoutAnAnswerForTheBoundCountsAsNotWatching)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    QTemporaryDir dir;
    const QString folder = dir.filePath("f");
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    SilentFolder silent[2];
    for (int i = 0; i < 2; ++i) {
        const QString at = folder + QString("/silent%1").arg(i);
        ASSERT_TRUE(QDir().mkpath(at));
        if (std::string error; !silent[i].mount(QFile::encodeName(at).toStdString(), 0, 0, error))
            GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
    }
    ReleaseAfter guards[] = {{silent[0], std::chrono::seconds(120)}, {silent[1], std::chrono::seconds(120)}};

    Owner owner;
    StoreSyncMonitor monitor(&owner, folder, {}, std::make_shared<SyncFolderGate>(1500));
    QSignalSpy loaded(&monitor, &StoreSyncMonitor::loaded);
    monitor.start_load_thread();
    bool counted = false;
    ASSERT_TRUE(wait_until([&] {
        counted = counted || monitor.cannot_watch() == ETIMEDOUT;
        return loaded.count() > 0;
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(counted) << "never counted as not watching while it waited for the disks";
    EXPECT_EQ(monitor.cannot_watch(), 0);
    EXPECT_EQ(monitor.left_out_disks().size(), 2);
    EXPECT_TRUE(monitor.watched_directories().contains(folder + "/sub"));
    EXPECT_FALSE(monitor.watched_directories().contains(folder + "/silent0"));

    for (ReleaseAfter& guard : guards)
        guard.finish();
    for (SilentFolder& s : silent)
        s.release();
    EXPECT_TRUE(wait_until([] { return SyncDiskLooks::waiting_looks() == 0; }, std::chrono::seconds(20)));
}

// A registration on a disk that answers each watch slowly takes several bounds in all, and never counts as not
// watching: it goes on adding watches.
TEST(StoreSyncMonitor, ARegistrationThatGoesOnAddingWatchesNeverCountsAsNotWatching)
{
    constexpr int kBoundMs = 1500;
    constexpr int kFolders = 30;
    QTemporaryDir dir;
    for (int i = 0; i < kFolders; ++i)
        ASSERT_TRUE(QDir(dir.path()).mkpath(QString("d%1").arg(i)));
    StoreSyncMonitor::WatchCalls calls;
    // A slow disk, a tenth of the bound a watch: the registration takes three bounds.
    calls.add = [](int fd, const char* path, uint32_t mask) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBoundMs / 10));
        return ::inotify_add_watch(fd, path, mask);
    };
    Owner owner;
    StoreSyncMonitor monitor(&owner, dir.path(), calls, std::make_shared<SyncFolderGate>(kBoundMs));
    QSignalSpy loaded(&monitor, &StoreSyncMonitor::loaded);
    const auto started = std::chrono::steady_clock::now();
    monitor.start_load_thread();
    bool counted = false;
    ASSERT_TRUE(wait_until([&] {
        counted = counted || monitor.cannot_watch() != 0;
        return loaded.count() > 0;
    }, std::chrono::seconds(60)));
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2 * kBoundMs));
    EXPECT_FALSE(counted);
    EXPECT_EQ(monitor.watched_directories().size(), 1 + kFolders);
}

// A disk mounted inside the folder after the registration read the mount table (bound there once the gate let it
// in, as it adds the root's watch), which the walk then meets: one that never answers is left out by a look of its
// own within the bound and the rest of the folder watched; one that answers is entered.
TEST(StoreSyncMonitor, ADiskMountedAfterTheTableWasReadIsLookedAtBeforeTheWalkEntersIt)
{
    const std::string why = own_mounts();
    if (!why.empty())
        GTEST_SKIP() << why;
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "a disk that answers" : "a disk that never answers");
        QTemporaryDir dir;
        const QString folder = dir.filePath("f");
        const QString later = folder + "/later";
        ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
        ASSERT_TRUE(QDir().mkpath(later));
        const QString disk = dir.filePath("disk");
        ASSERT_TRUE(QDir().mkpath(disk));
        SilentFolder silent;
        if (answers) {
            ASSERT_EQ(::mount("vltest", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=1m"), 0)
                << std::strerror(errno);
            ASSERT_TRUE(QDir().mkpath(disk + "/inner"));
        } else if (std::string error; !silent.mount(QFile::encodeName(disk).toStdString(), 0, 0, error)) {
            GTEST_SKIP() << "no file system of the test's own can be mounted here (" << error << ")";
        }
        ReleaseAfter guard(silent, std::chrono::seconds(60));
        auto bound = std::make_shared<std::atomic<int>>(-1);
        const QByteArray root = QFile::encodeName(folder);
        const QByteArray from = QFile::encodeName(disk), to = QFile::encodeName(later);
        StoreSyncMonitor::WatchCalls calls;
        calls.add = [bound, root, from, to](int fd, const char* path, uint32_t mask) {
            if (root == path && *bound < 0)
                *bound = ::mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) == 0 ? 0 : errno;
            return ::inotify_add_watch(fd, path, mask);
        };
        Owner owner;
        StoreSyncMonitor monitor(&owner, folder, calls, std::make_shared<SyncFolderGate>(1500));
        QSignalSpy loaded(&monitor, &StoreSyncMonitor::loaded);
        monitor.start_load_thread();
        EXPECT_TRUE(wait_until([&] { return loaded.count() > 0; }, std::chrono::seconds(20)))
            << "the registration waits in the disk";
        EXPECT_EQ(bound->load(), 0) << std::strerror(bound->load());
        EXPECT_TRUE(monitor.watched_directories().contains(folder + "/sub"));
        if (answers) {
            EXPECT_TRUE(monitor.watched_directories().contains(later + "/inner"));
            EXPECT_TRUE(monitor.left_out_disks().isEmpty());
        } else {
            EXPECT_FALSE(monitor.watched_directories().contains(later));
            EXPECT_EQ(monitor.left_out_disks().size(), 1);
            EXPECT_EQ(monitor.cannot_watch(), 0);
        }
        EXPECT_FALSE(guard.fired());

        guard.finish();
        silent.release();
        ::umount2(to.constData(), MNT_DETACH);
        if (answers)
            ::umount2(from.constData(), MNT_DETACH);
        EXPECT_TRUE(wait_until([] { return StoreSyncMonitor::running_registrations() == 0; },
                               std::chrono::seconds(20)));
        EXPECT_TRUE(wait_until([] { return SyncDiskLooks::waiting_looks() == 0; }, std::chrono::seconds(20)));
    }
}

} // namespace

#include "StoreSyncMonitorTest.moc"
