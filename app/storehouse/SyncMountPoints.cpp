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

} // namespace syncmounts
