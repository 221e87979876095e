#pragma once
// Helpers of the record tests: the archive text of records as a closed file archive leaves it, and reading
// records back through the bounded reader.

#include "archive/ArchiveFiles.h"

#include <string>

// An empty text as an archive item: separator, "0", the separator before its (no) bytes.
inline std::string empty_texts(int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += " 0 ";
    return out;
}

template <class... Records>
std::string archive_of(Records&... records)
{
    return archive_to_text([&](ArchiveOut& ar) { (ar << ... << records); });
}

template <class... Records>
bool read_back(const std::string& text, Records&... records)
{
    return read_archive_text(text, [&](ArchiveIn& ar) { (ar >> ... >> records); });
}

constexpr const char* kHeader = "22 serialization::archive 10";
