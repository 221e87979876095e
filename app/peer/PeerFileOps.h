#pragma once
// What a friend's requests do to the local disk once ShareAccess has let them through: make a folder,
// rename an entry, delete an entry or a whole tree, search a tree by name. Paths are local (QString); the
// callers checked that they lie inside a share. No widgets: these run on peer connection threads.

#include "core/records/DK_Files.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <list>

namespace PeerFileOps {

// Result codes peers expect from the folder operations.
constexpr int kDone = 1;
constexpr int kExists = 2;
constexpr int kFailed = 3;

// One new folder (the parent must exist): kExists when anything has that name, even a dangling link.
int make_folder(const QString& path);
// Renames within the file system without ever replacing an entry that has the new name.
int rename_entry(const QString& from, const QString& to);
// Removes a file, a link (never what it points at) or a folder with everything below it, hidden entries
// included; links inside the tree are removed, not followed.
int delete_entry(const QString& path);

struct SearchLimits {
    int seconds = 20;                  // stop once more than this many whole seconds have passed
    std::size_t max_results = 5000;    // each result costs the peer a block
    std::size_t max_pending = 200000;  // entries waiting to be looked at
};
using SecondsClock = std::function<std::int64_t()>;
// Seconds of a monotonic clock.
std::int64_t steady_seconds();

// Entries below folder whose name holds keyword (any letter case; empty matches all), level by level, folders
// included. Linked folders are not entered, so the search stays in the tree it started in.
std::list<DK_Files> search(const QString& folder, const QString& keyword, const SearchLimits& limits,
                           const SecondsClock& clock);

// The last-modified time in seconds since 1970 (UTC), cut to 32 bits; 4294967295 when the file is missing.
std::uint32_t modified_time(const QString& path);

} // namespace PeerFileOps
