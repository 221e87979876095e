#pragma once
// Conversions of the facade's fixed buffers between the program's 8-bit code page and UTF-8, which VL_cont and
// the call server read. Each converts the buffer's text up to its first NUL (and never past size) and writes the
// result back terminated, cut at the last whole character that fits in size - 1 bytes, so a cut never leaves
// half a character for the server or the program to choke on. They return false when the text could not be
// converted (the buffer then holds the empty text) or had to be cut.

#include <cstddef>
#include <string>

// 8-bit code page -> UTF-8, for texts going out to the library.
bool to_wire_text(char* buffer, std::size_t size);
// UTF-8 -> 8-bit code page, for replies coming back.
bool from_wire_text(char* buffer, std::size_t size);

// The same two conversions under the names the list parsers use.
bool utf8_to_local_inplace(char* buffer, std::size_t size);
bool local_to_utf8_inplace(char* buffer, std::size_t size);

// The same conversions from a text of any length to at most max_bytes, cut at a whole character; *whole is
// set to false when the text could not be converted (empty result) or had to be cut.
std::string wire_text_bounded(const std::string& local, std::size_t max_bytes, bool* whole = nullptr);
std::string local_text_bounded(const std::string& utf8, std::size_t max_bytes, bool* whole = nullptr);

// 8-bit text -> UTF-16 in a buffer of size units; the last unit is always NUL and a surrogate pair is never
// split. False when the text could not be converted (empty result) or had to be cut.
bool local_to_wide(const std::string& local, char16_t* wide, std::size_t size);

// The length of the longest prefix of the UTF-8 text that ends on a character boundary and is at most
// max_bytes long.
std::size_t utf8_whole_prefix(const std::string& utf8, std::size_t max_bytes);
