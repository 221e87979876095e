#pragma once
// Whether a folder is a mount point: its mount differs from its parent's. A bind mount of the same file system
// shares its parent's device, so mounts are told apart by their mount id; the device is compared where the
// kernel gives no mount id.

#include <QString>

#include <functional>

namespace syncmounts {

// The folder (a link is not followed) is a folder with a mount of its own.
bool is_mount_point(const QString& folder);
// The folder named name in the folder open as dir_fd is a mount point.
bool crosses_mount(int dir_fd, const char* name);
// The nearest mount point above folder (its real path), empty when only "/" is.
// mount_point tells whether a folder is one.
QString mount_above(const QString& folder, const std::function<bool(const QString&)>& mount_point);

} // namespace syncmounts
