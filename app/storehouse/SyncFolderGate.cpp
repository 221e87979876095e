#include "storehouse/SyncFolderGate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

namespace syncgate {

bool can_list(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (dir == nullptr)
        return false;
    ::closedir(dir);
    return ::faccessat(AT_FDCWD, path.constData(), X_OK, AT_EACCESS) == 0;
}

namespace {
const char* const kMissing = "同步目录不存在，未同步";
const char* const kNoFolder = "同步目录不是文件夹，未同步";
const char* const kUnlistable = "同步目录无法读取，未同步";
} // namespace

QString root_problem(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink())
        return QStringLiteral("同步目录是链接，未同步");
    if (!info.exists())
        return QString::fromUtf8(kMissing);
    if (!info.isDir())
        return QString::fromUtf8(kNoFolder);
    if (!can_list(folder))
        return QString::fromUtf8(kUnlistable);
    return QString();
}

} // namespace syncgate

namespace {

// Reads the start of the listing of the folder open as dir_fd (closed here), as a walk would.
void read_listing_start(int dir_fd)
{
    if (dir_fd < 0)
        return;
    if (DIR* dir = ::fdopendir(dir_fd)) {
        ::readdir(dir);
        ::closedir(dir);
    } else {
        ::close(dir_fd);
    }
}

// Asks the disk for the folder and the start of its listing.
void touch_folder(const QByteArray& path)
{
    read_listing_start(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// As touch_folder, through a path descriptor: what it was opened on, whatever is mounted at its path now.
void touch_opened(int fd)
{
    read_listing_start(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// On the look's own thread.
void look_at(const QString& folder, SyncFolderGate::Root& out)
{
    const QByteArray path = QFile::encodeName(folder);
    touch_folder(path);
    out.problem = syncgate::root_problem(folder);
    out.real = QFileInfo(folder).canonicalFilePath();
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0) {
        out.seen = true;
        out.device = static_cast<quint64>(st.st_dev);
        out.inode = static_cast<quint64>(st.st_ino);
    }
}

// On the look's own thread: the folder's path as written, walked from the top without following a link. False,
// with nothing behind it asked, when a part of it is a link; else what look_at finds, from what the walk opened.
bool look_at_unlinked(const QString& folder, SyncFolderGate::Root& out)
{
    if (!folder.startsWith('/'))
        return false;
    const QStringList parts = folder.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        look_at(folder, out);
        return true;
    }
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < parts.size() && fd >= 0; ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        // A link is opened as itself: what is checked is what was opened.
        const int next = ::openat(fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (next < 0 || ::fstat(next, &st) != 0) {
            if (next >= 0)
                ::close(next);
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            ::close(next);
            ::close(fd);
            return false;
        }
        if (i + 1 < parts.size()) {
            ::close(fd);
            fd = next;
            if (!S_ISDIR(st.st_mode))
                break;
            continue;
        }
        out.real = folder;
        out.seen = true;
        out.device = static_cast<quint64>(st.st_dev);
        out.inode = static_cast<quint64>(st.st_ino);
        if (!S_ISDIR(st.st_mode)) {
            out.problem = QString::fromUtf8(syncgate::kNoFolder);
        } else {
            bool listed = false;
            const int dir_fd = ::openat(next, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (DIR* dir = dir_fd >= 0 ? ::fdopendir(dir_fd) : nullptr) {
                ::readdir(dir);
                ::closedir(dir);
                listed = true;
            } else if (dir_fd >= 0) {
                ::close(dir_fd);
            }
            if (!listed || ::faccessat(fd, name.constData(), X_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
                out.problem = QString::fromUtf8(syncgate::kUnlistable);
        }
        ::close(next);
        ::close(fd);
        return true;
    }
    if (fd >= 0)
        ::close(fd);
    out.problem = QString::fromUtf8(syncgate::kMissing);
    return true;
}

QString disk_key(dev_t device)
{
    return QStringLiteral("dev:%1").arg(static_cast<quint64>(device));
}

// The disk of a real path by the mount table.
QString disk_holding(const syncmounts::MountTable& table, const QString& path)
{
    const syncmounts::MountTable::Entry* holding = table.holding(path);
    return holding != nullptr ? disk_key(holding->device) : QStringLiteral("path:") + path;
}

bool inside(const QString& folder, const QString& path)
{
    return path.startsWith(folder == QLatin1String("/") ? folder : folder + '/');
}

} // namespace

SyncFolderGate::SyncFolderGate(int bound_ms)
    : bound_ms_(bound_ms > 0 ? bound_ms : SyncDiskLooks::kBoundMs)
    , looks_(bound_ms_)
{
}

void SyncFolderGate::cancel()
{
    looks_.cancel();
}

QString SyncFolderGate::root_key(const QString& folder, const syncmounts::MountTable& table) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto real = real_.find(folder);
    return real != real_.end() && real->second == folder ? disk_holding(table, folder) : own_key(folder);
}

QString SyncFolderGate::own_key(const QString& folder)
{
    return QStringLiteral("folder:") + folder;
}

SyncFolderGate::Root SyncFolderGate::look_at_root(const QString& path, const syncmounts::MountTable& table,
                                                  const std::function<void()>& answered)
{
    const QString folder = QDir::cleanPath(path);
    auto look = [this, &answered](const QString& key, std::function<void()> work) {
        const bool done = looks_.look(key, std::move(work));
        if (done && answered)
            answered();
        return done;
    };
    Root root;
    root.key = root_key(folder, table);
    auto seen = std::make_shared<Root>();
    if (root.key == own_key(folder)) {
        root.answered = look(root.key, [seen, folder] { look_at(folder, *seen); });
    } else {
        // Its path passed no link when last seen: the look finds whether it passes one now, before it follows any.
        auto unlinked = std::make_shared<bool>(false);
        root.answered = look(root.key, [seen, unlinked, folder] { *unlinked = look_at_unlinked(folder, *seen); });
        if (root.answered && !*unlinked) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                real_.erase(folder);
            }
            root.key = own_key(folder);
            seen = std::make_shared<Root>();
            root.answered = look(root.key, [seen, folder] { look_at(folder, *seen); });
        }
    }
    if (!root.answered)
        return root;
    root.problem = seen->problem;
    root.real = seen->real;
    root.seen = seen->seen;
    root.device = seen->device;
    root.inode = seen->inode;
    std::lock_guard<std::mutex> hold(lock_);
    real_[folder] = root.real;
    return root;
}

bool SyncFolderGate::seen_real(const QString& path, QString& real) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto seen = real_.find(QDir::cleanPath(path));
    if (seen == real_.end())
        return false;
    real = seen->second;
    return true;
}

SyncFolderGate::Passage SyncFolderGate::enter(const QString& path, const syncmounts::MountTable& table,
                                              const std::function<void()>& answered)
{
    const QString folder = QDir::cleanPath(path);
    Passage passage;
    passage.root = look_at_root(folder, table, answered);
    if (!passage.root.answered) {
        passage.silent_disks << passage.root.key;
        return passage;
    }
    const QString real = passage.root.real;
    if (real.isEmpty())
        return passage;
    std::vector<const syncmounts::MountTable::Entry*> mounts;
    for (const syncmounts::MountTable::Entry& e : table.entries)
        if (e.point != real && inside(real, e.point))
            mounts.push_back(&e);
    // Outer ones first: what lies inside a disk that does not answer is not reached.
    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const auto* a, const auto* b) { return a->point.size() < b->point.size(); });
    std::set<QString> answered_disks{disk_holding(table, real)};
    std::vector<QString> silent_points;
    for (const syncmounts::MountTable::Entry* e : mounts) {
        if (std::any_of(silent_points.cbegin(), silent_points.cend(),
                        [e](const QString& p) { return e->point == p || inside(p, e->point); }))
            continue;
        const QString disk = disk_key(e->device);
        if (answered_disks.count(disk) > 0)
            continue;
        const QByteArray point = QFile::encodeName(e->point);
        if (looks_.look(disk, [point] { touch_folder(point); })) {
            answered_disks.insert(disk);
            if (answered)
                answered();
            continue;
        }
        silent_points.push_back(e->point);
        // Named as a walk of the folder meets it, below the folder's own path.
        passage.silent_places << folder + '/' + QDir(real).relativeFilePath(e->point);
        if (!passage.silent_disks.contains(disk))
            passage.silent_disks << disk;
    }
    return passage;
}

bool SyncFolderGate::look_at_met(int fd, dev_t device, QString& key, const std::function<void()>& answered)
{
    key = disk_key(device);
    // The look's own descriptor, closed with the look, which may outlive this call.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return false;
    const std::shared_ptr<const int> held(new int(own), [](const int* d) {
        ::close(*d);
        delete d;
    });
    if (!looks_.look(key, [held] { touch_opened(*held); }))
        return false;
    if (answered)
        answered();
    return true;
}
