/*
 * Turns the kernel's mounts table into a sorted list of folders, once, when a DriveLister is
 * built. Each line is split into fields, unescaped and put through a chain of filters: file system
 * type, device name, mount point, removable flag and finally whether the path is a folder. The two
 * checks that ask the system are passed in as functions, so the table logic also runs on made-up
 * tables.
 */
#include "core/identity/DriveLister.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// File systems that live on a local disk. Network, memory, optical and pseudo file systems are left out.
const std::set<std::string>& disk_file_systems()
{
    static const std::set<std::string> kinds = {"ext2", "ext3",  "ext4",    "xfs",     "btrfs",  "f2fs",
                                                "jfs",  "vfat",  "exfat",   "ntfs",    "ntfs3",  "fuseblk",
                                                "zfs",  "nilfs2", "hfsplus", "reiserfs", "bcachefs"};
    return kinds;
}

constexpr std::size_t kMaxMountsBytes = 4u << 20;

std::string read_text(const std::string& path, std::size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::string text;
    char buffer[65536];
    // Reads until the stream ends rather than by file size, because files under /proc report a
    // size of 0. The last block may overshoot the limit, hence the cut afterwards.
    while (in && text.size() < limit) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

bool is_directory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

DriveLister::DriveLister()
    : roots_(fixed_drive_roots(read_text("/proc/self/mounts", kMaxMountsBytes), &DriveLister::device_is_removable,
                               &is_directory))
{
}

std::string DriveLister::unescape_mount_field(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs three digits after the backslash, the first at most 3 so that the value fits a
        // byte. "\040" gives 0*64 + 4*8 + 0 = 32, a blank; anything else is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> DriveLister::fixed_drive_roots(const std::string& mounts, const DevicePredicate& removable,
                                                        const PathPredicate& is_dir)
{
    // The set sorts the roots and drops a mount point that the table lists twice.
    std::set<std::string> roots;
    std::istringstream lines(mounts);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mount_point, type;
        if (!(fields >> device >> mount_point >> type))
            continue;
        if (disk_file_systems().count(type) == 0)
            continue;
        // Unescape only after the split: a blank inside a mount point is still "\040" while the
        // fields are read, so it cannot break them apart.
        device = unescape_mount_field(device);
        mount_point = unescape_mount_field(mount_point);
        // zfs names a pool, not a device; every other disk file system sits on a block device.
        if (type != "zfs" && device.compare(0, 5, "/dev/") != 0)
            continue;
        if (device.compare(0, 9, "/dev/loop") == 0)
            continue;
        if (mount_point.empty() || mount_point[0] != '/')
            continue;
        if (type != "zfs" && removable(device))
            continue;
        if (!is_dir(mount_point))
            continue;
        roots.insert(mount_point);
    }
    return std::vector<std::string>(roots.begin(), roots.end());
}

bool DriveLister::device_is_removable(const std::string& device)
{
    // /dev/sdb1 -> /sys/class/block/sdb1; a partition's "removable" lives on its disk (the parent folder).
    struct stat st;
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    std::ostringstream sys;
    // The device number leads to the sysfs folder whatever the device node is called: /dev/sdb1
    // with numbers 8 and 17 gives /sys/dev/block/8:17. A whole disk answers from the first
    // candidate, a partition from the second.
    sys << "/sys/dev/block/" << major(st.st_rdev) << ':' << minor(st.st_rdev);
    for (const std::string& candidate : {sys.str() + "/removable", sys.str() + "/../removable"}) {
        const std::string value = read_text(candidate, 16);
        if (!value.empty())
            return value[0] == '1';
    }
    // With no flag to read, the device counts as fixed and stays in the list.
    return false;
}
