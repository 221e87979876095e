#pragma once
// Code-page conversions through the system converter (iconv), for code that has no Qt: the updater and
// VL_cont. The program's 8-bit code page, in the place of both the ANSI and the OEM code page, is GBK.
// "Wide" text is UTF-16 in host order. Each operation converts the input up to its first NUL and throws
// CodePageError on failure; a character the target cannot hold is a failure, never a substitute.

#include <stdexcept>
#include <string>

class CodePageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Messages carried by CodePageError.
extern const char* const kInvalidSequenceMessage; // "Invalid UTF-8 sequence."
extern const char* const kConversionErrorMessage; // "Error in conversion."

std::u16string utf8_to_wide(const std::string& utf8);
std::string wide_to_oem(const std::u16string& wide);
std::u16string acp_to_wide(const std::string& acp);
std::string wide_to_utf8(const std::u16string& wide);
