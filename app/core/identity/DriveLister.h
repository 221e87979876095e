#pragma once
// The machine's fixed disks for the local file browser's home view. Linux has no drive letters: a fixed
// drive is the mount point of a local disk file system on a non-removable block device, listed in
// alphabetical order ("/" first).

#include <functional>
#include <string>
#include <vector>

class DriveLister {
public:
    // Lists the fixed drives of this machine from /proc/self/mounts.
    DriveLister();

    const std::vector<std::string>& roots() const { return roots_; }

    using DevicePredicate = std::function<bool(const std::string& device)>;
    using PathPredicate = std::function<bool(const std::string& path)>;
    // The fixed-drive roots named by a mounts table (the /proc/self/mounts format). removable tells a
    // removable device (USB stick, card, optical); is_directory rejects bind-mounted single files.
    static std::vector<std::string> fixed_drive_roots(const std::string& mounts, const DevicePredicate& removable,
                                                      const PathPredicate& is_directory);

    // "\040" and the other octal escapes of the mounts table.
    static std::string unescape_mount_field(const std::string& field);

    // Whether the kernel marks the block device (or the disk a partition belongs to) as removable.
    static bool device_is_removable(const std::string& device);

private:
    std::vector<std::string> roots_;
};
