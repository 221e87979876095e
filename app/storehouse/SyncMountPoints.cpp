#include "storehouse/SyncMountPoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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
    // As lstat looks: no link followed, no automount set off.
    flags |= AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
    if (::statx(dir_fd, path, flags, STATX_TYPE | STATX_MNT_ID, &sx) != 0) {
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

bool crosses_mount(int dir_fd, const char* name)
{
    Where entry, here;
    return where_of(dir_fd, name, 0, entry) && entry.folder && where_of(dir_fd, "", AT_EMPTY_PATH, here) &&
           other_mount(entry, here);
}

QString mount_above(const QString& folder, const std::function<bool(const QString&)>& mount_point)
{
    QString path = QFileInfo(QFileInfo(QDir::cleanPath(folder)).path()).canonicalFilePath();
    while (!path.isEmpty() && path != QLatin1String("/")) {
        if (mount_point(path))
            return path;
        path = QFileInfo(path).path();
    }
    return QString();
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
        table.entries.push_back({QString::fromLatin1(fields[0]), unescaped(fields[4]), QString::fromLatin1(fields[dash + 1])});
    }
    return table;
}

bool MountTable::stacked(const QString& path) const
{
    int disks = 0;
    for (const Entry& e : entries)
        disks += e.point == path && e.type != QLatin1String("autofs") ? 1 : 0;
    return disks > 1;
}

QStringList MountTable::around(const QString& folder) const
{
    QStringList lines;
    for (const Entry& e : entries)
        if (at_or_inside(folder, e.point) || at_or_inside(e.point, folder))
            lines << e.id + ' ' + e.point;
    lines.sort();
    return lines;
}

} // namespace syncmounts
