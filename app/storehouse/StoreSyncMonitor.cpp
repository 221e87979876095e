#include "storehouse/StoreSyncMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaObject>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kBatch = 512;

void monitor_trace(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

bool has_slot(QObject* owner, const char* signature)
{
    return owner != nullptr && owner->metaObject()->indexOfSlot(signature) >= 0;
}

} // namespace

StoreSyncMonitor::StoreSyncMonitor(QObject* owner, const QString& folder)
    : QObject(owner)
    , folder_(QDir::cleanPath(folder))
    , watcher_(new QFileSystemWatcher)
{
    connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        for (const QString& twin : twins_of(path))
            emit directoryChanged(twin);
    });
    connect(watcher_.get(), &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        const QFileInfo file(path);
        for (const QString& twin : twins_of(file.path()))
            emit fileChanged(twin + '/' + file.fileName());
    });
    if (has_slot(owner, "slot_directoryChanged(QString)"))
        connect(this, SIGNAL(directoryChanged(QString)), owner, SLOT(slot_directoryChanged(QString)));
    if (has_slot(owner, "slot_fileChanged(QString)"))
        connect(this, SIGNAL(fileChanged(QString)), owner, SLOT(slot_fileChanged(QString)));
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ >= 0) {
        notifier_ = new QSocketNotifier(inotify_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &StoreSyncMonitor::read_written_files);
    }
}

StoreSyncMonitor::~StoreSyncMonitor()
{
    stop_ = true;
    {
        std::lock_guard<std::mutex> lock(registration_lock_);
        if (registration_.joinable())
            registration_.join();
    }
    // Paths the registration queued for us die with this object, unread.
    watcher_.reset();
    delete notifier_;
    notifier_ = nullptr;
    if (inotify_ >= 0)
        ::close(inotify_);
}

void StoreSyncMonitor::start_load_thread()
{
    monitor_trace("###call线程加载监控。。。");
    if (loading_.exchange(true)) {
        monitor_trace("###加载监控线程已经在跑跑跑。。。");
        return;
    }
    std::lock_guard<std::mutex> lock(registration_lock_);
    if (registration_.joinable())
        registration_.join();
    registration_ = std::thread([this] { load_tree(); });
}

void StoreSyncMonitor::load_tree()
{
    count_ = 0;
    QStringList directories;
    QStringList files;
    add_tree(folder_, directories, files);
    if (!stop_ && (!directories.isEmpty() || !files.isEmpty()))
        take_paths(directories, files);
    {
        std::lock_guard<std::mutex> lock(pending_lock_);
        pending_end_ = true;
    }
    // Behind the last paths, so the owner sees them all watched.
    QMetaObject::invokeMethod(this, "drain_paths", Qt::QueuedConnection);
}

void StoreSyncMonitor::add_tree(const QString& folder, QStringList& directories, QStringList& files)
{
    if (stop_)
        return;
    directories << folder;
    ++count_;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Drives | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (stop_)
            return;
        // A link to a folder is watched as a file: the tree never leaves its root.
        if (entry.isDir() && !entry.isSymLink()) {
            add_tree(entry.absoluteFilePath(), directories, files);
        } else if (count_ < kFileCap) {
            files << entry.absoluteFilePath();
            ++count_;
        }
        if (directories.size() + files.size() >= kBatch) {
            take_paths(directories, files);
            directories.clear();
            files.clear();
        }
    }
}

void StoreSyncMonitor::take_paths(const QStringList& directories, const QStringList& files)
{
    {
        std::lock_guard<std::mutex> lock(pending_lock_);
        pending_directories_ += directories;
        pending_files_ += files;
    }
    QMetaObject::invokeMethod(this, "drain_paths", Qt::QueuedConnection);
}

void StoreSyncMonitor::drain_paths()
{
    QStringList directories;
    QStringList files;
    bool end = false;
    {
        std::lock_guard<std::mutex> lock(pending_lock_);
        directories.swap(pending_directories_);
        files.swap(pending_files_);
        std::swap(end, pending_end_);
    }
    const QStringList watched = watcher_->directories() + watcher_->files();
    const QSet<QString> have(watched.begin(), watched.end());
    QStringList fresh;
    for (const QString& path : directories + files)
        if (!have.contains(path))
            fresh << path;
    for (const QString& d : directories) {
        if (inotify_ < 0)
            break;
        const int wd = ::inotify_add_watch(inotify_, QFile::encodeName(d).constData(), IN_CLOSE_WRITE | IN_ONLYDIR);
        if (wd < 0)
            continue;
        // Another folder took the path since it was watched.
        auto was = watch_of_.find(d);
        if (was != watch_of_.end() && *was != wd)
            written_watches_[*was].removeAll(d);
        watch_of_[d] = wd;
        QStringList& paths = written_watches_[wd];
        if (!paths.contains(d))
            paths << d;
    }
    if (!root_known_ && fresh.contains(folder_)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(folder_).constData(), &st) == 0) {
            root_device_ = static_cast<quint64>(st.st_dev);
            root_inode_ = static_cast<quint64>(st.st_ino);
            root_known_ = true;
        }
    }
    if (!fresh.isEmpty())
        watcher_->addPaths(fresh);
    if (end) {
        loading_ = false;
        emit loaded();
    }
}

void StoreSyncMonitor::read_written_files()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_IGNORED) {
                auto gone = written_watches_.find(event->wd);
                if (gone != written_watches_.end()) {
                    for (const QString& path : gone->second)
                        if (watch_of_.value(path, -1) == event->wd)
                            watch_of_.remove(path);
                    written_watches_.erase(gone);
                }
                continue;
            }
            auto it = written_watches_.find(event->wd);
            if (it == written_watches_.end() || event->len == 0 || !(event->mask & IN_CLOSE_WRITE))
                continue;
            const QString name = QFile::decodeName(event->name);
            const QStringList watched = watcher_->files();
            // A watched file is reported by the watcher itself.
            bool reported = false;
            for (const QString& folder : it->second)
                reported = reported || watched.contains(folder + "/" + name);
            if (!reported)
                for (const QString& folder : it->second)
                    emit fileChanged(folder + "/" + name);
        }
    }
}

QStringList StoreSyncMonitor::twins_of(const QString& path) const
{
    auto wd = watch_of_.constFind(path);
    if (wd == watch_of_.constEnd())
        return {path};
    auto paths = written_watches_.find(*wd);
    return paths == written_watches_.end() || paths->second.isEmpty() ? QStringList{path} : paths->second;
}

QStringList StoreSyncMonitor::watched_directories() const
{
    return watcher_->directories();
}

bool StoreSyncMonitor::watches_other_than(quint64 device, quint64 inode) const
{
    return root_known_ && (root_device_ != device || root_inode_ != inode);
}

QStringList StoreSyncMonitor::watched_files() const
{
    return watcher_->files();
}
