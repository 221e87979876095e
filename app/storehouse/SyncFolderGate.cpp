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

QString root_problem(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isSymLink())
        return QStringLiteral("同步目录是链接，未同步");
    if (!info.exists())
        return QStringLiteral("同步目录不存在，未同步");
    if (!info.isDir())
        return QStringLiteral("同步目录不是文件夹，未同步");
    if (!can_list(folder))
        return QStringLiteral("同步目录无法读取，未同步");
    return QString();
}

} // namespace syncgate

namespace {

// Asks the disk for the folder and the start of its listing, as a walk would.
void touch_folder(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (DIR* dir = ::fdopendir(fd)) {
        ::readdir(dir);
        ::closedir(dir);
    } else {
        ::close(fd);
    }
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

QString disk_key(dev_t device)
{
    return QStringLiteral("dev:%1").arg(static_cast<quint64>(device));
}

// The disk of a real path by the mount table: the nearest mount at or above it (of a stack, the last listed).
QString disk_holding(const syncmounts::MountTable& table, const QString& path)
{
    const syncmounts::MountTable::Entry* holding = nullptr;
    for (const syncmounts::MountTable::Entry& e : table.entries) {
        const bool at_or_above = e.point == QLatin1String("/") || path == e.point || path.startsWith(e.point + '/');
        if (at_or_above && (holding == nullptr || e.point.size() >= holding->point.size()))
            holding = &e;
    }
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
    return real != real_.end() ? disk_holding(table, real->second) : QStringLiteral("folder:") + folder;
}

SyncFolderGate::Root SyncFolderGate::look_at_root(const QString& path, const syncmounts::MountTable& table)
{
    const QString folder = QDir::cleanPath(path);
    Root root;
    root.key = root_key(folder, table);
    auto seen = std::make_shared<Root>();
    root.answered = looks_.look(root.key, [seen, folder] { look_at(folder, *seen); });
    if (!root.answered)
        return root;
    root.problem = seen->problem;
    root.real = seen->real;
    root.seen = seen->seen;
    root.device = seen->device;
    root.inode = seen->inode;
    std::lock_guard<std::mutex> hold(lock_);
    if (root.real.isEmpty())
        real_.erase(folder);
    else
        real_[folder] = root.real;
    return root;
}

SyncFolderGate::Passage SyncFolderGate::enter(const QString& path, const syncmounts::MountTable& table)
{
    const QString folder = QDir::cleanPath(path);
    Passage passage;
    passage.root = look_at_root(folder, table);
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
    std::set<QString> answered{disk_holding(table, real)};
    std::vector<QString> silent_points;
    for (const syncmounts::MountTable::Entry* e : mounts) {
        if (std::any_of(silent_points.cbegin(), silent_points.cend(),
                        [e](const QString& p) { return e->point == p || inside(p, e->point); }))
            continue;
        const QString disk = disk_key(e->device);
        if (answered.count(disk) > 0)
            continue;
        const QByteArray point = QFile::encodeName(e->point);
        if (looks_.look(disk, [point] { touch_folder(point); })) {
            answered.insert(disk);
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
