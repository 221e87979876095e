/*
 * Converts strings between UTF-8, GB18030 and UTF-16 with iconv, and finds where GB18030 text can
 * be cut without splitting a character. The four public conversions go through to_wide or
 * from_wide, which cut the input at its first NUL, open a Converter for that one call and run it
 * over what is left. A failure leaves as a CodePageError with a message the caller chose, so a
 * partial result is never returned. No state is shared between calls.
 */
#include "CodePage.h"

#include <cerrno>
#include <iconv.h>

const char* const kInvalidSequenceMessage = "Invalid UTF-8 sequence.";
const char* const kConversionErrorMessage = "Error in conversion.";

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const char* const kWide = "UTF-16BE";
#else
// The byte order is spelled out because plain "UTF-16" makes glibc put a byte-order mark in front
// of the output.
const char* const kWide = "UTF-16LE";
#endif
const char* const kLocal = "GB18030";
const char* const kUtf8 = "UTF-8";

class Converter {
public:
    Converter(const char* to, const char* from)
        : cd_(iconv_open(to, from))
    {
        // A throw here skips the destructor, so iconv_close never gets the failed handle.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw CodePageError(kConversionErrorMessage);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts all of in; invalid_message is thrown for a sequence iconv cannot convert (bad input, or a
    // character the target lacks).
    std::string run(const char* in, std::size_t in_size, const char* invalid_message)
    {
        std::string out;
        // Four times the input is ample, since one ASCII byte becomes two in UTF-16; the 16 covers
        // empty input, which skips the loop and returns an empty string.
        out.resize(in_size * 4 + 16);
        char* in_ptr = const_cast<char*>(in);
        std::size_t in_left = in_size;
        char* out_ptr = &out[0];
        std::size_t out_left = out.size();
        while (in_left > 0) {
            const std::size_t result = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
            if (result != static_cast<std::size_t>(-1)) {
                // glibc counts irreversible conversions; a substituted character is a failure here.
                if (result > 0)
                    throw CodePageError(kConversionErrorMessage);
                continue;
            }
            if (errno == E2BIG) {
                const std::size_t used = out.size() - out_left;
                out.resize(out.size() * 2);
                // The resize may have moved the buffer, so the output pointer is rebuilt from the
                // count of bytes already written; iconv has advanced in_ptr itself.
                out_ptr = &out[used];
                out_left = out.size() - used;
                continue;
            }
            // EILSEQ is a bad sequence, EINVAL one cut off by the end of the input.
            if (errno == EILSEQ || errno == EINVAL)
                throw CodePageError(invalid_message);
            throw CodePageError(kConversionErrorMessage);
        }
        out.resize(out.size() - out_left);
        return out;
    }

private:
    iconv_t cd_;
};

std::string narrow_until_nul(const std::string& text)
{
    const std::size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

std::u16string wide_until_nul(const std::u16string& text)
{
    const std::size_t nul = text.find(u'\0');
    return nul == std::u16string::npos ? text : text.substr(0, nul);
}

std::u16string to_wide(const std::string& input, const char* from, const char* invalid_message)
{
    // Cutting comes before converting, so bad bytes behind a NUL cannot make the call fail.
    const std::string text = narrow_until_nul(input);
    Converter converter(kWide, from);
    const std::string bytes = converter.run(text.data(), text.size(), invalid_message);
    std::u16string wide(bytes.size() / 2, u'\0');
    if (!wide.empty())
        std::char_traits<char>::copy(reinterpret_cast<char*>(&wide[0]), bytes.data(), wide.size() * 2);
    return wide;
}

std::string from_wide(const std::u16string& input, const char* to, const char* invalid_message)
{
    const std::u16string text = wide_until_nul(input);
    Converter converter(to, kWide);
    return converter.run(reinterpret_cast<const char*>(text.data()), text.size() * 2, invalid_message);
}

} // namespace

std::size_t gb18030_whole_prefix(const std::string& bytes, std::size_t max_bytes)
{
    const std::size_t limit = bytes.size() < max_bytes ? bytes.size() : max_bytes;
    std::size_t i = 0;
    while (i < limit) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::size_t width = 1;
        if (lead >= 0x81 && lead <= 0xFE) {
            // The byte after the lead is looked up in the whole string, not just below the limit.
            // A lead that ends the string counts as two wide and is left out.
            const unsigned char next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            width = (next >= 0x30 && next <= 0x39) ? 4 : 2;
        }
        // With "a" and a two-byte character under a limit of 2, i is 1 and 1 + 2 exceeds 2, so the
        // answer is 1.
        if (i + width > limit)
            break;
        i += width;
    }
    return i;
}

std::u16string utf8_to_wide(const std::string& utf8) { return to_wide(utf8, kUtf8, kInvalidSequenceMessage); }

std::string wide_to_oem(const std::u16string& wide) { return from_wide(wide, kLocal, kConversionErrorMessage); }

std::u16string acp_to_wide(const std::string& acp) { return to_wide(acp, kLocal, kInvalidSequenceMessage); }

std::string wide_to_utf8(const std::u16string& wide) { return from_wide(wide, kUtf8, kConversionErrorMessage); }
