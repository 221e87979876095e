#pragma once
// The words a sync folder's row shows for what a turn left out, skipped or could not do.

#include "storehouse/StoreSyncFolderResult.h"

#include <QList>
#include <QString>

namespace synctext {

// Why an entry could not be read, in the user's words.
QString cause_of(int error);

// A disk that gave no answer within the bound of a look: left out of the turn as a missing one is.
inline constexpr const char* kRootSilent = "同步目录所在的磁盘没有响应，未同步";
inline constexpr const char* kDiskSilent = "此处挂载的磁盘没有响应，未同步";
// Entries left out here, each under its own cause: the local entry, the store, or this machine's disk.
inline constexpr const char* kLinkLeftOut = "是链接，未同步";
inline constexpr const char* kSpecialLeftOut = "不是普通文件，未同步";
QString unreadable_folder(int error);
QString unreadable_file(int error);
inline constexpr const char* kNoSignature = "仓库未提供此文件的签名，下次同步再试";
inline constexpr const char* kBadSignature = "仓库发来的签名无效，下次同步再试";
QString record_unreadable(int error);
QString cache_unwritable(int error);
// A recorded disk that is not there may be gone for good: the row says how to let its copy in the store go.
QString disk_gone(const char* why);
inline constexpr const char* kFolderCovered = "同步目录上挂载了另一个磁盘，遮住了原来的文件，未同步";
inline constexpr const char* kDiskCovered = "此处挂载了另一个磁盘，遮住了原来的文件，未同步";
// Another disk at a recorded place (a stick swapped for one mounted at the same place).
inline constexpr const char* kFolderOtherDisk = "同步目录所在处挂载的不是原来的磁盘，未同步";
inline constexpr const char* kSubOtherDisk = "同步子目录所在处挂载的不是原来的磁盘，未同步";
inline constexpr const char* kOtherDisk = "此处挂载的不是原来的磁盘，未同步";
// No record at all (a lost cache, or the first run after an upgrade from a version without one).
QString not_yet_known();

// What a turn that left names out shows: how many, then a line per name with its reason (the first 20), then
// the rest counted by folder, so that each can be found: by the folder that holds it, or by one above it when
// that gives too many lines.
QString skipped_names_text(const QList<StoreSyncSkippedName>& skipped);

} // namespace synctext
