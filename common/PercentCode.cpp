/*
 * Converts bytes to "%XX" and back. The decoder accepts more than the encoder writes: lower-case
 * digits, and unescaped bytes, which it copies as they are.
 */
#include "PercentCode.h"

#include <cctype>

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool percent_decode(const std::string& text, std::string& out)
{
    // Clearing comes first, so out must not be the same string as text.
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape cut off by the end of the text counts as a bad digit: "ab%4" returns false and
        // leaves "ab" in out.
        const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        // For "%2F" this is 2 * 16 + 15 = 47, the "/" character.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::string percent_encode(const std::string& text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '~' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
