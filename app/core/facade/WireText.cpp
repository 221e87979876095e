#include "core/facade/WireText.h"

#include "CodePage.h"
#include "TextHelpers.h"
#include "qt/LocalCodePage.h"

#include <cstring>

namespace {

std::string buffer_text(const char* buffer, std::size_t size)
{
    return std::string(buffer, ::strnlen(buffer, size));
}

void store(char* buffer, std::size_t size, const std::string& text)
{
    bounded_append(buffer, text.c_str(), size);
}

// A bounded copy may have cut an 8-bit text inside its last character, which the converter refuses as a whole.
// The code page knows the character widths, so ask it: dropping up to three bytes (a character is at most
// four) recovers the text before the cut; *cut tells.
std::string local_to_utf8_before_cut(const std::string& text, bool* ok, bool* cut)
{
    *cut = false;
    std::string result = local_to_utf8(text, ok);
    for (std::size_t drop = 1; !*ok && drop <= 3 && drop < text.size(); ++drop) {
        result = local_to_utf8(text.substr(0, text.size() - drop), ok);
        *cut = *ok;
    }
    return result;
}

// The length of a UTF-8 text without an incomplete character at its end.
std::size_t utf8_complete_length(const std::string& utf8)
{
    std::size_t start = utf8.size();
    std::size_t continuation = 0;
    while (start > 0 && continuation < 3 && (static_cast<unsigned char>(utf8[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++continuation;
    }
    if (start == 0)
        return utf8.size();
    const unsigned char lead = static_cast<unsigned char>(utf8[start - 1]);
    const std::size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return width > continuation + 1 ? start - 1 : utf8.size();
}

} // namespace

std::size_t utf8_whole_prefix(const std::string& utf8, std::size_t max_bytes)
{
    if (utf8.size() <= max_bytes)
        return utf8.size();
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

std::string wire_text_bounded(const std::string& local, std::size_t max_bytes, bool* whole)
{
    bool ok = false;
    bool cut = false;
    std::string utf8 = local_to_utf8_before_cut(local.substr(0, local.find('\0')), &ok, &cut);
    const std::size_t kept = utf8_whole_prefix(utf8, max_bytes);
    if (whole != nullptr)
        *whole = ok && !cut && kept == utf8.size();
    utf8.resize(kept);
    return utf8;
}

std::string local_text_bounded(const std::string& utf8, std::size_t max_bytes, bool* whole)
{
    std::string input = utf8.substr(0, utf8.find('\0'));
    const bool cut = utf8_complete_length(input) < input.size();
    input.resize(utf8_complete_length(input));
    bool ok = false;
    std::string local = utf8_to_local(input, &ok);
    if (whole != nullptr)
        *whole = ok && !cut && local.size() <= max_bytes;
    if (!ok || local.size() <= max_bytes)
        return local;
    // The 8-bit form is too long. Find the longest whole-character prefix of the UTF-8 text whose conversion
    // fits; the code page decides the byte widths, so ask it rather than count here.
    std::size_t fits = 0;
    std::size_t too_long = input.size();
    std::string best;
    while (too_long - fits > 1) {
        const std::size_t middle = fits + (too_long - fits) / 2;
        std::string part = utf8_to_local(input.substr(0, utf8_whole_prefix(input, middle)));
        if (part.size() <= max_bytes) {
            fits = middle;
            best = std::move(part);
        } else {
            too_long = middle;
        }
    }
    return best;
}

bool to_wire_text(char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;
    bool whole = false;
    store(buffer, size, wire_text_bounded(buffer_text(buffer, size), size - 1, &whole));
    return whole;
}

bool from_wire_text(char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;
    bool whole = false;
    store(buffer, size, local_text_bounded(buffer_text(buffer, size), size - 1, &whole));
    return whole;
}

bool utf8_to_local_inplace(char* buffer, std::size_t size)
{
    return from_wire_text(buffer, size);
}

bool local_to_utf8_inplace(char* buffer, std::size_t size)
{
    return to_wire_text(buffer, size);
}

bool local_to_wide(const std::string& local, char16_t* wide, std::size_t size)
{
    if (wide == nullptr || size == 0)
        return false;
    bool ok = false;
    std::u16string text;
    try {
        text = utf8_to_wide(local_to_utf8(local, &ok));
    } catch (const CodePageError&) {
        ok = false;
        text.clear();
    }
    std::size_t kept = text.size() < size - 1 ? text.size() : size - 1;
    if (kept < text.size() && kept > 0 && text[kept - 1] >= 0xD800 && text[kept - 1] <= 0xDBFF)
        --kept; // a high surrogate whose partner did not fit
    std::memcpy(wide, text.data(), kept * sizeof(char16_t));
    wide[kept] = u'\0';
    wide[size - 1] = u'\0';
    return ok && kept == text.size();
}
