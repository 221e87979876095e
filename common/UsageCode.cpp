/*
 * Builds the dotted version text and an MD5 code over a version, a MAC and a fixed suffix.
 */
#include "UsageCode.h"

#include "Md5.h"

#include <cstdio>

namespace {

constexpr const char* kUsageSalt = "807295";

} // namespace

std::string usage_version_text(int version_number)
{
    char digits[16];
    // Shorter numbers are filled with zeros, so 42 becomes "000042" and then "0.0.0.0.4.2".
    std::snprintf(digits, sizeof digits, "%06d", version_number);
    std::string text;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (!text.empty())
            text += '.';
        text += *p;
    }
    return text;
}

std::string usage_check_code(const std::string& version_text, const std::string& mac)
{
    std::string input = version_text + mac + kUsageSalt;
    if (input.size() > 1024)
        input.resize(1024);
    Md5 md5;
    md5.digest(input.data(), static_cast<int32_t>(input.size()));
    return md5.to_hex();
}
