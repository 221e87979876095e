/*
 * Builds the '#'-separated message about a print job, within kMaxJobMessage bytes. Text is taken
 * apart into UTF-8 characters, each converted to GB18030 or kept, so that cutting and replacing
 * work on whole characters. The path, owner and key must fit unchanged or the build fails; the
 * document name alone is altered or shortened to fit.
 */
#include "JobMessage.h"

#include <iconv.h>

namespace {

// Length of the UTF-8 sequence at i, or 0 when it is not one.
std::size_t sequence_length(const std::string& text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (length == 0 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
            return 0;
    }
    return length;
}

// Owns one iconv descriptor, hence no copies: a second owner would close it again.
class Converter {
public:
    Converter() : cd_(::iconv_open("GB18030", "UTF-8")) {}
    ~Converter()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // One character; "?" when it has no conversion.
    std::string character(const std::string& utf8)
    {
        // Without a converter ASCII still passes, as its bytes are the same in GB18030.
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            return utf8.size() == 1 ? utf8 : "?";
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char out[16];
        char* in_ptr = const_cast<char*>(utf8.data());
        std::size_t in_left = utf8.size();
        char* out_ptr = out;
        std::size_t out_left = sizeof out;
        if (::iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
            return "?";
        return std::string(out, sizeof out - out_left);
    }

private:
    iconv_t cd_;
};

// The characters of a UTF-8 text, each in the code page or kept in UTF-8.
template <typename Each>
void for_each_character(const std::string& utf8, Each each, JobText text = JobText::code_page)
{
    Converter converter;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length = sequence_length(utf8, i);
        if (length == 0) {
            if (!each(std::string("?")))
                return;
            ++i;
            continue;
        }
        const std::string character = utf8.substr(i, length);
        if (!each(text == JobText::utf8 ? character : converter.character(character)))
            return;
        i += length;
    }
}

bool plain_field(const std::string& text)
{
    for (unsigned char c : text) {
        // Testing single bytes is enough, since neither encoding uses these values inside a longer
        // character.
        if (c == '#' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace

std::string to_code_page(const std::string& utf8)
{
    std::string out;
    for_each_character(utf8, [&](const std::string& c) {
        out += c;
        return true;
    });
    return out;
}

bool build_job_message(const JobFacts& facts, std::string& message, JobText text)
{
    const auto encode = [text](const std::string& utf8) {
        std::string out;
        for_each_character(utf8, [&](const std::string& c) {
            out += c;
            return true;
        }, text);
        return out;
    };
    const std::string path = encode(facts.last_page_path);
    const std::string owner = encode(facts.owner);
    const std::string key = encode(facts.printer_key);
    // The settings may hold any bytes, '#' too, because their length stands before them.
    if (!plain_field(path) || !plain_field(owner) || !plain_field(key) || facts.settings.size() != 220
        || facts.copies < 1)
        return false;
    const std::string head = "Duvrekprinter#0#" + path + "#";
    const std::string tail =
        "#0#" + owner + "#" + key + "#" + std::to_string(facts.copies) + "#" + std::to_string(facts.settings.size())
        + "#" + facts.settings;
    // Keeps the subtraction below from wrapping round.
    if (head.size() + tail.size() > kMaxJobMessage)
        return false;
    const std::size_t room = kMaxJobMessage - head.size() - tail.size();
    std::string document;
    for_each_character(facts.document, [&](std::string c) {
        if (c.size() == 1 && (c[0] == '#' || static_cast<unsigned char>(c[0]) < 0x20 || c[0] == 0x7f))
            c = "_";
        // Ends at the first character that does not fit: with room for 5 bytes, three two-byte
        // characters leave two.
        if (document.size() + c.size() > room)
            return false;
        document += c;
        return true;
    }, text);
    // Assigned only on success; a refused job leaves the caller's message as it was.
    message = head + document + tail;
    return true;
}
