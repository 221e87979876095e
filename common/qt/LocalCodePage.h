#pragma once
// The program's 8-bit code page (GB18030, see GbkCodec.h) <-> UTF-8, through the one explicit codec
// (gbk_codec()). Each reads at most 65534 bytes of its input, up to the first NUL, cut back to a whole
// character. Input that is not valid (bad UTF-8, bytes that are not GB18030, a lone surrogate) yields the empty
// text and *ok = false: a name with "?" in it would later be used as a path.

#include <cstddef>
#include <string>

constexpr std::size_t kCodePageInputLimit = 65534;

std::string utf8_to_local(const std::string& utf8, bool* ok = nullptr);
std::string local_to_utf8(const std::string& local, bool* ok = nullptr);
