#include "storehouse/StoreSyncMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Masks are added to what a watch has, so a folder reached also as a link keeps its folder events.
constexpr uint32_t kDirectoryMask =
    IN_ATTRIB | IN_MOVE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_CLOSE_WRITE | IN_ONLYDIR | IN_MASK_ADD;
constexpr uint32_t kFileMask = IN_ATTRIB | IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF | IN_MASK_ADD;
// A link is watched as itself: its target may be on any disk, and nothing follows it.
constexpr uint32_t kLinkMask = kFileMask | IN_DONT_FOLLOW;
constexpr uint32_t kDirectoryEvents = IN_ATTRIB | IN_MOVE | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_UNMOUNT;
constexpr uint32_t kFileEvents = IN_ATTRIB | IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT;

std::atomic<int> g_running_registrations{0};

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

// A path the registration watched, and its watch.
struct StoreSyncMonitor::Handed {
    QString path;
    int watch;
    bool directory;
};

// What a monitor and its registration threads share. A registration holds it to its end, so that one left
// waiting in a disk by a deleted monitor still has its descriptor and hands over to nobody.
struct StoreSyncMonitor::Shared {
    Shared(const QString& path, WatchCalls watch_calls, std::shared_ptr<SyncFolderGate> folder_gate)
        : folder(path)
        , calls(std::move(watch_calls))
        , gate(std::move(folder_gate))
        , inotify(calls.init ? calls.init(IN_NONBLOCK | IN_CLOEXEC) : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , refused(inotify < 0 ? (errno != 0 ? errno : EMFILE) : 0)
    {
    }
    int add_watch(const QByteArray& path, uint32_t mask)
    {
        if (inotify < 0)
            return -1;
        const int wd = calls.add ? calls.add(inotify, path.constData(), mask)
                                 : ::inotify_add_watch(inotify, path.constData(), mask);
        // The kernel has no room for it: other watches of the tree may be refused as well.
        const int error = errno;
        progress();
        if (wd < 0 && (error == ENOSPC || error == EMFILE || error == ENFILE || error == ENOMEM) && refused_now == 0)
            refused_now = error;
        return wd;
    }
    ~Shared()
    {
        if (inotify >= 0)
            ::close(inotify);
    }
    // The disk answered the registration: a look, an entry of a listing or a watch.
    void progress() { progressed = std::chrono::steady_clock::now().time_since_epoch().count(); }

    const QString folder;
    const WatchCalls calls;
    const std::shared_ptr<SyncFolderGate> gate;
    const int inotify;
    // Why the last registration that ended could not watch the whole tree; 0 when it could.
    std::atomic<int> refused;
    std::atomic<int> refused_now{0}; // the running registration's
    std::atomic<bool> stop{false};
    // When the running registration last got an answer from the disk; its start, before any.
    std::atomic<std::chrono::steady_clock::rep> progressed{0};
    std::mutex lock;
    std::condition_variable ended;
    // Under the lock.
    StoreSyncMonitor* monitor = nullptr; // null once the monitor went
    bool running = false;
    QStringList left_out;
    std::vector<Handed> handed;
    bool drain_asked = false;
    bool end = false;
    bool root_seen = false;
    quint64 root_device = 0;
    quint64 root_inode = 0;
};

StoreSyncMonitor::StoreSyncMonitor(QObject* owner, const QString& folder, WatchCalls calls,
                                   std::shared_ptr<SyncFolderGate> gate)
    : QObject(owner)
    , folder_(QDir::cleanPath(folder))
    , shared_(std::make_shared<Shared>(folder_, std::move(calls), std::move(gate)))
{
    shared_->monitor = this;
    if (has_slot(owner, "slot_directoryChanged(QString)"))
        connect(this, SIGNAL(directoryChanged(QString)), owner, SLOT(slot_directoryChanged(QString)));
    if (has_slot(owner, "slot_fileChanged(QString)"))
        connect(this, SIGNAL(fileChanged(QString)), owner, SLOT(slot_fileChanged(QString)));
    if (shared_->inotify >= 0) {
        notifier_ = new QSocketNotifier(shared_->inotify, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &StoreSyncMonitor::read_events);
    }
}

StoreSyncMonitor::~StoreSyncMonitor()
{
    delete notifier_;
    notifier_ = nullptr;
    shared_->stop = true;
    std::unique_lock<std::mutex> lock(shared_->lock);
    for (int i = 0; i < kStopWaits && shared_->running; ++i)
        shared_->ended.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return !shared_->running; });
    // Watches the registration handed over die with this object, untaken; its descriptor closes with the
    // registration's end.
    shared_->monitor = nullptr;
    shared_->handed.clear();
}

int StoreSyncMonitor::running_registrations()
{
    return g_running_registrations;
}

void StoreSyncMonitor::start_load_thread()
{
    monitor_trace("###call线程加载监控。。。");
    if (loading_.exchange(true)) {
        monitor_trace("###加载监控线程已经在跑跑跑。。。");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->running = true;
        shared_->progress();
    }
    ++g_running_registrations;
    // Never joined: a registration that waits in a disk must hold up no caller.
    std::thread([shared = shared_]() mutable {
        load_tree(*shared);
        shared.reset();
        --g_running_registrations;
    }).detach();
}

// What a registration goes by: the mount table it read, the root's real path then and the places left out.
struct StoreSyncMonitor::Walk {
    syncmounts::MountTable table;
    QString real; // empty: not known, and every disk met gets a look
    QSet<QString> left_out;
};

void StoreSyncMonitor::load_tree(Shared& s)
{
    // Without an instance there is nothing to watch: the owner looks at the folder at each wake-up instead.
    if (s.inotify < 0) {
        hand_over_end(s);
        return;
    }
    s.refused_now = 0;
    Walk walk;
    if (s.gate) {
        walk.table = syncmounts::MountTable::read();
        const SyncFolderGate::Passage passage = s.gate->enter(s.folder, walk.table, [&s] { s.progress(); });
        walk.real = passage.root.real;
        for (const QString& place : passage.silent_places)
            walk.left_out.insert(place);
        std::lock_guard<std::mutex> hold(s.lock);
        s.left_out = passage.silent_disks;
        // A root that did not answer: nothing is watched, and the owner looks at the folder at each wake-up.
        if (!passage.root.answered)
            s.refused_now = ETIMEDOUT;
    }
    if (s.refused_now == 0) {
        // Followed where the root is a link, as a listing of its path would.
        const int fd = ::open(QFile::encodeName(s.folder).constData(), O_PATH | O_CLOEXEC);
        syncmounts::MountOf mount;
        if (fd >= 0 && may_enter(s, walk, s.folder, fd, nullptr, mount)) {
            int count = 0;
            add_tree(s, walk, s.folder, fd, mount, count);
        } else if (fd >= 0) {
            // Mounted over since its look, by a disk that does not answer.
            s.refused_now = ETIMEDOUT;
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (!s.stop)
        s.refused = s.refused_now.load();
    hand_over_end(s);
}

bool StoreSyncMonitor::may_enter(Shared& s, Walk& walk, const QString& folder, int fd,
                                 const syncmounts::MountOf* parent, syncmounts::MountOf& here)
{
    here = syncmounts::mount_of(fd);
    auto same = [&here](bool has_id, quint64 id, dev_t device) {
        return has_id && here.has_id ? id == here.id : device == here.device;
    };
    // Where the kernel does not say, entered as before there were looks.
    if (!s.gate || !here.known || (parent != nullptr && !parent->known))
        return true;
    if (parent != nullptr && same(parent->has_id, parent->id, parent->device))
        return true;
    // A mount the table listed at this place (the root: where the mount holding it was) was looked at by the gate.
    if (!walk.real.isEmpty()) {
        QString point = walk.real + folder.mid(s.folder.size());
        if (parent == nullptr) {
            const syncmounts::MountTable::Entry* holding = walk.table.holding(point);
            point = holding != nullptr ? holding->point : QString();
        }
        for (const syncmounts::MountTable::Entry& e : walk.table.entries)
            if (e.point == point && same(true, e.id, e.device))
                return true;
    }
    QString disk;
    if (s.gate->look_at_met(fd, here.device, disk, [&s] { s.progress(); }))
        return true;
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.left_out.contains(disk))
        s.left_out << disk;
    return false;
}

int StoreSyncMonitor::cannot_watch() const
{
    if (const int refused = shared_->refused)
        return refused;
    if (!shared_->gate)
        return 0;
    // Without an answer for the bound it may wait in a disk for good: what it has not reached yet may change
    // unseen. One that goes on getting answers is watching more and more, however long the tree.
    std::lock_guard<std::mutex> hold(shared_->lock);
    const std::chrono::steady_clock::duration waited =
        std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(shared_->progressed);
    return shared_->running && waited > std::chrono::milliseconds(shared_->gate->bound_ms()) ? ETIMEDOUT : 0;
}

QStringList StoreSyncMonitor::left_out_disks() const
{
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->left_out;
}

bool StoreSyncMonitor::has_instance() const
{
    return shared_->inotify >= 0;
}

void StoreSyncMonitor::add_tree(Shared& s, Walk& walk, const QString& folder, int fd, const syncmounts::MountOf& here,
                                int& count)
{
    if (s.stop)
        return;
    const bool root = count == 0;
    const QByteArray native = QFile::encodeName(folder);
    const int wd = s.add_watch(native, kDirectoryMask);
    if (wd >= 0)
        hand(s, {folder, wd, true});
    ++count;
    struct stat st {};
    if (root && wd >= 0 && ::lstat(native.constData(), &st) == 0) {
        std::lock_guard<std::mutex> hold(s.lock);
        s.root_seen = true;
        s.root_device = static_cast<quint64>(st.st_dev);
        s.root_inode = static_cast<quint64>(st.st_ino);
    }
    // Names and kinds first, listed through what was allowed in (whatever is mounted at its path now); the folder
    // is closed before its subfolders are walked. A place left out is neither looked up nor watched: both would
    // enter the disk mounted there.
    std::vector<std::pair<QString, unsigned char>> entries;
    std::vector<QByteArray> names;
    const int list_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            s.progress();
            const QString path = folder + '/' + QFile::decodeName(entry->d_name);
            if (walk.left_out.contains(path))
                continue;
            unsigned char type = entry->d_type;
            // Of what the kernel holds: the entry may be a disk mounted there that does not answer.
            struct statx sx {};
            if (type == DT_UNKNOWN &&
                ::statx(::dirfd(dir), entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                        STATX_TYPE, &sx) == 0)
                type = S_ISDIR(sx.stx_mode) ? DT_DIR : S_ISLNK(sx.stx_mode) ? DT_LNK : DT_REG;
            entries.emplace_back(path, type);
            names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    } else if (list_fd >= 0) {
        ::close(list_fd);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (s.stop)
            return;
        const auto& entry = entries[i];
        // A link to a folder is watched as a file: the tree never leaves its root.
        if (entry.second == DT_DIR) {
            const int sub = ::openat(fd, names[i].constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                continue;
            syncmounts::MountOf mount;
            if (may_enter(s, walk, entry.first, sub, &here, mount))
                add_tree(s, walk, entry.first, sub, mount, count);
            ::close(sub);
        } else if (count < kFileCap) {
            const int file_wd = s.add_watch(QFile::encodeName(entry.first), entry.second == DT_LNK ? kLinkMask : kFileMask);
            if (file_wd >= 0)
                hand(s, {entry.first, file_wd, false});
            ++count;
        }
    }
}

void StoreSyncMonitor::hand(Shared& s, Handed handed)
{
    // Only to a monitor still there. The watch is in force already: an event of it takes what was handed first.
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.monitor == nullptr || s.stop)
        return;
    s.handed.push_back(std::move(handed));
    if (!s.drain_asked) {
        s.drain_asked = true;
        QMetaObject::invokeMethod(s.monitor, "drain_paths", Qt::QueuedConnection);
    }
}

void StoreSyncMonitor::hand_over_end(Shared& s)
{
    // The end also tells a monitor that waits to be deleted.
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.monitor != nullptr && !s.stop) {
        s.end = true;
        QMetaObject::invokeMethod(s.monitor, "drain_paths", Qt::QueuedConnection);
    }
    s.running = false;
    s.ended.notify_all();
}

void StoreSyncMonitor::take_handed()
{
    std::vector<Handed> handed;
    bool root_seen = false;
    quint64 device = 0;
    quint64 inode = 0;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        handed.swap(shared_->handed);
        shared_->drain_asked = false;
        root_seen = shared_->root_seen;
        device = shared_->root_device;
        inode = shared_->root_inode;
    }
    if (root_seen && !root_known_) {
        root_device_ = device;
        root_inode_ = inode;
        root_known_ = true;
    }
    for (const Handed& h : handed)
        watch(h.path, h.watch, h.directory);
}

void StoreSyncMonitor::drain_paths()
{
    take_handed();
    bool end = false;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        std::swap(end, shared_->end);
    }
    if (end) {
        // Whatever came after the last take: the end is told only once all is watched.
        take_handed();
        dropped_.clear();
        loading_ = false;
        emit loaded();
    }
}

void StoreSyncMonitor::watch(const QString& path, int wd, bool directory)
{
    // Dropped by the kernel after the registration watched it: the path is gone.
    if (dropped_.contains(wd))
        return;
    auto was = watched_.find(path);
    if (was != watched_.end() && was->watch != wd)
        forget_path(path); // another folder or file took the path since it was watched
    watched_.insert(path, {wd, directory});
    QStringList& paths = paths_of_[wd];
    if (!paths.contains(path))
        paths << path;
}

void StoreSyncMonitor::forget_path(const QString& path)
{
    auto it = watched_.find(path);
    if (it == watched_.end())
        return;
    const int wd = it->watch;
    watched_.erase(it);
    auto paths = paths_of_.find(wd);
    if (paths == paths_of_.end())
        return;
    paths->second.removeAll(path);
    if (paths->second.isEmpty()) {
        paths_of_.erase(paths);
        ::inotify_rm_watch(shared_->inotify, wd);
    }
}

void StoreSyncMonitor::forget_watch(int wd)
{
    auto paths = paths_of_.find(wd);
    if (paths == paths_of_.end())
        return;
    for (const QString& path : paths->second)
        if (watched_.value(path).watch == wd)
            watched_.remove(path);
    paths_of_.erase(paths);
}

void StoreSyncMonitor::read_events()
{
    QStringList directories;
    QStringList files;
    auto note = [](QStringList& list, const QString& path) {
        if (!list.contains(path))
            list << path;
    };
    // The registration's watches are in force as it adds them: their paths are taken before their events.
    take_handed();
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(shared_->inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (at > n)
                break;
            if (event->mask & IN_IGNORED) {
                forget_watch(event->wd);
                if (loading_)
                    dropped_.insert(event->wd);
                continue;
            }
            auto it = paths_of_.find(event->wd);
            if (it == paths_of_.end())
                continue;
            const QStringList paths = it->second;
            if (event->mask & IN_CLOSE_WRITE) {
                if (event->len == 0)
                    continue;
                // A watched file is reported by its own watch.
                const QString name = QFile::decodeName(event->name);
                bool reported = false;
                for (const QString& folder : paths)
                    reported = reported || watched_.contains(folder + "/" + name);
                if (!reported)
                    for (const QString& folder : paths)
                        if (watched_.value(folder).directory)
                            note(files, folder + "/" + name);
                continue;
            }
            for (const QString& path : paths) {
                const bool directory = watched_.value(path).directory;
                if (event->mask & (directory ? kDirectoryEvents : kFileEvents))
                    note(directory ? directories : files, path);
                // As the watcher of Qt did: a file moved away or deleted is no longer watched at its path.
                if (event->mask & (IN_DELETE_SELF | IN_UNMOUNT | (directory ? 0u : uint32_t(IN_MOVE_SELF))))
                    forget_path(path);
            }
        }
    }
    // A slot of the owner may delete this monitor.
    const QPointer<StoreSyncMonitor> alive(this);
    for (const QString& path : directories) {
        emit directoryChanged(path);
        if (!alive)
            return;
    }
    for (const QString& path : files) {
        emit fileChanged(path);
        if (!alive)
            return;
    }
}

QStringList StoreSyncMonitor::watched_directories() const
{
    QStringList paths;
    for (auto it = watched_.constBegin(); it != watched_.constEnd(); ++it)
        if (it->directory)
            paths << it.key();
    return paths;
}

bool StoreSyncMonitor::watches_other_than(quint64 device, quint64 inode) const
{
    return root_known_ && (root_device_ != device || root_inode_ != inode);
}

QStringList StoreSyncMonitor::watched_files() const
{
    QStringList paths;
    for (auto it = watched_.constBegin(); it != watched_.constEnd(); ++it)
        if (!it->directory)
            paths << it.key();
    return paths;
}
