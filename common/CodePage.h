#pragma once
// Code-page conversions through the system converter (iconv), for code that has no Qt: the updater and
// VL_cont. The program's 8-bit code page, in the place of both the ANSI and the OEM code page, is GB18030:
// every GBK character keeps GBK's bytes (what peers and stored files hold), and every other character has a
// four-byte form, so no text is unconvertible. "Wide" text is UTF-16 in host order. Each operation converts
// the input up to its first NUL and throws CodePageError on failure (invalid input, a lone surrogate); nothing
// is ever substituted.

#include <stdexcept>
#include <string>

class CodePageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Messages carried by CodePageError.
extern const char* const kInvalidSequenceMessage; // "Invalid UTF-8 sequence."
extern const char* const kConversionErrorMessage; // "Error in conversion."

// The length of the longest prefix of at most max_bytes bytes that ends between two GB18030 characters. A byte
// 0x81..0xFE starts a four-byte sequence when a digit (0x30..0x39) follows it, else a two-byte one.
std::size_t gb18030_whole_prefix(const std::string& bytes, std::size_t max_bytes);

std::u16string utf8_to_wide(const std::string& utf8);
std::string wide_to_oem(const std::u16string& wide);
std::u16string acp_to_wide(const std::string& acp);
std::string wide_to_utf8(const std::u16string& wide);
