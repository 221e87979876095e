#include "storehouse/SyncMountPoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace syncmounts {

namespace {

struct Where {
    bool folder = false;
    bool has_id = false;
    quint64 mount = 0;
    dev_t device = 0;
};

bool where_of(int dir_fd, const char* path, int flags, Where& out)
{
    struct statx sx {};
    // As lstat looks: no link followed, no automount set off. From what the kernel holds (the kind, the mount and
    // the device do not change), so that a disk that does not answer is never asked.
    flags |= AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    if (::statx(dir_fd, path, flags | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MNT_ID, &sx) != 0) {
        // A kernel without statx: the device alone.
        struct stat st {};
        if (::fstatat(dir_fd, path, &st, flags) != 0)
            return false;
        out.folder = S_ISDIR(st.st_mode);
        out.device = st.st_dev;
        return true;
    }
    out.folder = S_ISDIR(sx.stx_mode);
    out.has_id = (sx.stx_mask & STATX_MNT_ID) != 0;
    out.mount = sx.stx_mnt_id;
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    return true;
}

bool other_mount(const Where& a, const Where& b)
{
    return a.has_id && b.has_id ? a.mount != b.mount : a.device != b.device;
}

} // namespace

bool is_mount_point(const QString& folder)
{
    Where here, parent;
    return where_of(AT_FDCWD, QFile::encodeName(folder).constData(), 0, here) && here.folder &&
           where_of(AT_FDCWD, QFile::encodeName(folder + "/..").constData(), 0, parent) && other_mount(here, parent);
}

MountOf mount_of(int fd)
{
    Where here;
    MountOf out;
    if (!where_of(fd, "", AT_EMPTY_PATH, here))
        return out;
    out.known = true;
    out.has_id = here.has_id;
    out.id = here.mount;
    out.device = here.device;
    return out;
}

bool crosses_into(const MountOf& parent, int child_fd)
{
    const MountOf child = mount_of(child_fd);
    if (!parent.known || !child.known)
        return false;
    return parent.has_id && child.has_id ? parent.id != child.id : parent.device != child.device;
}

QString mount_above(const QString& folder, const std::function<bool(const QString&)>& mount_point)
{
    QString path = QFileInfo(QFileInfo(QDir::cleanPath(folder)).path()).canonicalFilePath();
    if (path.isEmpty())
        return path;
    while (path != QLatin1String("/")) {
        if (mount_point(path))
            return path;
        path = QFileInfo(path).path();
    }
    return path;
}

bool mount_id_of(int fd, quint64& id)
{
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 ||
        (sx.stx_mask & STATX_MNT_ID) == 0)
        return false;
    id = sx.stx_mnt_id;
    return true;
}

bool is_mount_root(int fd)
{
    const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    Where here, up;
    const bool other = where_of(fd, "", AT_EMPTY_PATH, here) && where_of(parent, "", AT_EMPTY_PATH, up) &&
                       other_mount(here, up);
    ::close(parent);
    return other;
}

bool is_subvolume(const QString& folder)
{
    Where here, parent;
    return where_of(AT_FDCWD, QFile::encodeName(folder).constData(), 0, here) && here.folder && here.has_id &&
           where_of(AT_FDCWD, QFile::encodeName(folder + "/..").constData(), 0, parent) && parent.has_id &&
           here.mount == parent.mount && here.device != parent.device;
}

namespace {

// Ten thousand mounts take about a megabyte.
constexpr qint64 kMaxMountTable = 16ll * 1024 * 1024;

// The kernel writes a space, tab, newline or backslash in a path as three octal digits after a backslash.
QString unescaped(const QByteArray& field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

bool at_or_inside(const QString& folder, const QString& path)
{
    return path == folder || path.startsWith(folder == QLatin1String("/") ? folder : folder + '/');
}

} // namespace

MountTable MountTable::read()
{
    MountTable table;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    // A file of the kernel's: its size is not known before it is read.
    QByteArray text;
    while (text.size() < kMaxMountTable) {
        const QByteArray part = file.read(65536);
        if (part.isEmpty())
            break;
        text += part;
    }
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root point options [optional fields] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const int dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 6 || dash + 1 >= fields.size())
            continue;
        Entry e;
        bool id_ok = false, parent_ok = false, major_ok = false, minor_ok = false;
        e.id = fields[0].toULongLong(&id_ok);
        e.parent = fields[1].toULongLong(&parent_ok);
        const int colon = fields[2].indexOf(':');
        const uint major_no = fields[2].left(colon).toUInt(&major_ok);
        const uint minor_no = fields[2].mid(colon + 1).toUInt(&minor_ok);
        if (!id_ok || !parent_ok || colon < 0 || !major_ok || !minor_ok)
            continue;
        e.device = makedev(major_no, minor_no);
        e.root = unescaped(fields[3]);
        e.point = unescaped(fields[4]);
        e.type = QString::fromLatin1(fields[dash + 1]);
        e.source = dash + 2 < fields.size() ? unescaped(fields[dash + 2]) : QString();
        table.entries.push_back(e);
    }
    return table;
}

const MountTable::Entry* MountTable::find(quint64 id) const
{
    for (const Entry& e : entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

const MountTable::Entry* MountTable::holding(const QString& path) const
{
    const Entry* holding = nullptr;
    for (const Entry& e : entries)
        if (at_or_inside(e.point, path) && (holding == nullptr || e.point.size() >= holding->point.size()))
            holding = &e;
    return holding;
}

bool MountTable::stacked(const QString& path) const
{
    for (const Entry& e : entries) {
        if (e.point != path || e.type == QLatin1String("autofs"))
            continue;
        const Entry* below = find(e.parent);
        if (below != nullptr && below != &e && below->point == path && below->type != QLatin1String("autofs"))
            return true;
    }
    return false;
}

QStringList MountTable::around(const QString& folder) const
{
    QStringList lines;
    for (const Entry& e : entries)
        if (at_or_inside(folder, e.point) || at_or_inside(e.point, folder))
            lines << QString::number(e.id) + ' ' + e.point;
    lines.sort();
    return lines;
}

namespace {

// The UUID in the file system's superblock, where the device can be read.
QString probed_uuid(const QByteArray& device)
{
    blkid_probe probe = blkid_new_probe_from_filename(device.constData());
    if (probe == nullptr)
        return QString();
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    const char* value = nullptr;
    QString uuid;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 &&
        value != nullptr)
        uuid = QString::fromLatin1(value).left(128);
    blkid_free_probe(probe);
    return uuid;
}

// The UUID the system's device database links to the device, where the user cannot read it.
QString linked_uuid(dev_t device)
{
    DIR* dir = ::opendir("/dev/disk/by-uuid");
    if (dir == nullptr)
        return QString();
    QString uuid;
    while (dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (entry->d_name[0] == '.' || ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || !S_ISBLK(st.st_mode) ||
            st.st_rdev != device)
            continue;
        uuid = QString::fromLatin1(entry->d_name).left(128);
        break;
    }
    ::closedir(dir);
    return uuid;
}

// The block device a mount reads: the one its table entry names (a btrfs mount shows a device number of no
// device), else the one of its device number.
bool block_device_of(const MountTable::Entry& entry, QByteArray& name, dev_t& device)
{
    struct stat st {};
    const QByteArray source = QFile::encodeName(entry.source);
    if (source.startsWith("/dev/") && ::stat(source.constData(), &st) == 0 && S_ISBLK(st.st_mode) &&
        (st.st_rdev == entry.device || major(entry.device) == 0)) {
        name = source;
        device = st.st_rdev;
        return true;
    }
    if (major(entry.device) == 0)
        return false;
    char* found = blkid_devno_to_devname(entry.device);
    if (found == nullptr)
        return false;
    name = found;
    std::free(found);
    device = entry.device;
    return true;
}

// What a file system tells any user who can open its root about its UUID. The kernel's headers of the systems
// built on lack the later ones: their layouts are the kernel's own.
struct XfsGeometryV1 {
    std::uint32_t blocksize, rtextsize, agblocks, agcount, logblocks, sectsize, inodesize, imaxpct;
    std::uint64_t datablocks, rtblocks, rtextents;
    std::int64_t logstart;
    unsigned char uuid[16];
    std::uint32_t sunit, swidth;
    std::int32_t version;
    std::uint32_t flags, logsectsize, rtsectsize, dirblocksize;
};
static_assert(sizeof(XfsGeometryV1) == 112, "the kernel's xfs_fsop_geom_v1");
constexpr unsigned long kXfsGeometryV1 = _IOR('X', 100, XfsGeometryV1);
// ext2/3/4 (Linux 6.0 and later): a header of two words, then as many bytes as the first asks for.
struct ExtUuid {
    std::uint32_t length;
    std::uint32_t flags;
    unsigned char uuid[16];
};
constexpr unsigned long kExtGetUuid = _IOC(_IOC_READ, 'f', 44, 2 * sizeof(std::uint32_t));
// Any file system that keeps one for the kernel (Linux 6.5 and later).
struct FsUuid {
    unsigned char length;
    unsigned char uuid[16];
};
static_assert(sizeof(FsUuid) == 17, "the kernel's fsuuid2");
constexpr unsigned long kFsGetUuid = _IOR(0x15, 0, FsUuid);
// btrfs answers neither of those; its own call gives the UUID libblkid reads from its superblock, whichever
// device of it and whichever subvolume the descriptor is on.
static_assert(sizeof(btrfs_ioctl_fs_info_args) == 1024, "the kernel's btrfs_ioctl_fs_info_args");
static_assert(sizeof(btrfs_ioctl_fs_info_args::fsid) == 16, "btrfs's fsid");

// Sixteen bytes as libblkid writes a UUID; empty when they are all zero (none was given).
QString uuid_text(const unsigned char* bytes)
{
    if (std::all_of(bytes, bytes + 16, [](unsigned char b) { return b == 0; }))
        return QString();
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(bytes), 16).toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
                               hex.mid(20, 12));
}

int ioctl_again(int fd, unsigned long request, void* argument)
{
    int result;
    do
        result = ::ioctl(fd, request, argument);
    while (result != 0 && errno == EINTR);
    return result;
}

// The UUID the file system mounted with its root open as fd gives; empty where it gives none (an older kernel
// answers ENOTTY or EINVAL).
QString asked_uuid(const QString& type, int fd)
{
    if (fd < 0)
        return QString();
    // A descriptor that can be asked: the one given may be a path alone.
    const int root = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (root < 0)
        return QString();
    QString uuid;
    if (type == QLatin1String("vfat") || type == QLatin1String("msdos")) {
        // The volume serial, as libblkid shows it: "XXXX-XXXX".
        std::uint32_t serial = 0;
        if (ioctl_again(root, FAT_IOCTL_GET_VOLUME_ID, &serial) == 0 && serial != 0)
            uuid = QStringLiteral("%1-%2").arg(serial >> 16, 4, 16, QChar('0')).arg(serial & 0xFFFF, 4, 16, QChar('0')).toUpper();
    } else if (type == QLatin1String("xfs")) {
        XfsGeometryV1 geometry {};
        if (ioctl_again(root, kXfsGeometryV1, &geometry) == 0)
            uuid = uuid_text(geometry.uuid);
    } else if (type == QLatin1String("btrfs")) {
        btrfs_ioctl_fs_info_args info {};
        if (ioctl_again(root, BTRFS_IOC_FS_INFO, &info) == 0)
            uuid = uuid_text(info.fsid);
    } else if (type == QLatin1String("ext4") || type == QLatin1String("ext3") || type == QLatin1String("ext2")) {
        ExtUuid asked {};
        asked.length = sizeof(asked.uuid);
        if (ioctl_again(root, kExtGetUuid, &asked) == 0 && asked.length == sizeof(asked.uuid))
            uuid = uuid_text(asked.uuid);
    }
    // vfat's is no UUID of sixteen bytes: asked only by its own name.
    if (uuid.isEmpty() && type != QLatin1String("vfat") && type != QLatin1String("msdos")) {
        FsUuid asked {};
        if (ioctl_again(root, kFsGetUuid, &asked) == 0 && asked.length == sizeof(asked.uuid))
            uuid = uuid_text(asked.uuid);
    }
    ::close(root);
    return uuid;
}

// File systems whose statfs id comes from their UUID; on others it comes from the device number.
constexpr long kExtMagic = 0xEF53;
constexpr long kBtrfsMagic = 0x9123683E;

QString field(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("/"));
}

bool weak_id(const QString& id)
{
    return id.startsWith(QLatin1String("fsid:")) || id.startsWith(QLatin1String("fs:"));
}

} // namespace

DiskIdentity identity_of(const MountTable::Entry& entry, int fd)
{
    DiskIdentity identity;
    identity.root = entry.root;
    struct statfs sf {};
    if (fd >= 0 && ::fstatfs(fd, &sf) == 0 && (sf.f_type == kExtMagic || sf.f_type == kBtrfsMagic)) {
        int words[2];
        static_assert(sizeof(words) == sizeof(sf.f_fsid), "fsid is two words");
        std::memcpy(words, &sf.f_fsid, sizeof(words));
        identity.weaker << QStringLiteral("fsid:%1:%2:%3").arg(field(entry.type)).arg(static_cast<uint>(words[0]), 8, 16, QChar('0'))
                               .arg(static_cast<uint>(words[1]), 8, 16, QChar('0'));
    }
    // No lasting identity: the same kind of file system from the same source.
    identity.weaker << QStringLiteral("fs:") + field(entry.type) + ':' + field(entry.source);

    QString uuid;
    QByteArray name;
    dev_t device = 0;
    if (block_device_of(entry, name, device)) {
        uuid = probed_uuid(name);
        if (uuid.isEmpty())
            uuid = linked_uuid(device);
    }
    // Without the device and the device database: the file system itself, where it is one on a disk. A FUSE
    // file system is not asked: it answers from a program, which may never answer.
    if (uuid.isEmpty() && (major(entry.device) != 0 || entry.source.startsWith(QLatin1String("/dev/"))) &&
        !entry.type.startsWith(QLatin1String("fuse")))
        uuid = asked_uuid(entry.type, fd);
    if (!uuid.isEmpty()) {
        identity.id = QStringLiteral("uuid:") + field(entry.type) + ':' + field(uuid.left(128));
        return identity;
    }
    identity.id = identity.weaker.takeFirst();
    return identity;
}

bool same_disk(const DiskIdentity& recorded, const DiskIdentity& now)
{
    return recorded == now || (recorded.root == now.root && weak_id(recorded.id) && now.weaker.contains(recorded.id));
}

DiskIdentity kept_disk(const DiskIdentity& recorded, const DiskIdentity& now)
{
    return !recorded.known() || (now.known() && same_disk(recorded, now)) ? now : recorded;
}

bool weakly_known(const DiskIdentity& recorded)
{
    return weak_id(recorded.id);
}

DiskIdentity identity_of(const MountTable& table, int fd)
{
    quint64 id = 0;
    if (!mount_id_of(fd, id))
        return DiskIdentity();
    const MountTable::Entry* entry = table.find(id);
    if (entry == nullptr) {
        // Mounted since the table was read.
        const MountTable now = MountTable::read();
        entry = now.find(id);
        return entry != nullptr ? identity_of(*entry, fd) : DiskIdentity();
    }
    return identity_of(*entry, fd);
}

} // namespace syncmounts
