#include "storehouse/StoreSyncClient.h"

#include "storehouse/StoreSyncMonitor.h"
#include "storehouse/StoreSyncRequest.h"
#include "storehouse/StoreSyncTransfer.h"
#include "storehouse/SyncCacheFileName.h"
#include "storehouse/SyncDeltaFiles.h"
#include "storehouse/SyncMountPoints.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>

#include <QTextCodec>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <utility>

namespace {

void trace(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

bool ask(StoreSyncTransfer& transfer, qint32 type, const StoreTextMap& payload)
{
    StoreSyncRequest request(&transfer, type, StoreSyncRequest::TextMap);
    request.set_map_payload(payload);
    request.write_header();
    return request.send();
}

bool ask(StoreSyncTransfer& transfer, qint32 type, const StoreRecordMap& payload)
{
    StoreSyncRequest request(&transfer, type, StoreSyncRequest::RecordMap);
    request.set_record_payload(payload);
    request.write_header();
    return request.send();
}

template <class Map>
bool answer(StoreSyncTransfer& transfer, Map& map)
{
    StoreSyncRequest reply(&transfer);
    return reply.receive() && reply.decode(map);
}

// Store paths ("\a\b") at or below another.
bool store_inside(const QString& folder, const QString& path)
{
    return path == folder || path.startsWith(folder + '\\');
}

using syncgate::can_list;
using syncgate::root_problem;

// A disk that gave no answer within the bound of a look: left out of the turn as a missing one is.
const char* const kRootSilent = "同步目录所在的磁盘没有响应，未同步";
const char* const kDiskSilent = "此处挂载的磁盘没有响应，未同步";

StoreSyncClient::FileIdentity identity_of(const struct stat& st)
{
    StoreSyncClient::FileIdentity id;
    id.device = static_cast<quint64>(st.st_dev);
    id.inode = static_cast<quint64>(st.st_ino);
    id.change_ns = static_cast<qint64>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

bool valid_utf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Why the store cannot hold a local name; empty when it can. Names are read as bytes: a name is used only
// when it is UTF-8 and names the same file again once decoded.
QString name_problem(const QByteArray& name, QString& text)
{
    text = QFile::decodeName(name);
    if (!valid_utf8(name) || QFile::encodeName(text) != name)
        return QStringLiteral("名称不是UTF-8编码，仓库无法保存，未同步");
    // The store separates names with "\": such a name would be stored under another path.
    if (text.contains('\\'))
        return QStringLiteral("名称含有“\\”，仓库无法保存，未同步");
    return QString();
}

// Why an entry could not be read, in the user's words.
QString cause_of(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有权限");
    case ENOENT:
        return QStringLiteral("已不存在");
    case ENOTDIR:
        return QStringLiteral("不是文件夹");
    case EISDIR:
        return QStringLiteral("是文件夹");
    case EIO:
        return QStringLiteral("读写出错");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘已满");
    case EFBIG:
        return QStringLiteral("超出文件大小上限");
    case EROFS:
        return QStringLiteral("磁盘只读");
    default:
        return QStringLiteral("错误码%1").arg(error);
    }
}

// Entries left out here, each under its own cause: the local entry, the store, or this machine's disk.
const char* const kLinkLeftOut = "是链接，未同步";
const char* const kSpecialLeftOut = "不是普通文件，未同步";
QString unreadable_folder(int error) { return QStringLiteral("无法读取此文件夹（%1），未同步").arg(cause_of(error)); }
QString unreadable_file(int error) { return QStringLiteral("无法读取本地文件（%1），下次同步再试").arg(cause_of(error)); }
const char* const kNoSignature = "仓库未提供此文件的签名，下次同步再试";
const char* const kBadSignature = "仓库发来的签名无效，下次同步再试";
QString record_unreadable(int error)
{
    const QString why = error == EISDIR  ? QStringLiteral("是文件夹")
                        : error == ELOOP ? QStringLiteral("是链接")
                        : error == EINVAL ? QStringLiteral("不是普通文件")
                                          : cause_of(error);
    return QStringLiteral("无法读取本机同步缓存中此目录磁盘的记录（%1），未同步").arg(why);
}
QString cache_unwritable(int error)
{
    return QStringLiteral("无法写入本机的同步缓存（%1），下次同步再试").arg(cause_of(error));
}
// A recorded disk that is not there may be gone for good: the row says how to let its copy in the store go.
QString disk_gone(const char* why)
{
    return QString::fromUtf8(why) + QStringLiteral("（若不再使用该磁盘，删除并重新添加此同步目录）");
}
const char* const kFolderCovered = "同步目录上挂载了另一个磁盘，遮住了原来的文件，未同步";
const char* const kDiskCovered = "此处挂载了另一个磁盘，遮住了原来的文件，未同步";
// Another disk at a recorded place (a stick swapped for one mounted at the same place).
const char* const kFolderOtherDisk = "同步目录所在处挂载的不是原来的磁盘，未同步";
const char* const kSubOtherDisk = "同步子目录所在处挂载的不是原来的磁盘，未同步";
const char* const kOtherDisk = "此处挂载的不是原来的磁盘，未同步";
// No record at all (a lost cache, or the first run after an upgrade from a version without one).
const QString kNotYetKnown = QStringLiteral("本机没有此处磁盘的记录（同步缓存丢失或刚升级），未同步"
                                            "（确认挂载的是原来的磁盘后，删除并重新添加此同步目录）");

// An entry below a sync folder, opened without following a link anywhere below the folder: the folders on
// the way are walked by descriptor, as the transfer receiver walks to its target, and only a regular file or
// a folder is opened (a FIFO's open would wait for a writer). A folder is opened for listing when list is set,
// else only to hold it.
struct BelowOpen {
    int fd = -1;
    int error = 0;
    bool link = false;
    bool special = false;
    // Where it failed, relative to the sync folder ("/" between names); empty for the sync folder itself.
    QString failed;

    BelowOpen() = default;
    BelowOpen(const BelowOpen&) = delete;
    BelowOpen& operator=(const BelowOpen&) = delete;
    ~BelowOpen()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
    // The entry named in the list of names left out, with its cause.
    StoreSyncSkippedName left_out() const
    {
        const QString why = link ? QString::fromUtf8(kLinkLeftOut)
                                 : special ? QString::fromUtf8(kSpecialLeftOut) : unreadable_file(error);
        return {failed, why};
    }
};

// base_fd, when given, is base opened earlier: the walk starts from it wherever base has gone since.
void open_below(const QString& base, const QString& path, bool folder, bool list, BelowOpen& out, int base_fd = -1)
{
    const QString relative = QDir(base).relativeFilePath(path);
    const QStringList parts = relative == QLatin1String(".") ? QStringList() : relative.split('/', Qt::SkipEmptyParts);
    const int folder_flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int base_flags = (parts.isEmpty() && !list ? O_PATH : O_RDONLY) | folder_flags;
    int fd = base_fd >= 0 ? ::openat(base_fd, ".", base_flags) : ::open(QFile::encodeName(base).constData(), base_flags);
    if (fd < 0) {
        out.error = errno;
        out.link = errno == ELOOP;
        out.failed = parts.join('/');
        return;
    }
    QString walked;
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const bool want_folder = !last || folder;
        walked += (walked.isEmpty() ? QString() : QStringLiteral("/")) + parts[i];
        const QByteArray name = QFile::encodeName(parts[i]);
        struct stat st {};
        int next = -1;
        errno = 0;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            out.error = errno;
        else if (S_ISLNK(st.st_mode))
            out.link = true;
        else if (want_folder && !S_ISDIR(st.st_mode))
            out.error = ENOTDIR;
        else if (!want_folder && !S_ISREG(st.st_mode))
            out.special = true;
        else
            next = ::openat(fd, name.constData(),
                            want_folder ? (last && list ? O_RDONLY : O_PATH) | folder_flags
                                        : O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && !out.link && !out.special && out.error == 0) {
            out.error = errno;
            out.link = errno == ELOOP;
        }
        ::close(fd);
        if (next < 0) {
            out.failed = walked;
            return;
        }
        fd = next;
    }
    // What was opened is what is read: an entry swapped after the look above shows here.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
        ::close(fd);
        out.special = true;
        out.failed = walked;
        return;
    }
    if (!folder)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out.fd = fd;
}

struct LocalScan {
    QMap<QString, StoreSyncClient::LocalEntry> entries;
    QStringList unknown;
    QList<StoreSyncSkippedName> skipped;
    // Whether a folder (path; its name in the folder open as the descriptor) is a disk mounted there: a
    // test's hook, asked as the folder is first looked at. Whatever it says, a folder opened on another mount
    // than its parent's is one.
    std::function<bool(const QString&, int, const char*)> mount_point;
    // What the disk whose root is open as the descriptor is.
    std::function<syncmounts::DiskIdentity(int)> disk_of;
    QSet<QString> mounts; // the folders found to be one, store form
    QHash<QString, syncmounts::DiskIdentity> disks; // what each of them is, where told
    // Places whose disk did not answer (store form): neither looked up nor opened.
    QSet<QString> silent;
};

// A file system's own lost+found, which only its owner root may read: no entry of the user's.
bool root_lost_found(int parent_fd, const QByteArray& name, const struct stat& st)
{
    return name == "lost+found" && st.st_uid == 0 && syncmounts::is_mount_root(parent_fd);
}

// The entries below root, keyed by their store path against base; dir is root opened for listing, and is
// closed here. Folders are walked by descriptor, so that a folder swapped for a link is never followed. What
// cannot be seen (a folder that cannot be listed, anything but a file, folder or link) goes to unknown, so
// that the store keeps what it has there, and is named with its cause in skipped, as is a name the store
// cannot hold. A link is named too, and the store keeps what it holds at its name.
void scan_local_folder(int dir_fd, const QString& root, const QString& base, LocalScan& scan)
{
    const QString shown_root = QDir(base).relativeFilePath(root);
    auto shown = [&shown_root](const QString& name) {
        return shown_root == QLatin1String(".") ? name : shown_root + '/' + name;
    };
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        scan.unknown << store_relative_path(root, base);
        return;
    }
    std::vector<std::pair<QString, QByteArray>> folders;
    std::vector<struct stat> folder_stats;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        QString text;
        const QString problem = name_problem(name, text);
        if (!problem.isEmpty()) {
            scan.skipped.append({shown(QString::fromUtf8(name)), problem});
            continue;
        }
        const QString path = root + '/' + text;
        const QString key = store_relative_path(path, base);
        if (scan.silent.contains(key)) {
            scan.skipped.append({shown(text), QString::fromUtf8(kDiskSilent)});
            scan.unknown << key;
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Without search rights on the folder nothing in it can be looked at: the folder is named once.
            if (errno == EACCES) {
                scan.unknown << store_relative_path(root, base);
                scan.skipped.append({shown_root, unreadable_folder(EACCES)});
                ::closedir(dir);
                return;
            }
            scan.unknown << key;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // Not followed; the store keeps what it holds at the name (a folder moved elsewhere and linked back
            // is still backed up there).
            scan.skipped.append({shown(text), QString::fromUtf8(kLinkLeftOut)});
            scan.unknown << key;
            continue;
        }
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            scan.skipped.append({shown(text), QString::fromUtf8(kSpecialLeftOut)});
            scan.unknown << key;
            continue;
        }
        scan.entries.insert(key, {QFileInfo(path), identity_of(st), S_ISDIR(st.st_mode), static_cast<qint64>(st.st_size),
                                  static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                  static_cast<qint64>(st.st_nlink)});
        if (S_ISDIR(st.st_mode)) {
            folders.emplace_back(path, name);
            folder_stats.push_back(st);
            if (scan.mount_point && scan.mount_point(path, ::dirfd(dir), name.constData()))
                scan.mounts.insert(key);
        }
    }
    // Taken once, for the folders opened in it.
    const syncmounts::MountOf here = folders.empty() ? syncmounts::MountOf() : syncmounts::mount_of(::dirfd(dir));
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const auto& folder = folders[i];
        const int fd = ::openat(::dirfd(dir), folder.second.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            scan.unknown << store_relative_path(folder.first, base);
            // Left out without a word: nothing of it is the user's, and the row would warn for good.
            if (error == EACCES && root_lost_found(::dirfd(dir), folder.second, folder_stats[i])) {
                scan.entries.remove(store_relative_path(folder.first, base));
                continue;
            }
            // Swapped for a link since it was looked at: named as one, its store entries kept until the next look.
            scan.skipped.append({QDir(base).relativeFilePath(folder.first),
                                 error == ELOOP ? QString::fromUtf8(kLinkLeftOut) : unreadable_folder(error)});
            continue;
        }
        // Decided by what was opened: a disk mounted over the folder since it was looked at is seen here.
        if (syncmounts::crosses_into(here, fd)) {
            const QString key = store_relative_path(folder.first, base);
            scan.mounts.insert(key);
            if (scan.disk_of)
                scan.disks.insert(key, scan.disk_of(fd));
        }
        scan_local_folder(fd, folder.first, base, scan);
    }
    ::closedir(dir);
}

QString local_form(const QString& store_path)
{
    QString relative;
    return local_relative_path(store_path, relative) ? relative : QString();
}

// The deepest folder on a small run's path (store form) that is a folder now, walked from the sync folder down
// without following a link: a part that is gone, a link or no folder ends it at the folder above.
QString nearest_folder(const QString& folder, const QString& sub)
{
    int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    QString reached;
    for (const QString& name : local_form(sub).split('/', Qt::SkipEmptyParts)) {
        if (fd < 0)
            break;
        const int next = ::openat(fd, QFile::encodeName(name).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (fd >= 0)
            reached += '/' + name;
    }
    if (fd >= 0)
        ::close(fd);
    return store_relative_path(folder + reached, folder);
}

// The free space a store reports ("12.34GB", "500 MB") in bytes, at the least the text can mean: the number
// less half its last digit. -1 when the text gives no size.
qint64 free_space_bytes(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*([0-9]{1,15})(?:\\.([0-9]{1,6}))?\\s*([KMGT]?)B\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return -1;
    const QString fraction = m.captured(2);
    const long double digit = std::pow(10.0L, -static_cast<int>(fraction.size()));
    const long double number = m.captured(1).toLongLong() + (fraction.isEmpty() ? 0.0L : fraction.toLongLong() * digit);
    const int power = QStringLiteral("KMGT").indexOf(m.captured(3).toUpper()) + 1;
    const long double bytes = (number - digit / 2) * std::pow(1024.0L, power);
    if (bytes <= 0)
        return 0;
    return bytes >= 4e18L ? std::numeric_limits<qint64>::max() : static_cast<qint64>(bytes);
}

// What the store has no room for, by the free space it reported: the files to upload or to patch go in path
// order while they fit; each one that does not is taken from its list and returned. Nothing with no space known.
QStringList take_what_does_not_fit(qint64 free, const QMap<QString, StoreSyncClient::LocalEntry>& local,
                                   const StoreRecordMap& remote, QMap<QString, QFileInfo>& uploads,
                                   QMap<QString, QFileInfo>& deltas)
{
    QStringList left;
    if (free < 0)
        return left;
    QStringList files = uploads.keys() + deltas.keys();
    files.sort();
    for (const QString& path : files) {
        const StoreSyncClient::LocalEntry entry = local.value(path);
        if (entry.folder)
            continue;
        // A patched file is written whole beside the store's copy before it takes its place.
        if (entry.size > free) {
            left << path;
            uploads.remove(path);
            deltas.remove(path);
            continue;
        }
        free -= std::max<qint64>(0, entry.size - (deltas.contains(path) ? remote.value(path).size : 0));
    }
    return left;
}

// Takes from deletes what must go before the uploads: on a store that folds case, a name that differs only by
// case from an upload, or from a folder that holds one, is the upload's own entry, which a delete after the
// upload would remove.
StoreRecordMap take_case_twins(StoreRecordMap& deletes, const QMap<QString, QFileInfo>& uploads)
{
    QSet<QString> folded;
    for (auto it = uploads.constBegin(); it != uploads.constEnd(); ++it) {
        const QString path = it.key().toCaseFolded();
        folded.insert(path);
        for (int at = path.lastIndexOf('\\'); at > 0; at = path.lastIndexOf('\\', at - 1))
            folded.insert(path.left(at));
    }
    StoreRecordMap twins;
    for (auto it = deletes.begin(); it != deletes.end();) {
        if (folded.contains(it.key().toCaseFolded())) {
            twins.insert(it.key(), it.value());
            it = deletes.erase(it);
        } else {
            ++it;
        }
    }
    return twins;
}

// Files whose names differ only by case, each of them (store form). On a store known to fold case (folds; learnt
// here when such a file that went to the store is missing from its listing while another of its group is there)
// the first of each group in name order is kept and the others are set aside and named; the store's one entry of
// the group, in whatever case, stands for the kept file.
QSet<QString> set_case_twins_aside(LocalScan& scan, StoreRecordMap& remote, QSet<QString>& sent, bool& folds)
{
    QMap<QString, QStringList> groups;
    for (auto it = scan.entries.constBegin(); it != scan.entries.constEnd(); ++it)
        if (!it->folder)
            groups[it.key().toCaseFolded()] << it.key();
    QSet<QString> twins;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it)
        if (it->size() > 1)
            for (const QString& name : *it)
                twins.insert(name);
    if (twins.isEmpty())
        return twins;
    QHash<QString, QString> stored; // folded name -> the store's
    for (auto it = remote.constBegin(); it != remote.constEnd(); ++it)
        if (!it->isFolder)
            stored.insert(it.key().toCaseFolded(), it.key());
    for (const QString& name : sent)
        folds = folds || (scan.entries.contains(name) && !remote.contains(name) && stored.contains(name.toCaseFolded()));
    if (!folds)
        return twins;
    sent.clear();
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        if (it->size() < 2)
            continue;
        const QString kept = it->first();
        const QString kept_name = QFileInfo(local_form(kept)).fileName();
        for (int i = 1; i < it->size(); ++i) {
            scan.entries.remove(it->at(i));
            scan.skipped.append({local_form(it->at(i)),
                                 QStringLiteral("与“%1”仅大小写不同，仓库不区分大小写，未同步").arg(kept_name)});
        }
        const QString there = stored.value(it.key());
        if (!there.isEmpty() && !remote.contains(kept))
            remote.insert(kept, remote.take(there));
    }
    return twins;
}

} // namespace

// ---- SyncTimeComparer ----

int SyncTimeComparer::compare(const QDateTime& a, const QDateTime& b) const
{
    return compare_ms(a.toMSecsSinceEpoch(), b.toMSecsSinceEpoch());
}

int SyncTimeComparer::compare_ms(qint64 a, qint64 b) const
{
    // Whole seconds, as the store keeps them.
    const qint64 sa = a / 1000;
    const qint64 sb = b / 1000;
    if (sa - sb > tolerance_)
        return 1;
    if (sb - sa > tolerance_)
        return -1;
    return 0;
}

// ---- StoreSyncClient ----

StoreSyncClient::StoreSyncClient(const std::string& account, const std::string& address_list,
                                 const std::string& peer_id, Options options, QObject* parent)
    : QObject(parent)
    , account_(account)
    , address_list_(address_list)
    , peer_id_(peer_id)
    , calls_(std::move(options.calls))
    , clock_(options.clock ? std::move(options.clock) : std::make_shared<SyncClock>())
    , wake_ms_(options.wake_ms > 0 ? options.wake_ms : kWakeMs)
    , cache_folder_(options.cache_folder)
    , max_signature_(options.max_signature)
    , max_listing_(options.max_listing)
    , quiet_ms_(options.quiet_ms > 0 ? options.quiet_ms : kQuietMs)
    , mount_point_(std::move(options.mount_point))
    , watch_calls_(std::move(options.watch_calls))
    , gate_(std::make_shared<SyncFolderGate>(options.disk_look_ms))
{
    qRegisterMetaType<StoreSyncFolderResult>();
    trace(QStringLiteral("###仓库同步初始化:") + QString::fromStdString(account_) + " " +
          QString::fromStdString(address_list_) + " " + QString::fromStdString(peer_id_));
    next_sync_ = clock_->now().addYears(100);
    // The kernel marks the mount table's file when a mount comes or goes.
    mount_table_fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mount_table_fd_ >= 0) {
        mount_table_ = new QSocketNotifier(mount_table_fd_, QSocketNotifier::Exception, this);
        connect(mount_table_, &QSocketNotifier::activated, this, &StoreSyncClient::mount_table_changed);
    }
}

StoreSyncClient::~StoreSyncClient()
{
    stop_ = true;
    gate_->cancel();
    wake();
    {
        std::lock_guard<std::mutex> hold(thread_lock_);
        if (thread_.joinable())
            thread_.join();
    }
    {
        std::lock_guard<std::mutex> hold(monitors_lock_);
        for (auto& m : monitors_)
            delete m.second;
        monitors_.clear();
    }
    delete mount_table_;
    if (mount_table_fd_ >= 0)
        ::close(mount_table_fd_);
}

bool StoreSyncClient::is_inside(const QString& folder, const QString& path)
{
    const QString f = QDir::cleanPath(folder);
    const QString p = QDir::cleanPath(path);
    return p == f || p.startsWith(f.endsWith('/') ? f : f + '/');
}

void StoreSyncClient::set_next_sync(const QDateTime& when)
{
    std::lock_guard<std::mutex> hold(time_lock_);
    next_sync_ = when;
}

QDateTime StoreSyncClient::next_sync_time() const
{
    std::lock_guard<std::mutex> hold(time_lock_);
    return next_sync_;
}

QMap<QString, StoreSyncFolderResult> StoreSyncClient::folder_results() const
{
    std::lock_guard<std::mutex> hold(results_lock_);
    return results_;
}

QStringList StoreSyncClient::pending_changes() const
{
    std::lock_guard<std::mutex> hold(change_lock_);
    return changes_;
}

QMap<QString, QString> StoreSyncClient::sync_folders() const
{
    std::lock_guard<std::mutex> hold(folders_lock_);
    return folders_;
}

void StoreSyncClient::wake()
{
    std::lock_guard<std::mutex> hold(wake_lock_);
    wake_cv_.notify_all();
}

void StoreSyncClient::set_sync_folders(const QMap<QString, QString>& folders)
{
    if (stop_)
        return;
    bool added = false;
    QStringList dropped;
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        std::lock_guard<std::mutex> hold_monitors(monitors_lock_);
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
            if (folders_.contains(it.key()))
                continue;
            const QString path = QDir::toNativeSeparators(QDir::cleanPath(it.value()));
            folders_.insert(it.key(), path);
            monitors_[it.key()] = new_monitor(it.key(), path);
            added = true;
        }
        for (const QString& key : folders_.keys()) {
            if (folders.contains(key))
                continue;
            folders_.remove(key);
            dropped << key;
            auto m = monitors_.find(key);
            if (m != monitors_.end()) {
                delete m->second;
                monitors_.erase(m);
            }
        }
    }
    {
        // A folder registered again starts afresh: what the store held of a disk no longer mounted is let go.
        std::lock_guard<std::mutex> hold(identities_lock_);
        for (const QString& key : dropped) {
            // Registered again, it knows no disk yet: what is mounted then is its own.
            SyncMountRecord afresh;
            afresh.afresh = true;
            mounts_[key] = afresh;
            mounts_loaded_.insert(key);
            QFile::remove(mounts_file(key));
            case_sent_.erase(key);
            folds_case_.erase(key);
        }
    }
    if (added)
        set_next_sync(clock_->now());
}

void StoreSyncClient::sync_now()
{
    if (stop_)
        return;
    force_full_ = true;
    set_next_sync(clock_->now());
    std::lock_guard<std::mutex> hold(thread_lock_);
    if (!thread_.joinable())
        thread_ = std::thread(&StoreSyncClient::thread_RunSync, this);
}

bool StoreSyncClient::stop()
{
    connect(this, &StoreSyncClient::clientStopAndDelete, this, &StoreSyncClient::slot_deleteClientSelf,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    set_next_sync(clock_->now().addYears(100));
    const bool was_stopped = stop_.exchange(true);
    // Before the monitors go: a registration that waits for a look ends at once.
    gate_->cancel();
    {
        std::lock_guard<std::mutex> hold(monitors_lock_);
        for (auto& m : monitors_)
            delete m.second;
        monitors_.clear();
    }
    wake();
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(thread_lock_);
        started = thread_.joinable();
    }
    // No thread will say it ended.
    if (!started && !was_stopped)
        deleteLater();
    return true;
}

void StoreSyncClient::slot_deleteClientSelf()
{
    {
        std::lock_guard<std::mutex> hold(thread_lock_);
        if (thread_.joinable())
            thread_.join();
    }
    deleteLater();
}

void StoreSyncClient::slot_StopSyncClient(const QString&) {}

void StoreSyncClient::note_change(const QString& folder)
{
    {
        std::lock_guard<std::mutex> hold(change_lock_);
        bool listed = false;
        for (const QString& entry : changes_)
            listed = listed || is_inside(entry, folder);
        // A folder covers the changes listed inside it: a small run takes one folder, and this one is it.
        if (!listed) {
            changes_.erase(std::remove_if(changes_.begin(), changes_.end(),
                                          [&folder](const QString& entry) { return is_inside(folder, entry); }),
                           changes_.end());
            changes_ << folder;
        }
    }
    set_next_sync(clock_->now());
}

void StoreSyncClient::slot_directoryChanged(const QString& path)
{
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(path));
    trace(QStringLiteral("###directory_Changed(%1)!!!").arg(folder));
    note_change(folder);
}

void StoreSyncClient::slot_fileChanged(const QString& path)
{
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(path));
    const QString folder = native.left(native.lastIndexOf(QDir::separator()));
    trace(QStringLiteral("###file_Changed(%1)in(%2)!!!").arg(native, folder));
    note_change(folder);
}

void StoreSyncClient::emit_sync_status(const QString& key, int code, const QString& text)
{
    trace(QStringLiteral("###同步状态改变了-函数内部发出信号 %1:%2:%3").arg(key).arg(code).arg(text));
    emit signal_SyncStatusChanged(key, code, text);
}

bool StoreSyncClient::due_now()
{
    std::lock_guard<std::mutex> hold(time_lock_);
    const QDateTime now = clock_->now();
    if (now < next_sync_)
        return false;
    next_sync_ = next_sync_.addSecs(kRunSpacingSeconds);
    // After a long suspend the old rhythm lies in the past: start it again from now.
    if (next_sync_ <= now)
        next_sync_ = now.addSecs(kRunSpacingSeconds);
    return true;
}

bool StoreSyncClient::is_mount_point(const QString& folder) const
{
    return mount_point_ ? mount_point_(folder) : syncmounts::is_mount_point(folder);
}

QString StoreSyncClient::mounts_file(const QString& key) const
{
    const QString folder = cache_folder_.isEmpty() ? sync_cache_folder() : cache_folder_;
    return folder + "/mounts/" + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString StoreSyncClient::mount_path(const QString& folder, const QString& point)
{
    if (point.startsWith('/'))
        return point;
    return point.isEmpty() ? folder : folder + '/' + local_form(point);
}

SyncMountRecord& StoreSyncClient::mounts_of(const QString& key)
{
    SyncMountRecord& mounts = mounts_[key];
    if (mounts_loaded_.count(key) == 0) {
        mounts = read_mount_record(mounts_file(key), kMaxMountsFile);
        // One that cannot be read now is read again at the next turn.
        if (mounts.unreadable == 0)
            mounts_loaded_.insert(key);
    }
    return mounts;
}

int StoreSyncClient::keep_mounts(const QString& key, const SyncMountRecord& record, SyncMountRecord& on_disk)
{
    SyncMountRecord& kept = mounts_of(key);
    const QString file = mounts_file(key);
    on_disk = read_mount_record(file, kMaxMountsFile);
    // What cannot be read is not written over: it may name a disk that is not here.
    if (on_disk.unreadable != 0)
        return on_disk.unreadable;
    if (on_disk == record) {
        kept = record;
        kept.found = true;
        return 0;
    }
    const int error = write_mount_record(file, record);
    if (error == 0) {
        kept = on_disk = record;
        kept.found = true;
        return 0;
    }
    trace(QStringLiteral("###无法写入挂载点记录:") + file);
    on_disk = read_mount_record(file, kMaxMountsFile);
    // The record on disk may lack the new ones, the one here must lack none; it is written again next turn.
    for (auto it = record.points.constBegin(); it != record.points.constEnd(); ++it)
        kept.points.insert(it.key(), it.value());
    kept.afresh = false;
    if (kept.above.isEmpty()) {
        kept.above = record.above;
        kept.above_disk = record.above_disk;
    }
    return error;
}

void StoreSyncClient::mount_table_changed()
{
    // The look touches no disk, but it runs where a disk that hangs cannot stop the window.
    mounts_changed_ = true;
    wake();
}

void StoreSyncClient::look_at_mounts()
{
    const syncmounts::MountTable table = syncmounts::MountTable::read();
    const QMap<QString, QString> folders = sync_folders();
    for (auto it = mounts_around_.begin(); it != mounts_around_.end();)
        it = folders.contains(it->first) ? std::next(it) : mounts_around_.erase(it);
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        // Where the root was when last looked at: a disk that does not answer is not asked here.
        const auto seen_root = roots_real_.find(it.key());
        if (seen_root == roots_real_.end())
            continue;
        const QString real = seen_root->second;
        const QStringList now = table.around(real.isEmpty() ? QDir::cleanPath(it.value()) : real);
        auto seen = mounts_around_.find(it.key());
        const bool changed = seen != mounts_around_.end() && seen->second != now;
        mounts_around_[it.key()] = now;
        if (!changed)
            continue;
        // A disk that came covers the folders that were watched there; one that went leaves its watches.
        trace(QStringLiteral("###挂载点有变化:") + it.value());
        ask_renewal(it.key());
        note_change(it.value());
    }
}

bool StoreSyncClient::retry_due()
{
    return !retry_.isEmpty() && clock_->now() >= retry_at_;
}

void StoreSyncClient::schedule_retry(int result, bool full, const QStringList& changed)
{
    // A failed run failed each of its folders.
    QStringList again;
    if (result > 0)
        again = retry_now_;
    else if (result < 0 && !stop_)
        again = full ? QStringList(sync_folders().values()) : changed;
    again.removeDuplicates();
    if (again.isEmpty()) {
        retry_.clear();
        retry_wait_ms_ = 0;
        return;
    }
    retry_wait_ms_ = retry_wait_ms_ == 0 ? wake_ms_ : std::min<qint64>(retry_wait_ms_ * 2, kRunSpacingSeconds * 1000);
    retry_ = again;
    retry_at_ = clock_->now().addMSecs(retry_wait_ms_);
    trace(QStringLiteral("###稍后重试:%1 %2ms").arg(retry_.join(' ')).arg(retry_wait_ms_));
}

void StoreSyncClient::thread_RunSync()
{
    std::unique_lock<std::mutex> lock(wake_lock_);
    auto woken = [this] { return stop_ || mounts_changed_; };
    while (!stop_) {
        // A change of the mount table is looked at when it comes; the wake-up keeps its time.
        const QDateTime wake_at = clock_->now().addMSecs(wake_ms_);
        clock_->wait(lock, wake_cv_, wake_ms_, woken);
        while (!stop_ && mounts_changed_.exchange(false)) {
            lock.unlock();
            look_at_mounts();
            lock.lock();
            clock_->wait(lock, wake_cv_, static_cast<int>(std::max<qint64>(0, clock_->now().msecsTo(wake_at))), woken);
        }
        if (stop_)
            break;
        lock.unlock();
        // Each wake-up looks too: a folder added since is compared with what is mounted now from then on.
        look_at_roots();
        look_at_mounts();
        look_at_unseen_changes();
        const bool due = due_now();
        const bool retry = retry_due();
        if (due || retry) {
            trace(QStringLiteral("###thread_RunSync(enter sync process)!!!"));
            QStringList changed;
            {
                std::lock_guard<std::mutex> hold(change_lock_);
                changed = changes_;
                changes_.clear();
            }
            // The first run after sync_now is full and covers whatever changed before it; so does the hourly
            // one, and a retry adds its folders to the changed ones.
            const bool full = force_full_.exchange(false) || (due && changed.isEmpty());
            if (full)
                changed.clear();
            else if (retry)
                for (const QString& folder : retry_)
                    if (!changed.contains(folder))
                        changed << folder;
            int result = startSyncWork(full, changed);
            for (int retry = 0; result == -1 && retry < kRetries && !stop_; ++retry) {
                {
                    std::unique_lock<std::mutex> pause(wake_lock_);
                    clock_->wait(pause, wake_cv_, kRetryMs, [this] { return stop_.load(); });
                }
                if (stop_)
                    break;
                result = startSyncWork(full, changed);
            }
            schedule_retry(result, full, changed);
        }
        lock.lock();
    }
    lock.unlock();
    emit clientStopAndDelete();
}

void StoreSyncClient::look_at_roots()
{
    const QMap<QString, QString> folders = sync_folders();
    for (auto it = roots_.begin(); it != roots_.end();)
        it = folders.contains(it->first) ? std::next(it) : roots_.erase(it);
    for (auto it = roots_real_.begin(); it != roots_real_.end();)
        it = folders.contains(it->first) ? std::next(it) : roots_real_.erase(it);
    const syncmounts::MountTable table = syncmounts::MountTable::read();
    for (auto it = folders.constBegin(); it != folders.constEnd() && !stop_; ++it) {
        // From a thread of its own: a disk that does not answer holds up no other folder.
        const SyncFolderGate::Root seen_now = gate_->look_at_root(it.value(), table);
        if (!seen_now.answered && stop_)
            break;
        const QString problem = seen_now.answered ? seen_now.problem : QString::fromUtf8(kRootSilent);
        if (seen_now.answered)
            roots_real_[it.key()] = seen_now.real;
        auto seen = roots_.find(it.key());
        const bool first = seen == roots_.end();
        const QString before = first ? QString() : seen->second;
        roots_[it.key()] = problem;
        if (first || problem == before) {
            if (problem.isEmpty() && seen_now.seen && watched_elsewhere(it.key(), seen_now.device, seen_now.inode)) {
                // Another folder took the path (the watched one was moved away): this one is followed.
                trace(QStringLiteral("###同步目录已换成另一个文件夹:") + it.value());
                ask_renewal(it.key());
                note_change(it.value());
            }
            continue;
        }
        if (!problem.isEmpty()) {
            // Gone (or put out of reach): the row says so now, not at the next run.
            trace(QStringLiteral("###同步目录不可用:") + it.value() + " " + problem);
            emit_sync_status(it.key(), 4, problem);
            StoreSyncFolderResult result;
            result.folder_key = it.key();
            result.failure = problem;
            std::vector<StoreSyncFolderResult> results{result};
            finish_run(1, results);
            continue;
        }
        // Back: nothing watched it meanwhile, so its tree is watched anew and a run looks at all of it.
        trace(QStringLiteral("###同步目录又可用了:") + it.value());
        ask_renewal(it.key());
        note_change(it.value());
    }
}

bool StoreSyncClient::watched_elsewhere(const QString& key, quint64 device, quint64 inode)
{
    std::lock_guard<std::mutex> hold(monitors_lock_);
    auto m = monitors_.find(key);
    return m != monitors_.end() && m->second->watches_other_than(device, inode);
}

void StoreSyncClient::look_at_unseen_changes()
{
    const QMap<QString, QString> folders = sync_folders();
    std::map<QString, int> refused;
    QStringList renew;
    {
        std::lock_guard<std::mutex> hold(monitors_lock_);
        for (const auto& m : monitors_) {
            if (const int error = m.second->cannot_watch())
                refused[m.first] = error;
            // Refused watches are asked for again at the next registration; an instance only by a new monitor,
            // and so is a disk the registration left out that answered since.
            const QStringList left_out = m.second->left_out_disks();
            if (!m.second->has_instance() ||
                std::any_of(left_out.cbegin(), left_out.cend(), [](const QString& d) { return !SyncDiskLooks::waiting(d); }))
                renew << m.first;
        }
    }
    for (const QString& key : renew)
        ask_renewal(key);
    for (auto it = cannot_watch_.begin(); it != cannot_watch_.end();) {
        if (refused.count(it->first) == 0) {
            if (folders.contains(it->first))
                trace(QStringLiteral("###又能监控同步目录了:") + folders.value(it->first));
            it = cannot_watch_.erase(it);
        } else {
            ++it;
        }
    }
    QStringList changed;
    for (const auto& r : refused) {
        if (!folders.contains(r.first))
            continue;
        // Unwatched, it may have changed at any time: looked at as a change would have it.
        if (cannot_watch_[r.first] != r.second)
            trace(QStringLiteral("###无法监控同步目录（%1），每次唤醒时同步:%2")
                      .arg(QString::fromLocal8Bit(std::strerror(r.second)), folders.value(r.first)));
        cannot_watch_[r.first] = r.second;
        changed << folders.value(r.first);
    }
    {
        // A disk that did not answer at a turn and answered since: the turn left it out.
        std::lock_guard<std::mutex> hold(identities_lock_);
        for (auto it = silent_.begin(); it != silent_.end();) {
            const bool waits = std::any_of(it->second.cbegin(), it->second.cend(),
                                           [](const QString& disk) { return SyncDiskLooks::waiting(disk); });
            if (!waits && folders.contains(it->first))
                changed << folders.value(it->first);
            it = waits && folders.contains(it->first) ? std::next(it) : silent_.erase(it);
        }
    }
    changed.removeDuplicates();
    for (const QString& folder : changed)
        note_change(folder);
}

void StoreSyncClient::ask_renewal(const QString& key)
{
    {
        std::lock_guard<std::mutex> hold(monitors_lock_);
        ++renewals_[key].asked;
    }
    QMetaObject::invokeMethod(this, [this, key] { renew_monitor(key); }, Qt::QueuedConnection);
}

StoreSyncClient::Renewals StoreSyncClient::renewals(const QString& key) const
{
    std::lock_guard<std::mutex> hold(monitors_lock_);
    const auto it = renewals_.find(key);
    return it != renewals_.end() ? it->second : Renewals();
}

void StoreSyncClient::renew_monitor(const QString& key)
{
    const QString path = sync_folders().value(key);
    std::lock_guard<std::mutex> hold(monitors_lock_);
    auto m = monitors_.find(key);
    if (stop_ || path.isEmpty() || m == monitors_.end())
        return;
    // One registration of a folder at a time: one still running (it may wait in a disk for good) is renewed
    // once it ends, and holds the folder's only instance meanwhile.
    if (m->second->loading()) {
        renew_after_.insert(key);
        return;
    }
    renew_after_.erase(key);
    // A fresh monitor: the old one may still hold the watches of a folder that was moved away.
    delete m->second;
    m->second = new_monitor(key, path);
}

StoreSyncMonitor* StoreSyncClient::new_monitor(const QString& key, const QString& path)
{
    auto* monitor = new StoreSyncMonitor(this, path, watch_calls_, gate_);
    // Made now, it answers every renewal asked so far once its registration has ended.
    const int answers = renewals_[key].asked;
    connect(monitor, &StoreSyncMonitor::loaded, this, [this, key, answers] {
        bool again = false;
        {
            std::lock_guard<std::mutex> hold(monitors_lock_);
            Renewals& renewals = renewals_[key];
            renewals.done = std::max(renewals.done, answers);
            again = renew_after_.count(key) > 0;
        }
        if (again)
            renew_monitor(key);
    }, Qt::QueuedConnection);
    monitor->start_load_thread();
    return monitor;
}

struct StoreSyncClient::Link {
    StoreSyncTransfer transfer;
    // The run's results of the turns taken on the connection open now.
    std::vector<std::size_t> turns;
    // A folder began on it: it ends as a run ends.
    bool carried = false;
    // A turn's connection broke, or none could be had: the run failed.
    bool failed = false;
    // No connection could be had again: the folders after are not reached.
    bool unreachable = false;

    Link(const std::string& address_list, const std::string& peer_id, StoreLinkCalls calls)
        : transfer(address_list, peer_id, std::move(calls))
    {
    }
};

int StoreSyncClient::startSyncWork(bool full, const QStringList& changed)
{
    QMap<QString, QString> folders;
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        folders = folders_;
    }
    if (folders.isEmpty())
        return 0;
    if (stop_)
        return -1;
    run_results_.clear();
    retry_now_.clear();
    // A stop ends a running run at its next block.
    StoreLinkCalls calls = calls_;
    calls.send = [this, send = calls_.send](VL_ContHandle handle, const char* data, int length) {
        return !stop_ && send && send(handle, data, length);
    };
    calls.recv = [this, recv = calls_.recv](VL_ContHandle handle, char* buffer, int length, int* received) {
        return !stop_ && recv && recv(handle, buffer, length, received);
    };
    Link link(address_list_, peer_id_, calls);
    if (!link.transfer.connectStore()) {
        trace(QStringLiteral("FAIL:连接仓库失败"));
        // Every folder shows that its store cannot be reached until a run reaches it.
        QStringList keys;
        {
            std::lock_guard<std::mutex> hold(folders_lock_);
            keys = folders_.keys();
        }
        for (const QString& key : keys)
            emit_sync_status(key, 0);
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
            StoreSyncFolderResult result;
            result.folder_key = it.key();
            result.failure = QStringLiteral("无法连接仓库，未同步");
            run_results_.push_back(result);
        }
        return finish_run(-1, run_results_);
    }
    if (full) {
        trace(QStringLiteral("###SUCC:是大同步"));
        return finish_run(startTotalSync(link), run_results_);
    }
    trace(QStringLiteral("###SUCC:是小同步"));
    const int result = start_small_sync(link, changed);
    trace(QStringLiteral("###SUCC:同步完成后，重新扫描一下监控"));
    reload_monitors();
    return finish_run(result, run_results_);
}

int StoreSyncClient::finish_run(int outcome, std::vector<StoreSyncFolderResult>& results)
{
    const QDateTime now = clock_->now();
    for (StoreSyncFolderResult& result : results) {
        result.finished = now;
        {
            std::lock_guard<std::mutex> hold(results_lock_);
            results_[result.folder_key] = result;
        }
        emit signal_SyncFolderResult(result);
    }
    results.clear();
    return outcome;
}

void StoreSyncClient::reload_monitors()
{
    std::lock_guard<std::mutex> hold(monitors_lock_);
    for (auto& m : monitors_)
        m.second->start_load_thread();
}

void StoreSyncClient::take_turn(Link& link, const QString& key, const QString& folder, const QString& sub)
{
    run_results_.emplace_back();
    const std::size_t index = run_results_.size() - 1;
    if (link.transfer.handle() == nullptr && !link.unreachable) {
        link.unreachable = !link.transfer.connectStore();
        link.carried = false;
        link.turns.clear();
    }
    if (link.transfer.handle() == nullptr) {
        // The row says the folder was not reached, rather than stay as it was.
        link.failed = true;
        StoreSyncFolderResult& result = run_results_[index];
        result.folder_key = key;
        result.failure = QStringLiteral("无法连接仓库，未同步");
        trace(QStringLiteral("###FAIL:startSyncWork:") + folder + " " + result.failure);
        emit_sync_status(key, 4, result.failure);
        return;
    }
    link.turns.push_back(index);
    if (sync_folder(link, key, folder, sub, run_results_[index]) < 0)
        link_broke(link);
}

void StoreSyncClient::link_broke(Link& link)
{
    link.failed = true;
    // The store may lack what the turns on it sent: their last stream or the end of the run did not arrive.
    for (const std::size_t index : link.turns) {
        StoreSyncFolderResult& result = run_results_[index];
        if (result.ok) {
            result.ok = false;
            result.failure = QStringLiteral("与仓库的连接中断，同步未完成");
        }
    }
    link.turns.clear();
    link.carried = false;
    link.transfer.close();
}

int StoreSyncClient::end_run(Link& link)
{
    if (link.transfer.handle() != nullptr && send_over(link.transfer) < 0)
        link_broke(link);
    return link.failed ? -1 : 1;
}

int StoreSyncClient::startTotalSync(Link& link)
{
    trace(QStringLiteral("###enter大同步"));
    QMap<QString, QString> folders;
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        folders = folders_;
    }
    for (auto it = folders.constBegin(); it != folders.constEnd() && !stop_; ++it) {
        trace(QStringLiteral("大同步%1: %2").arg(it.key(), it.value()));
        take_turn(link, it.key(), it.value(), QString());
    }
    const int outcome = end_run(link);
    if (outcome > 0)
        trace(QStringLiteral("###leave大同步"));
    return outcome;
}

int StoreSyncClient::start_small_sync(Link& link, const QStringList& changed)
{
    trace(QStringLiteral("###enter小同步"));
    QMap<QString, QString> folders;
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        folders = folders_;
    }
    // One step per sync folder, for the last changed folder of it in text order; the changed folders that step
    // does not cover wait for the next run.
    QStringList sorted = changed;
    sorted.sort();
    QMap<QString, QString> chosen;
    QMap<QString, QStringList> seen;
    for (const QString& folder : sorted)
        for (auto it = folders.constBegin(); it != folders.constEnd(); ++it)
            if (is_inside(it.value(), folder)) {
                chosen[it.key()] = folder;
                seen[it.key()] << folder;
            }
    QStringList later;
    for (auto it = seen.constBegin(); it != seen.constEnd(); ++it)
        for (const QString& folder : it.value())
            if (!is_inside(chosen[it.key()], folder))
                later << folder;
    if (!later.isEmpty()) {
        {
            std::lock_guard<std::mutex> hold(change_lock_);
            for (const QString& folder : later)
                if (!changes_.contains(folder))
                    changes_ << folder;
        }
        set_next_sync(clock_->now());
    }

    widen_ = false;
    for (auto it = chosen.constBegin(); it != chosen.constEnd() && !stop_; ++it) {
        QString folder;
        {
            std::lock_guard<std::mutex> hold(folders_lock_);
            folder = folders_.value(it.key());
        }
        // The folder left the client meanwhile.
        if (folder.isEmpty())
            return 0;
        // Nothing of the folder is looked at before the gate let it in: the turn finds what is left of the path.
        const QString sub = is_inside(folder, it.value()) ? store_relative_path(it.value(), folder) : QString();
        trace(QStringLiteral("小同步%1: %2").arg(it.key(), sub));
        emit_sync_status(it.key(), 3);
        take_turn(link, it.key(), folder, sub);
    }
    // A file sent with another name elsewhere changed there too: every folder is looked at in this run.
    if (widen_) {
        trace(QStringLiteral("###有多个名称的文件改变了，同步全部目录"));
        for (auto it = folders.constBegin(); it != folders.constEnd() && !stop_; ++it) {
            if (chosen.contains(it.key()) && chosen.value(it.key()) == it.value())
                continue;
            take_turn(link, it.key(), it.value(), QString());
        }
    }
    const int outcome = end_run(link);
    if (outcome > 0)
        trace(QStringLiteral("###leave小同步"));
    return outcome;
}

// What a turn that left names out shows: how many, then a line per name with its reason (the first 20), then
// the rest counted by folder, so that each can be found: by the folder that holds it, or by one above it when
// that gives too many lines.
QString skipped_names_text(const QList<StoreSyncSkippedName>& skipped)
{
    if (skipped.isEmpty())
        return {};
    QString text = QStringLiteral("有%1个条目未同步").arg(skipped.size());
    constexpr int kShown = 20;
    for (int i = 0; i < skipped.size() && i < kShown; ++i)
        text += QStringLiteral("\n跳过 %1：%2").arg(skipped[i].path, skipped[i].reason);
    if (skipped.size() <= kShown)
        return text;
    QStringList folders;
    int deepest = 0;
    for (int i = kShown; i < skipped.size(); ++i) {
        const QString& path = skipped[i].path;
        const int at = path.lastIndexOf('/');
        folders << (at < 0 ? QString() : path.left(at));
        deepest = std::max(deepest, folders.back().isEmpty() ? 0 : int(folders.back().count('/')) + 1);
    }
    // The folder at most depth names deep above each name.
    auto group = [&folders](int depth) {
        QMap<QString, int> counts;
        for (const QString& folder : folders)
            ++counts[folder.isEmpty() ? folder : folder.section('/', 0, depth - 1)];
        return counts;
    };
    QMap<QString, int> counts = group(deepest);
    for (int depth = deepest - 1; depth >= 1 && counts.size() > kShown; --depth)
        counts = group(depth);
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        text += it.key().isEmpty() ? QStringLiteral("\n根目录下%1个文件…").arg(it.value())
                                   : QStringLiteral("\n%1/ 下%2个文件…").arg(it.key()).arg(it.value());
    return text;
}

int StoreSyncClient::sync_folder(Link& link, const QString& key, const QString& folder, const QString& changed,
                                 StoreSyncFolderResult& result)
{
    StoreSyncTransfer& transfer = link.transfer;
    QString sub = changed;
    result.folder_key = key;
    QHash<QString, FileIdentity> in_step;
    // After a whole turn the turn's part holds just what was found or made in step; after a failed one the
    // files sent meanwhile are added.
    auto keep_identities = [&](bool whole) {
        std::lock_guard<std::mutex> hold(identities_lock_);
        QHash<QString, FileIdentity>& all = identities_[key];
        if (whole)
            for (auto it = all.begin(); it != all.end();)
                it = sub.isEmpty() || store_inside(sub, it.key()) ? all.erase(it) : std::next(it);
        for (auto it = in_step.constBegin(); it != in_step.constEnd(); ++it)
            all.insert(it.key(), it.value());
    };

    const QString broken = QStringLiteral("与仓库的连接断开，同步未完成");
    // A request that failed right after seconds of work here: the store ended the connection meanwhile.
    const QString held = QStringLiteral("本机读取同步目录时，仓库断开了连接，同步未完成");
    auto fail = [&](const char* what) {
        trace(QStringLiteral("###FAIL:startSyncWork:") + QString::fromUtf8(what));
        const bool after_work = transfer.quiet_before_last_send_ms() >= kNamedQuietMs;
        transfer.forget_owed();
        keep_identities(false);
        // A stop is no failure to retry.
        result.failure = stop_ ? QStringLiteral("同步已停止") : after_work ? held : broken;
        emit_sync_status(key, 4, result.failure);
        return -1;
    };
    auto skip = [&](const QString& why) {
        trace(QStringLiteral("###FAIL:startSyncWork:") + folder + " " + why);
        result.failure = why;
        emit_sync_status(key, 4, why);
        return 1;
    };
    emit_sync_status(key, 1);
    // Read once a turn.
    const syncmounts::MountTable table = syncmounts::MountTable::read();
    // The folder's disks are looked at first: one that does not answer within the bound is left out of the turn
    // by its place, as a missing one is, and holds up nothing else.
    const SyncFolderGate::Passage passage = gate_->enter(folder, table);
    if (!passage.root.answered)
        return skip(stop_ ? QStringLiteral("同步已停止") : QString::fromUtf8(kRootSilent));
    const QSet<QString> silent = note_silent(key, folder, passage);
    // Only now is the small run's folder looked for. One inside a disk that does not answer makes a turn of the
    // rest of the folder; one that is gone, or is a link or no folder now, a turn of the folder above it, which
    // shows what became of it.
    if (!sub.isEmpty())
        sub = std::any_of(silent.cbegin(), silent.cend(), [&sub](const QString& p) { return store_inside(p, sub); })
                  ? QString()
                  : nearest_folder(folder, sub);
    if (sub != changed)
        trace(QStringLiteral("###小同步改为上级目录%1: %2").arg(key, sub));
    const QString root = sub.isEmpty() ? folder : folder + '/' + local_form(sub);
    QString problem = root_problem(folder);
    if (problem.isEmpty() && root != folder && QFileInfo(root).isSymLink())
        problem = QStringLiteral("同步子目录是链接，未同步");
    if (problem.isEmpty() && root != folder && QFileInfo(root).isDir() && !can_list(root))
        problem = QStringLiteral("同步子目录无法读取，未同步");
    if (!problem.isEmpty())
        return skip(problem);
    // The sync folder is opened once, before the store is asked: the scan reads the folder that was opened,
    // and one moved away meanwhile is seen as such, not as a folder emptied here.
    const QString missing = QStringLiteral("同步目录不存在，未同步");
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } root_fd{::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat root_st {};
    if (root_fd.fd < 0 || ::fstat(root_fd.fd, &root_st) != 0) {
        const QString why = root_problem(folder);
        return skip(why.isEmpty() ? missing : why);
    }
    // A disk that was mounted at a recorded folder and is not now: the folder shows what lies under the mount,
    // not the disk. Looked at before the store is asked, and again once the scan has ended, which alone decides.
    // A recorded folder on its parent's mount but another device is a subvolume the last version took for a
    // mount: it is there, and it leaves the record.
    SyncMountRecord recorded;
    {
        std::lock_guard<std::mutex> hold(identities_lock_);
        recorded = mounts_of(key);
    }
    // A record that cannot be read may name a disk that is not here: nothing goes until it reads.
    if (recorded.unreadable != 0)
        return skip(record_unreadable(recorded.unreadable));
    const QString real_folder = QFileInfo(folder).canonicalFilePath();
    auto there = [&](const QString& point) {
        return point == QLatin1String("/") || is_mount_point(mount_path(folder, point));
    };
    auto present = [&](const QString& point) {
        return there(point) || syncmounts::is_subvolume(mount_path(folder, point));
    };
    // What the disk at a place is now; not known through a test's hook.
    auto disk_at = [&](const QString& path) {
        if (mount_point_)
            return syncmounts::DiskIdentity();
        Descriptor at{::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        return at.fd >= 0 ? syncmounts::identity_of(table, at.fd) : syncmounts::DiskIdentity();
    };
    auto disk_of = [&](int fd) {
        return mount_point_ ? syncmounts::DiskIdentity() : syncmounts::identity_of(table, fd);
    };
    // The disk at a recorded place is the one recorded there; one recorded without what it is (an older
    // record) is taken for it.
    auto same_disk = [&](const QString& point, const syncmounts::DiskIdentity& was) {
        if (!was.known())
            return true;
        const syncmounts::DiskIdentity now = disk_at(mount_path(folder, point));
        return !now.known() || syncmounts::same_disk(was, now);
    };
    // Another disk mounted on a recorded one hides it as surely as its absence would.
    auto stacked = [&](const QString& point) {
        return !real_folder.isEmpty() && point != QLatin1String("/") && table.stacked(mount_path(real_folder, point));
    };
    // The disk the folder is on, taken before the scan: what the record keeps of it.
    const QString above = syncmounts::mount_above(folder, [this](const QString& path) { return is_mount_point(path); });
    const syncmounts::DiskIdentity above_disk =
        recorded.above != above || !recorded.above_disk.known() ? disk_at(above)
        : syncmounts::weakly_known(recorded.above_disk)         ? syncmounts::kept_disk(recorded.above_disk, disk_at(above))
                                                                : recorded.above_disk;
    // The disk of the sync folder itself, or of the folders above it, or of those above the small run's subfolder.
    auto disks_missing = [&]() -> QString {
        const bool own = recorded.points.contains(QString());
        if ((own && !present(QString())) || (!recorded.above.isEmpty() && !present(recorded.above)))
            return disk_gone("同步目录所在的磁盘不在，未同步");
        if ((own && stacked(QString())) || (!recorded.above.isEmpty() && stacked(recorded.above)))
            return QString::fromUtf8(kFolderCovered);
        if ((own && !same_disk(QString(), recorded.points.value(QString()))) ||
            (!recorded.above.isEmpty() && !same_disk(recorded.above, recorded.above_disk)))
            return disk_gone(kFolderOtherDisk);
        for (auto it = recorded.points.constBegin(); it != recorded.points.constEnd(); ++it) {
            if (it.key().isEmpty() || sub.isEmpty() || !store_inside(it.key(), sub))
                continue;
            if (!present(it.key()))
                return disk_gone("同步子目录所在的磁盘不在，未同步");
            if (!same_disk(it.key(), it.value()))
                return disk_gone(kSubOtherDisk);
        }
        return QString();
    };
    const QString disk_before = disks_missing();
    if (!disk_before.isEmpty())
        return skip(disk_before);
    // Whether a disk the record does not name covers what the store holds is told from the whole folder's
    // listing: a small run that meets a disk of that kind on its way is made a whole turn.
    if (!sub.isEmpty()) {
        bool whole = (there(QString()) && !recorded.points.contains(QString())) ||
                     (!recorded.above.isEmpty() && above != recorded.above);
        const QStringList names = local_form(sub).split('/', Qt::SkipEmptyParts);
        QString point;
        for (const QString& name : names) {
            point += '\\' + name;
            whole = whole || (recorded.points.contains(point) ? stacked(point) : there(point));
        }
        if (whole)
            return sync_folder(link, key, folder, QString(), result);
    }

    LocalScan scan;
    scan.silent = silent;
    if (mount_point_)
        scan.mount_point = [this](const QString& path, int, const char*) { return mount_point_(path); };
    scan.disk_of = disk_of;
    // The scan's root as opened: a subfolder moved away since shows.
    struct stat scan_root_st {};
    bool scan_root_open = false;
    {
        BelowOpen opened;
        open_below(folder, root, true, true, opened, root_fd.fd);
        scan_root_open = opened.fd >= 0 && ::fstat(opened.fd, &scan_root_st) == 0;
        // A small run's subfolder, by what was opened: a disk mounted there since the look at it shows.
        if (opened.fd >= 0 && !sub.isEmpty() &&
            ((mount_point_ && mount_point_(root)) || syncmounts::is_mount_root(opened.fd))) {
            scan.mounts.insert(sub);
            scan.disks.insert(sub, disk_of(opened.fd));
        }
        if (opened.fd >= 0)
            scan_local_folder(opened.release(), root, folder, scan);
        else if (opened.error == ENOENT && opened.failed != local_form(sub))
            return skip(missing); // the path above the subfolder went
        else if (opened.error != ENOENT)
            scan.unknown << store_relative_path(root, folder);
        // Only a subfolder gone from a folder that is still here takes its entries from the store.
        for (const QString& place : silent)
            scan.unknown << place;
    }
    // The folder moved away since it was opened (or the path to a small run's subfolder since the scan opened
    // it): what the scan saw is not compared with the store's listing, which would take it for emptied here.
    auto moved_away = [&] {
        struct stat now {};
        if (::lstat(QFile::encodeName(folder).constData(), &now) != 0 || now.st_dev != root_st.st_dev ||
            now.st_ino != root_st.st_ino)
            return true;
        if (!scan_root_open || root == folder)
            return false;
        return ::lstat(QFile::encodeName(root).constData(), &now) != 0 || now.st_dev != scan_root_st.st_dev ||
               now.st_ino != scan_root_st.st_ino;
    };
    if (moved_away())
        return skip(missing);
    // Whatever the looks saw: a disk taken away during the scan shows here.
    const QString gone_disk = disks_missing();
    if (!gone_disk.isEmpty())
        return skip(gone_disk);
    // The sync folder is a disk by what was opened.
    const bool folder_mounted = mount_point_ ? mount_point_(folder) : syncmounts::is_mount_root(root_fd.fd);
    // What the scan found, untouched: each plan of the turn starts from it.
    const LocalScan scanned = scan;

    // The requests follow. What the store still owes on a connection (a stream's acknowledgment, a patch's result)
    // is read there before it is changed; an entry whose answer does not come is unconfirmed.
    QString free_space;
    StoreRecordMap listed; // the store's listing, as it came
    bool begun = false;
    const char* what = "";  // the step a broken connection failed in
    QString ended;          // why a turn ended before its end
    QSet<QString> owed, unconfirmed;
    bool replan = false;
    // The folder's permission and listing on the connection: 1 begun, 0 the turn ends (ended says why), -1 broken.
    auto begin = [&]() -> int {
        const int permission = getAuthPermission(transfer, key, free_space);
        if (permission < 0) {
            what = "验证同步权限,连接断开";
            return -1;
        }
        if (permission == 0) {
            trace(QStringLiteral("###FAIL:startSyncWork:验证同步权限,没有权限"));
            ended = QStringLiteral("仓库拒绝同步该目录，未同步");
            return 0;
        }
        link.carried = true;
        trace(QStringLiteral("###SUCC:startSyncWork:验证同步权限成功"));
        emit_sync_status(key, 5, free_space);
        emit_sync_status(key, 3);
        bool too_large = false;
        listed.clear();
        if (request_directory_list(transfer, key, sub, listed, too_large) < 0) {
            if (too_large) {
                ended = QStringLiteral("同步目录的条目太多（仓库的目录列表超过%1 MB），无法同步").arg(max_listing_ / (1024 * 1024));
                return 0;
            }
            what = "获取仓库目录列表,连接断开";
            return -1;
        }
        trace(QStringLiteral("###SUCC:startSyncWork:获取仓库目录列表 成功"));
        begun = true;
        return 1;
    };
    // Before a request that follows work here: a connection left quiet for longer than the bound is ended and
    // the folder begins again on a new one, whose listing the turn is planned from again.
    Ready ready = [&]() -> int {
        if (transfer.handle() != nullptr && transfer.quiet_ms() <= quiet_ms_)
            return 1;
        if (stop_) {
            what = "停止";
            return -1;
        }
        trace(QStringLiteral("###与仓库的连接空闲了%1ms，换一个连接:%2").arg(transfer.quiet_ms()).arg(key));
        const bool answered = transfer.take_acks();
        if (!answered)
            unconfirmed += owed;
        owed.clear();
        if (answered && link.carried)
            send_over(transfer);
        transfer.close();
        link.carried = false;
        // The turns before this one on it ended with their answers read.
        if (!link.turns.empty())
            link.turns.erase(link.turns.begin(), link.turns.end() - 1);
        if (!transfer.connectStore()) {
            link.unreachable = true;
            what = "重新连接仓库失败";
            return -1;
        }
        if (!begun)
            return 2;
        if (begin() <= 0)
            return -1;
        replan = true;
        return 2;
    };
    // Where the turn cannot go on: its connection broke, or it ended (refused, its listing too large).
    auto cannot_go_on = [&] {
        if (ended.isEmpty())
            return fail(what);
        // The connection goes on to the next folder: what it still owes this turn (a patch's answer) is read now,
        // while the handlers' frame is still here, not by the next turn's first answer.
        if (!transfer.take_acks())
            return fail("差量更新,连接断开");
        keep_identities(false);
        return skip(ended);
    };
    if (ready() < 0)
        return cannot_go_on();
    if (begin() <= 0)
        return cannot_go_on();

    // What the turn does, planned from the scan and the store's listing: again from the listing of each new
    // connection, less what the turn took up already.
    StoreRecordMap remote;
    QMap<QString, QFileInfo> uploads, deltas;
    StoreRecordMap deletes, first;
    QSet<QString> twins;
    bool no_room_told = false;
    int unsaved = 0;
    QList<StoreSyncSkippedName> planned, met; // names the plan leaves out, and those the requests meet
    QSet<QString> named;                      // entries met, each named once
    QSet<QString> sent, deleted;              // what the turn asked for: never asked again
    QSet<QString> gone;                       // folders deleted from the store
    const QString refused = QStringLiteral("仓库未接受此条目，下次同步再试");
    const QString refused_delete = QStringLiteral("仓库未删除此条目，下次同步再试");
    const QString no_room = QStringLiteral("仓库空间不足，未同步");
    auto shown_name = [](const QString& store_key) {
        QString relative;
        local_relative_path(store_key, relative);
        return relative;
    };
    auto not_sent = [&](const QString& store_key, const QString& why) {
        // A replaced entry whose delete was refused is named once, for the delete.
        if (named.contains(store_key))
            return;
        named.insert(store_key);
        met.append({shown_name(store_key), why});
    };
    // An entry that could not be read here is named under its own cause, once (a folder that turned into a
    // link takes the entries below it along).
    auto left_out_here = [&](const QString& store_key, const StoreSyncSkippedName& why) {
        if (why.reason.isEmpty())
            return not_sent(store_key, refused);
        for (const QList<StoreSyncSkippedName>* names : {&planned, &met})
            for (const StoreSyncSkippedName& listed_name : *names)
                if (listed_name.path == why.path)
                    return;
        met.append(why);
    };
    // False when the turn ends (ended says why).
    auto plan = [&]() -> bool {
        if (moved_away()) {
            ended = missing;
            return false;
        }
        LocalScan scan = scanned;
        remote = listed;
        // What the store holds below a folder (store form) of the listing.
        auto holds_below = [&remote](const QString& point) {
            const QString prefix = point + '\\';
            auto it = remote.lowerBound(prefix);
            return it != remote.constEnd() && it.key().startsWith(prefix);
        };
        // A disk the record does not name, mounted on the sync folder or on the folder it was on, over what the
        // store holds: the store keeps its copy of the folder beneath. Without any record nothing tells whether
        // the folder's disk is its own; a folder registered again takes what is mounted now as its own.
        if (sub.isEmpty() && !remote.isEmpty() && !recorded.afresh) {
            if (folder_mounted && !recorded.points.contains(QString())) {
                ended = recorded.found ? QString::fromUtf8(kFolderCovered) : kNotYetKnown;
                return false;
            }
            if (!recorded.above.isEmpty() && above != recorded.above && is_inside(recorded.above, above)) {
                ended = QString::fromUtf8(kFolderCovered);
                return false;
            }
        }
        // Below a folder the scan could not enter: what is there was not seen.
        auto unseen = [&scan](const QString& path) {
            return std::any_of(scan.unknown.cbegin(), scan.unknown.cend(),
                               [&path](const QString& u) { return store_inside(u, path); });
        };
        // As for a folder that cannot be read: the store keeps what it has at and below the folder, nothing below
        // it is sent, and it is named with why.
        auto leave_out_below = [&scan](const QString& point, const QString& why) {
            const QString shown = local_form(point);
            for (auto it = scan.entries.begin(); it != scan.entries.end();)
                it = it.key() != point && store_inside(point, it.key()) ? scan.entries.erase(it) : std::next(it);
            auto inside = [&shown](const StoreSyncSkippedName& n) { return n.path.startsWith(shown + '/'); };
            scan.skipped.erase(std::remove_if(scan.skipped.begin(), scan.skipped.end(), inside), scan.skipped.end());
            for (auto it = scan.mounts.begin(); it != scan.mounts.end();)
                it = *it != point && store_inside(point, *it) ? scan.mounts.erase(it) : std::next(it);
            scan.unknown << point;
            scan.skipped.append({shown, why});
        };
        // Covers inside: a disk the record does not name over a folder the store holds entries below, or one
        // mounted on a recorded disk. The one beneath stays recorded, the cover is not; outer ones first, so that
        // what lies inside a cover is the cover's.
        {
            QStringList found = scan.mounts.values();
            found.sort();
            for (const QString& point : found) {
                if (point.isEmpty() || unseen(point))
                    continue;
                const bool known = recorded.points.contains(point);
                if (known ? !stacked(point) : recorded.afresh || !holds_below(point))
                    continue;
                leave_out_below(point, known || recorded.found ? QString::fromUtf8(kDiskCovered) : kNotYetKnown);
                if (!known)
                    scan.mounts.remove(point);
            }
        }
        // Another disk at a recorded place is left out as a missing one is, and the record keeps the one it had.
        for (auto it = recorded.points.constBegin(); it != recorded.points.constEnd(); ++it) {
            const QString& point = it.key();
            if (point.isEmpty() || !(sub.isEmpty() || store_inside(sub, point)) || unseen(point) ||
                !scan.mounts.contains(point))
                continue;
            const syncmounts::DiskIdentity now = scan.disks.value(point);
            if (it.value().known() && now.known() && !syncmounts::same_disk(it.value(), now))
                leave_out_below(point, disk_gone(kOtherDisk));
        }
        QStringList unmounted;
        for (const QString& mount : recorded.points.keys()) {
            if (mount.isEmpty() || !(sub.isEmpty() || (mount != sub && store_inside(sub, mount))))
                continue;
            // Only a disk that the scan went into and that is still there shows what is on it.
            if (!unseen(mount) && (!scan.mounts.contains(mount) || !there(mount)) &&
                !syncmounts::is_subvolume(mount_path(folder, mount)))
                unmounted << mount;
        }
        for (const QString& mount : unmounted) {
            leave_out_below(mount, disk_gone("此处挂载的磁盘不在，未同步"));
            scan.mounts.insert(mount);
        }
        if (folder_mounted) {
            scan.mounts.insert(QString());
            scan.disks.insert(QString(), disk_of(root_fd.fd));
        }

        // The mount points as this turn found them are recorded before anything goes: a later turn without the
        // record would take a disk that is not there for emptied folders. A disk the file does not hold sends
        // nothing, and without the record nothing is deleted.
        SyncMountRecord kept, on_disk;
        {
            std::lock_guard<std::mutex> hold(identities_lock_);
            kept = mounts_of(key);
            // A recorded one below a folder the scan could not enter stays: the scan did not see it go.
            for (auto it = kept.points.begin(); it != kept.points.end();)
                it = (sub.isEmpty() || store_inside(sub, it.key())) && !unseen(it.key()) ? kept.points.erase(it)
                                                                                         : std::next(it);
            // A place keeps the disk recorded there: another one there is not it.
            for (const QString& point : scan.mounts)
                kept.points.insert(point, syncmounts::kept_disk(recorded.points.value(point), scan.disks.value(point)));
            kept.above = above;
            kept.above_disk = above_disk;
            kept.afresh = false;
            unsaved = keep_mounts(key, kept, on_disk);
        }
        if (on_disk.unreadable != 0) {
            ended = record_unreadable(on_disk.unreadable);
            return false;
        }
        // A place is recorded when the file holds it with its disk.
        auto recorded_now = [&](const QString& point) {
            return on_disk.points.contains(point) && on_disk.points.value(point) == kept.points.value(point);
        };
        if (unsaved != 0) {
            if ((scan.mounts.contains(QString()) && !recorded_now(QString())) || on_disk.above != above ||
                on_disk.above_disk != above_disk) {
                ended = QStringLiteral("无法记录同步目录所在的磁盘（%1），未同步").arg(cause_of(unsaved));
                return false;
            }
            QStringList unrecorded;
            for (const QString& point : scan.mounts)
                if (!recorded_now(point) && !unmounted.contains(point))
                    unrecorded << point;
            unrecorded.sort();
            for (const QString& point : unrecorded)
                if (!unseen(point))
                    leave_out_below(point, QStringLiteral("无法记录此处挂载的磁盘（%1），未同步").arg(cause_of(unsaved)));
        }
        {
            std::lock_guard<std::mutex> hold(identities_lock_);
            bool folds = folds_case_.count(key) > 0;
            twins = set_case_twins_aside(scan, remote, case_sent_[key], folds);
            if (folds)
                folds_case_.insert(key);
        }
        const QMap<QString, LocalEntry>& local = scan.entries;
        const QStringList& unknown = scan.unknown;
        planned = scan.skipped;

        // What each file was when it was last in step; only this turn's part of the folder is looked at.
        QHash<QString, FileIdentity> known;
        {
            std::lock_guard<std::mutex> hold(identities_lock_);
            known = identities_[key];
        }
        // The comparison. An entry that turned between file and folder goes from the store before the new one
        // comes, so the delete cannot take the upload with it. A file differs by its size, by its time beyond the
        // tolerance, or by being another file than the one last found in step.
        uploads.clear();
        deltas.clear();
        deletes.clear();
        StoreRecordMap replaced;
        for (auto it = local.constBegin(); it != local.constEnd(); ++it) {
            const LocalEntry& entry = it.value();
            const QFileInfo& info = entry.info;
            auto r = remote.constFind(it.key());
            if (r == remote.constEnd()) {
                uploads.insert(it.key(), info);
            } else if (r->isFolder != entry.folder) {
                replaced.insert(it.key(), *r);
                uploads.insert(it.key(), info);
            } else if (!r->isFolder) {
                auto was = known.constFind(it.key());
                const bool swapped = was != known.constEnd() && *was != entry.identity;
                if (r->size != entry.size ||
                    comparer_.compare_ms(entry.modified_ms, r->modified.toMSecsSinceEpoch()) != 0 || swapped)
                    deltas.insert(it.key(), info);
                else
                    in_step.insert(it.key(), it.value().identity);
            }
        }
        for (auto it = remote.constBegin(); it != remote.constEnd(); ++it) {
            if (local.contains(it.key()) || replaced.contains(it.key()))
                continue;
            bool hidden = false;
            for (const QString& u : unknown)
                hidden = hidden || store_inside(u, it.key());
            if (!hidden)
                deletes.insert(it.key(), it.value());
        }
        // An entry whose answer did not come, which the store still does not hold as it is here: it may not
        // have arrived, and it goes at the next turn.
        for (const QString& path : unconfirmed)
            if (uploads.contains(path) || deltas.contains(path)) {
                in_step.remove(path);
                not_sent(path, QStringLiteral("仓库未确认收到此文件，下次同步再试"));
            }
        unconfirmed.clear();
        // Nothing the turn asked for is asked for again: it may have reached the store.
        for (const QString& path : sent) {
            uploads.remove(path);
            deltas.remove(path);
        }
        for (const QString& path : deleted) {
            deletes.remove(path);
            replaced.remove(path);
        }

        if (unsaved != 0) {
            planned.append({QStringLiteral("."), cache_unwritable(unsaved)});
            for (auto it = deletes.constBegin(); it != deletes.constEnd(); ++it)
                planned.append({shown_name(it.key()), QStringLiteral("本机的同步缓存无法写入，未从仓库删除，下次同步再试")});
            deletes.clear();
        }

        // What the store has no room for is left out, so that the rest still goes: a full store cuts a stream.
        const QStringList too_big =
            take_what_does_not_fit(free_space_bytes(free_space), local, remote, uploads, deltas);
        if (!too_big.isEmpty() && !no_room_told) {
            no_room_told = true;
            emit_sync_status(key, 2);
            retry_now_ << root;
        }
        // A file with another name elsewhere changed under that name too.
        for (const QMap<QString, QFileInfo>* sending : {&uploads, &deltas})
            for (auto it = sending->constBegin(); it != sending->constEnd(); ++it)
                widen_ = widen_ || local.value(it.key()).links > 1;
        for (const QString& path : too_big)
            planned.append({shown_name(path), no_room});

        // Before the uploads: entries that turned between file and folder, and names an upload folds onto.
        first = take_case_twins(deletes, uploads);
        for (auto it = replaced.constBegin(); it != replaced.constEnd(); ++it)
            first.insert(it.key(), it.value());
        return true;
    };
    if (!plan())
        return skip(ended);

    // A deleted folder takes its entries with it.
    auto below = [](const QString& path, const QSet<QString>& folders) {
        for (int at = path.lastIndexOf('\\'); at > 0; at = path.lastIndexOf('\\', at - 1))
            if (folders.contains(path.left(at)))
                return true;
        return false;
    };
    // A request asked for after the connection was changed goes on the new one; what follows it is planned
    // again from the new listing.
    for (bool again = true; again;) {
        again = false;
        for (auto it = first.constBegin(); it != first.constEnd() && !replan; ++it) {
            if (stop_)
                return fail("停止");
            if (below(it.key(), gone))
                continue;
            trace(QStringLiteral("###startTotalSync-要删除的:") + it.key());
            // On a new connection this entry still goes (so that each plan takes at least one step), if the
            // store still lists it.
            const int went_on = ready();
            if (went_on < 0)
                return cannot_go_on();
            if (went_on == 2 && !listed.contains(it.key()))
                continue;
            deleted.insert(it.key());
            const int removed = delete_remote_file(transfer, it.value());
            if (removed < 0)
                return fail("删除,连接断开");
            if (removed == 0)
                not_sent(it.key(), refused_delete);
            else if (it.value().isFolder)
                gone.insert(it.key());
        }
        for (auto it = uploads.constBegin(); it != uploads.constEnd() && !replan; ++it) {
            if (stop_)
                return fail("停止");
            trace(QStringLiteral("###startTotalSync-要上传的:") + it.key());
            FileIdentity identity;
            StoreSyncSkippedName why;
            sent.insert(it.key());
            what = "上传,连接断开";
            const int went = upload_file(transfer, it.value(), folder, &identity, &why, ready);
            if (went < 0)
                return cannot_go_on();
            if (went == 0)
                left_out_here(it.key(), why);
            else if (!it.value().isDir()) {
                in_step.insert(it.key(), identity);
                owed.insert(it.key());
            }
            if (went > 0 && twins.contains(it.key())) {
                std::lock_guard<std::mutex> hold(identities_lock_);
                case_sent_[key].insert(it.key());
            }
        }
        // The other deletes go out without waiting for each answer, a window at a time; an entry below a folder
        // that is also to go waits for that folder's answer and goes only if it stayed.
        StoreRecordMap pending = replan ? StoreRecordMap() : deletes;
        while (!pending.isEmpty() && !replan) {
            // On a new connection this window still goes, less what the store no longer lists.
            const int went_on = ready();
            if (went_on < 0)
                return cannot_go_on();
            for (auto it = pending.begin(); went_on == 2 && it != pending.end();)
                it = listed.contains(it.key()) ? std::next(it) : pending.erase(it);
            QSet<QString> folders;
            for (auto it = pending.constBegin(); it != pending.constEnd(); ++it)
                if (it.value().isFolder)
                    folders.insert(it.key());
            StoreRecordMap later;
            std::deque<StoreSyncFileRecord> asked;
            auto take_answer = [&] {
                StoreTextMap reply;
                if (!answer(transfer, reply))
                    return false;
                if (reply.value("result") != QLatin1String("yes"))
                    not_sent(asked.front().path, refused_delete);
                else if (asked.front().isFolder)
                    gone.insert(asked.front().path);
                asked.pop_front();
                return true;
            };
            for (auto it = pending.constBegin(); it != pending.constEnd(); ++it) {
                if (stop_)
                    return fail("停止");
                if (below(it.key(), gone))
                    continue;
                if (below(it.key(), folders)) {
                    later.insert(it.key(), it.value());
                    continue;
                }
                trace(QStringLiteral("###startTotalSync-要删除的:") + it.key());
                deleted.insert(it.key());
                if (!ask(transfer, StoreSyncRequest::Delete, StoreRecordMap{{"req_file", it.value()}}))
                    return fail("删除,连接断开");
                asked.push_back(it.value());
                asked.back().path = it.key();
                if (asked.size() >= kDeleteWindow && !take_answer())
                    return fail("删除,连接断开");
            }
            while (!asked.empty())
                if (!take_answer())
                    return fail("删除,连接断开");
            pending = later;
        }
        for (auto it = deltas.constBegin(); it != deltas.constEnd() && !replan; ++it) {
            if (stop_)
                return fail("停止");
            trace(QStringLiteral("###startTotalSync-要做差量更新的") + it.key());
            FileIdentity identity;
            const QString store_key = it.key();
            auto patched = [&, store_key](bool yes, const FileIdentity& read_as) {
                owed.remove(store_key);
                if (yes)
                    in_step.insert(store_key, read_as);
                else
                    not_sent(store_key, refused);
            };
            StoreSyncSkippedName why;
            sent.insert(it.key());
            what = "差量更新,连接断开";
            const int went = delta_update_file(transfer, it.value(), folder, remote.value(it.key()), &identity, patched,
                                               &why, ready);
            if (went < 0)
                return cannot_go_on();
            if (went == 0)
                left_out_here(it.key(), why);
            else if (went == 1)
                in_step.insert(it.key(), identity);
            else
                owed.insert(it.key());
        }
        if (replan) {
            replan = false;
            if (!plan())
                return cannot_go_on();
            again = true;
        }
    }
    // The answers still owed to this turn.
    if (!transfer.take_acks())
        return fail("差量更新,连接断开");
    keep_identities(true);
    result.skipped = keep_left_out(key, sub, planned + met);
    result.ok = true;
    // The row's line names a full store first.
    emit_sync_status(key, 4,
                     (no_room_told ? QStringLiteral("仓库空间不足，") : QString()) + skipped_names_text(result.skipped));
    return 1;
}

QList<StoreSyncSkippedName> StoreSyncClient::keep_left_out(const QString& key, const QString& sub,
                                                           const QList<StoreSyncSkippedName>& named)
{
    const QString part = local_form(sub);
    std::lock_guard<std::mutex> hold(identities_lock_);
    QList<StoreSyncSkippedName>& kept = left_out_[key];
    QList<StoreSyncSkippedName> all;
    if (!sub.isEmpty())
        for (const StoreSyncSkippedName& name : kept)
            if (name.path != part && !name.path.startsWith(part + '/'))
                all.append(name);
    all.append(named);
    kept = all;
    return all;
}

QSet<QString> StoreSyncClient::note_silent(const QString& key, const QString& folder,
                                           const SyncFolderGate::Passage& passage)
{
    QSet<QString> places;
    for (const QString& place : passage.silent_places) {
        trace(QStringLiteral("###磁盘没有响应:") + place);
        places.insert(store_relative_path(place, folder));
    }
    std::lock_guard<std::mutex> hold(identities_lock_);
    if (passage.silent_disks.isEmpty())
        silent_.erase(key);
    else
        silent_[key] = passage.silent_disks;
    return places;
}

int StoreSyncClient::getAuthPermission(StoreSyncTransfer& transfer, const QString& key, QString& free_space)
{
    if (!ask(transfer, StoreSyncRequest::Permission,
             StoreTextMap{{"req_email", QString::fromStdString(account_)}, {"req_uuid", key}}))
        return -1;
    StoreTextMap reply;
    if (!answer(transfer, reply))
        return -1;
    free_space = reply.value("free_diskspace");
    trace(QStringLiteral("###enter:getAuthPermission获得结果qmap_ret.size(): %1:%2").arg(reply.size()).arg(free_space));
    return reply.value("auth_result") == QLatin1String("yes") ? 1 : 0;
}

int StoreSyncClient::request_directory_list(StoreSyncTransfer& transfer, const QString& key, const QString& sub,
                                            StoreRecordMap& remote, bool& too_large)
{
    too_large = false;
    if (!ask(transfer, StoreSyncRequest::List,
             StoreTextMap{{"req_email", QString::fromStdString(account_)}, {"req_uuid", key}, {"req_sub_path", sub}})) {
        trace(QStringLiteral("###FAIL:发出仓库 同步大类请求SendRequest"));
        return -1;
    }
    trace(QStringLiteral("###enter:获得结果"));
    StoreSyncRequest reply(&transfer);
    if (!reply.receive(max_listing_) || !reply.decode(remote)) {
        // A listing above the bound was read past: the connection goes on with the next folder.
        too_large = reply.too_large();
        trace(QStringLiteral("###FAIL:发出仓库 同步大类请求RecvRequest"));
        return -1;
    }
    return 1;
}

namespace {

// The file's identity, size and time as the open descriptor sees them.
bool stat_open(QFile& file, struct stat& st)
{
    return file.handle() >= 0 && ::fstat(file.handle(), &st) == 0;
}

// Whether two files hold the same bytes; a read that fails says no.
bool same_content(const QString& a, const QString& b)
{
    QFile one(a), other(b);
    if (!one.open(QIODevice::ReadOnly) || !other.open(QIODevice::ReadOnly) || one.size() != other.size())
        return false;
    for (;;) {
        const QByteArray piece = one.read(1 << 16);
        if (piece != other.read(1 << 16))
            return false;
        // A failed read gives nothing too, short of the end.
        if (piece.isEmpty())
            return one.atEnd() && other.atEnd();
    }
}

QDateTime modified_of(const struct stat& st)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

} // namespace

void StoreSyncClient::recheck_after_stream(const QString& path, qint64 size, const QDateTime& modified,
                                           const FileIdentity& identity)
{
    struct stat st {};
    const bool same = ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_size == size &&
                      modified_of(st) == modified && identity_of(st) == identity;
    if (same)
        return;
    trace(QStringLiteral("###文件在发送时改变了，下次同步再发:") + path);
    note_change(QFileInfo(path).absolutePath());
}

int StoreSyncClient::upload_file(StoreSyncTransfer& transfer, const QFileInfo& info, const QString& base,
                                 FileIdentity* identity, StoreSyncSkippedName* left_out, const Ready& ready)
{
    StoreSyncFileRecord record = StoreSyncFileRecord::from_local(info, base);
    QFile file;
    FileIdentity read_as;
    BelowOpen opened;
    open_below(base, info.absoluteFilePath(), record.isFolder, false, opened);
    if (opened.fd < 0) {
        if (left_out != nullptr)
            *left_out = opened.left_out();
        return 0;
    }
    if (!record.isFolder) {
        struct stat st {};
        if (!file.open(opened.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) || !stat_open(file, st)) {
            if (left_out != nullptr)
                *left_out = {QDir(base).relativeFilePath(info.absoluteFilePath()), unreadable_file(EIO)};
            return 0;
        }
        // What is announced is what the open file holds now; the stream sends exactly that many bytes.
        record.size = st.st_size;
        record.modified = modified_of(st);
        read_as = identity_of(st);
    }
    if (ready && ready() < 0)
        return -1;
    if (!ask(transfer, StoreSyncRequest::Upload, StoreRecordMap{{"req_file_upload", record}}))
        return -1;
    StoreTextMap reply;
    if (!answer(transfer, reply))
        return -1;
    if (reply.value("upload_result") != QLatin1String("yes"))
        return 0;
    if (record.isFolder)
        return 1;
    // The store's acknowledgment is read with its next answer, so the next request need not wait for it.
    StoreSyncRequest stream(&transfer);
    if (!stream.send_file(file, record.size, true))
        return -1;
    recheck_after_stream(info.absoluteFilePath(), record.size, record.modified, read_as);
    if (identity != nullptr)
        *identity = read_as;
    return 1;
}

int StoreSyncClient::delete_remote_file(StoreSyncTransfer& transfer, const StoreSyncFileRecord& record)
{
    if (!ask(transfer, StoreSyncRequest::Delete, StoreRecordMap{{"req_file", record}}))
        return -1;
    StoreTextMap reply;
    if (!answer(transfer, reply))
        return -1;
    return reply.value("result") == QLatin1String("yes") ? 1 : 0;
}

int StoreSyncClient::delta_update_file(StoreSyncTransfer& transfer, const QFileInfo& info, const QString& base,
                                      const StoreSyncFileRecord& remote, FileIdentity* identity,
                                      std::function<void(bool, const FileIdentity&)> patched,
                                      StoreSyncSkippedName* left_out, const Ready& ready)
{
    const QString path = info.absoluteFilePath();
    const QString shown = QDir(base).relativeFilePath(path);
    auto leave_out = [left_out, &shown](const QString& why) {
        if (left_out != nullptr)
            *left_out = {shown, why};
        return 0;
    };
    // The local file is opened before the store is asked for its signature: what cannot be read here is
    // named as such, and the delta is made from what was opened.
    BelowOpen opened;
    open_below(base, path, false, false, opened);
    struct stat before {};
    if (opened.fd < 0) {
        if (left_out != nullptr)
            *left_out = opened.left_out();
        return 0;
    }
    if (::fstat(opened.fd, &before) != 0)
        return leave_out(unreadable_file(errno));
    // A signature is asked for only when it is smaller than the file and within the bound: else the file goes
    // whole, which costs less. An emptied file has no delta either.
    const qint64 allowed = syncfiles::max_signature_size(remote.size);
    if (before.st_size == 0 || allowed >= before.st_size || allowed > max_signature_)
        return upload_file(transfer, QFileInfo(path), base, identity, left_out, ready);
    StoreSyncFileRecord record = StoreSyncFileRecord::from_local(info, base);
    record.size = before.st_size;
    record.modified = modified_of(before);
    if (ready && ready() < 0)
        return -1;

    const QString folder = cache_folder_.isEmpty() ? sync_cache_folder() : cache_folder_;
    // The store's signature of its copy, into a new cache file: 1 there, 0 none (why says why), 2 more than the
    // copy can need (read past, nothing kept), -1 the connection broke.
    QString why;
    auto take_signature = [&](QString& signature) -> int {
        if (!ask(transfer, StoreSyncRequest::DeltaRequest, StoreRecordMap{{"req_file", record}}))
            return -1;
        StoreRecordMap chunk_reply;
        if (!answer(transfer, chunk_reply))
            return -1;
        const StoreSyncFileRecord chunk = chunk_reply.value("req_chunk");
        if (chunk.size <= 0) {
            why = QString::fromUtf8(kNoSignature);
            return 0;
        }
        if (chunk.size > allowed) {
            // Past what the whole file costs, the connection is given up instead.
            if (chunk.size > std::max<qint64>(before.st_size, max_signature_))
                return -1;
            StoreSyncRequest stream(&transfer);
            return stream.skip_file(chunk.size) ? 2 : -1;
        }
        sync_cache_file_name(1, signature, folder, QDateTime::currentDateTime());
        StoreSyncRequest stream(&transfer);
        if (!stream.receive_signature(signature, chunk.size, remote.size) || QFileInfo(signature).size() == 0) {
            QFile::remove(signature);
            if (transfer.handle() == nullptr)
                return -1;
            // A cache that took no file or not all of it; else what came was no signature of that copy.
            why = stream.write_error() != 0 ? cache_unwritable(stream.write_error()) : QString::fromUtf8(kBadSignature);
            return 0;
        }
        return 1;
    };
    QString signature, delta;
    const int took = take_signature(signature);
    if (took < 0)
        return -1;
    if (took == 0)
        return leave_out(why);
    if (took == 2) {
        // More than the store's copy can need: the file goes whole.
        trace(QStringLiteral("###签名超过上限，整个文件上传:") + path);
        return upload_file(transfer, QFileInfo(path), base, identity, left_out, ready);
    }
    sync_cache_file_name(2, delta, folder, QDateTime::currentDateTime());
    auto drop = [&] {
        QFile::remove(signature);
        QFile::remove(delta);
    };
    // A build that left the connection to be changed goes only against the signature it was built from: the
    // store's copy may have changed meanwhile. Built twice at most in a turn.
    for (int builds = 1;; ++builds) {
        syncfiles::DeltaFailure failure;
        ::lseek(opened.fd, 0, SEEK_SET);
        const int built = syncfiles::make_delta(opened.fd, QFile::encodeName(signature).toStdString(),
                                                QFile::encodeName(delta).toStdString(), 2, &failure, &stop_);
        if (built < 0 || QFileInfo(delta).size() == 0) {
            drop();
            // A stop does not wait for a large file's delta.
            if (failure.side == syncfiles::DeltaFailure::Stopped)
                return -1;
            if (failure.side == syncfiles::DeltaFailure::NewFile)
                return leave_out(unreadable_file(failure.error));
            if (failure.side == syncfiles::DeltaFailure::Signature)
                return leave_out(QString::fromUtf8(kBadSignature));
            return leave_out(cache_unwritable(failure.error != 0 ? failure.error : EIO));
        }
        const int went_on = ready ? ready() : 1;
        if (went_on < 0) {
            drop();
            return -1;
        }
        if (went_on == 1)
            break;
        QString again;
        const int took_again = take_signature(again);
        if (took_again < 0) {
            drop();
            return -1;
        }
        const bool same = took_again == 1 && same_content(signature, again);
        QFile::remove(signature);
        signature = again;
        if (same)
            break;
        if (took_again != 1 || builds == 2) {
            drop();
            return leave_out(took_again == 0 ? why : QStringLiteral("仓库中的此文件在计算差量时改变了，下次同步再试"));
        }
    }
    QFile::remove(signature);
    StoreSyncFileRecord delta_record = StoreSyncFileRecord::from_local(QFileInfo(delta), folder);
    delta_record.path = record.path;
    delta_record.modified = record.modified;
    StoreTextMap reply;
    if (!ask(transfer, StoreSyncRequest::DeltaUpload, StoreRecordMap{{"req_file", delta_record}}) ||
        !answer(transfer, reply)) {
        QFile::remove(delta);
        return -1;
    }
    if (reply.value("result") != QLatin1String("yes")) {
        QFile::remove(delta);
        return 0;
    }
    // The store's acknowledgment and its answer are read before the next answer, so the next file's request
    // goes out while the store patches this one.
    const bool later = static_cast<bool>(patched);
    {
        StoreSyncRequest stream(&transfer);
        const bool streamed = stream.send_file(delta, delta_record.size, later);
        QFile::remove(delta);
        if (!streamed)
            return -1;
    }
    const FileIdentity read_as = identity_of(before);
    auto settle = [this, path, record, read_as](StoreSyncTransfer& t, bool& yes) {
        StoreTextMap answered;
        if (!answer(t, answered))
            return false;
        yes = answered.value("result") == QLatin1String("yes");
        if (yes)
            recheck_after_stream(path, record.size, record.modified, read_as);
        return true;
    };
    if (later) {
        transfer.expect_later([&transfer, settle, patched, read_as] {
            bool yes = false;
            if (!settle(transfer, yes))
                return false;
            patched(yes, read_as);
            return true;
        });
        return 2;
    }
    bool yes = false;
    if (!settle(transfer, yes))
        return -1;
    if (!yes)
        return 0;
    if (identity != nullptr)
        *identity = read_as;
    return 1;
}

int StoreSyncClient::send_over(StoreSyncTransfer& transfer)
{
    // The acknowledgment of the last stream has no later answer to come with: it is read here. A store still
    // sending it when the connection closes fails that send and drops the connection with the end unread.
    if (!transfer.take_acks() ||
        !ask(transfer, StoreSyncRequest::EndOfRun, StoreTextMap{{"req_file", "over"}}))
        return -1;
    // Everything the store keeps has been answered or acknowledged by now. The connection closes next, and a
    // close keeps unacknowledged bytes only for its short linger; the store closes its end once it has read
    // "over", which ends the wait too. A stop does not wait.
    if (!stop_)
        transfer.flush(kEndOfRunWaitMs);
    return 1;
}
