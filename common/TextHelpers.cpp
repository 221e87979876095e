/*
 * Bounded copying, number conversion and parsing of instance ids, with no state between calls. The
 * id readers cut their text with split_text, and instance_version hands the number it finds to
 * string_to_int.
 */
#include "TextHelpers.h"

#include "TextSplit.h"

#include <cstdio>
#include <cstring>

int bounded_append(char* dest, const char* src, std::size_t size)
{
    // Without room for even the NUL nothing is written, but the source length is still reported.
    if (dest == nullptr || size == 0)
        return src == nullptr ? -10 : static_cast<int>(std::strlen(src));
    // Done before the null check, so a null source leaves an empty string. The buffers must not
    // overlap, since this would cut src as well.
    dest[0] = '\0';
    if (src == nullptr)
        return -10;
    const std::size_t length = std::strlen(src);
    // One byte is kept for the NUL. With size 4, "abcdef" is stored as "abc" and 6 is returned, so
    // a result of size or more means the text was cut.
    const std::size_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(dest, src, copied);
    dest[copied] = '\0';
    return static_cast<int>(length);
}

std::string int_to_string(int value)
{
    // The longest value, -2147483648, takes 11 characters and the NUL.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

int string_to_int(const std::string& text)
{
    const std::size_t limit = text.size() < 1024 ? text.size() : 1024;
    std::size_t i = 0;
    // The range from tab to carriage return covers the other blanks atoi skips: line feed,
    // vertical tab and form feed.
    while (i < limit && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < limit && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate in 64 bits and clamp, so a long run of digits cannot overflow.
    long long value = 0;
    for (; i < limit && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The clamp is one above the largest int so that -2147483648 stays reachable; the check
        // after the sign handles the positive case.
        if (value > 2147483648LL)
            value = 2147483648LL;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        value = 2147483647LL;
    return static_cast<int>(value);
}

int remove_char(char c, char* buffer)
{
    if (buffer == nullptr)
        return 0;
    int removed = 0;
    char* out = buffer;
    // out never gets ahead of in, so no byte is overwritten before it has been read.
    for (char* in = buffer; *in != '\0'; ++in) {
        if (*in == c)
            ++removed;
        else
            *out++ = *in;
    }
    *out = '\0';
    return removed;
}

std::string second_bar_field(const std::string& text)
{
    std::string taken = text;
    // A text of one byte is not split; it loses that byte below and gives the empty text.
    if (text.size() > 1) {
        const std::vector<std::string> pieces = split_text(text, '|');
        taken = pieces.size() > 1 ? pieces[1] : std::string();
    }
    // Mirrors the copy into a 1025-byte buffer: the last byte is dropped unless the text was cut.
    const std::size_t length = taken.size();
    std::string kept = taken.substr(0, length < kBlockSize - 1 ? length : kBlockSize - 1);
    // pop_back on an empty string is undefined, hence the lower bound. "@C++3381|KEYA" yields
    // "KEYA" here and returns "KEY".
    if (length >= 1 && length < kBlockSize + 1)
        kept.pop_back();
    return kept;
}

int instance_version(const std::string& text)
{
    const std::vector<std::string> bars = split_text(text, '|');
    // The bar is required: "@C++3381" alone gives 0.
    if (bars.size() < 2)
        return 0;
    // "@C++3381" splits into an empty piece and "3381", so the number is at index 1.
    const std::vector<std::string> parts = split_text(bars[0], "@C++");
    if (parts.size() < 2)
        return 0;
    return string_to_int(parts[1]);
}

bool has_question_mark(const std::string& text)
{
    const std::size_t limit = text.size() < 1024 ? text.size() : 1024;
    for (std::size_t i = 0; i < limit && text[i] != '\0'; ++i) {
        if (text[i] == '?')
            return true;
    }
    return false;
}
