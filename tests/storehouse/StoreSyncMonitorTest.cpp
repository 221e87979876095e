// The folder monitor on real folders: what a registration watches, the changes that reach the owner's
// slots (writes into files of a watched folder included), and deleting a monitor while it registers.

#include "storehouse/StoreSyncMonitor.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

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
}

} // namespace

#include "StoreSyncMonitorTest.moc"
