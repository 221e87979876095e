#pragma once
// Record archives as whole files. Writing builds the archive in memory and replaces the file atomically, with
// the line break a closed archive ends with; reading hands the bytes to a bounded ArchiveIn.

#include "archive/ArchiveIn.h"
#include "archive/ArchiveOut.h"

#include <functional>
#include <string>

// The complete text of an archive written by fill, as a closed archive leaves it (trailing "\n").
std::string archive_to_text(const std::function<void(ArchiveOut&)>& fill);

// Writes the archive to path through a temporary file. False when fill throws or the file cannot be written.
bool write_archive_file(const std::string& path, const std::function<void(ArchiveOut&)>& fill);

// Opens path as an archive and lets read take the items. False when the file is missing or unreadable, its
// header is not a version-10-or-older archive, or read throws; items read before a failure stay read.
bool read_archive_file(const std::string& path, const std::function<void(ArchiveIn&)>& read);

// The same on text held in memory (a block from a peer).
bool read_archive_text(const std::string& text, const std::function<void(ArchiveIn&)>& read);
