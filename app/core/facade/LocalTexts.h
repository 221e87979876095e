#pragma once
// The program's own texts in its 8-bit code page, and cuts of 8-bit texts that keep whole characters.

#include <cstddef>
#include <string>

// A UTF-8 literal of the source in the 8-bit code page ("文件夹" as records and peers compare it).
std::string local_literal(const char* utf8);

// The text cut to at most max_bytes, at a whole character of the 8-bit code page.
std::string cut_local_text(const std::string& local, std::size_t max_bytes);

// The last component of an 8-bit path, after its last "/" or "\" (a "\" inside a two-byte character is not
// taken for a separator).
std::string last_path_component(const std::string& local_path);
