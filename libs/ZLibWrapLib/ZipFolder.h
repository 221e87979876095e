#pragma once
// Packing a folder into a zip archive and unpacking an archive into a folder. Archives come from friends
// (print jobs) and from the update server, so unpacking trusts nothing in them: every entry is checked
// before anything is written, and the data written is bounded as it is inflated.

#include <cstdint>
#include <string>

namespace zipwrap {

enum class ZipError {
    None,
    BadArgument,    // empty or unusable path
    OpenFailed,     // archive missing, unreadable or not a zip
    UnsafeName,     // absolute entry, ".." component, or a name that is not text
    LinkEntry,      // symbolic link, device, pipe or reparse point
    Encrypted,
    TooManyEntries,
    TooLarge,       // more data than the bound, declared or found while inflating
    NoSpace,        // the target's file system lacks room for the declared data
    Conflict,       // an entry collides with something on disk (a file where a folder is needed, a link)
    ReadFailed,     // corrupt data (checksum, inflate error)
    WriteFailed,
};

struct ZipResult {
    ZipError error = ZipError::None;
    std::string message;

    bool ok() const { return error == ZipError::None; }
};

struct ExtractLimits {
    // Bytes of file data one archive may unpack to in all.
    std::uint64_t max_total_bytes = std::uint64_t(512) << 20;
    std::uint64_t max_entries = 100000;
    // Room left free on the target's file system after the declared data.
    std::uint64_t free_space_reserve = std::uint64_t(64) << 20;
};

// Paths are UTF-8 file-system paths. utf8_names false writes the entry names in the 8-bit code page without
// the UTF-8 mark. Links and special files inside the folder are left out; the archive itself is skipped.
ZipResult compress_folder(const std::string& folder, const std::string& archive, bool utf8_names);

// Creates the folder (and its parents) when missing. Names without the UTF-8 mark are read in the 8-bit code
// page. Files are written under temporary names and put in place only when every entry has unpacked; on
// failure the temporaries and the folders this call created are removed again.
ZipResult extract_archive(const std::string& archive, const std::string& folder,
                          const ExtractLimits& limits = ExtractLimits());

} // namespace zipwrap
