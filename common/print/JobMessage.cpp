/*
 * Turns UTF-8 job texts into code page or UTF-16 form, and assembles or takes apart the job
 * message. The conversions run through for_each_character, which hands over one whole character at
 * a time, so the document name can be cut without splitting one. Building encodes the fixed parts
 * first and gives the document name the room that remains. Parsing takes the texts from the split
 * fields but the settings from the raw bytes, since those may hold NUL and "#".
 */
#include "print/JobMessage.h"

#include "CodePage.h"
#include "print/DevModeSettings.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Length of the UTF-8 sequence at i, or 0 when it is not one.
std::size_t sequence_length(const std::string& text, std::size_t i)
{
    // The lead byte gives the length, then each following byte must have the form 10xxxxxx. E4 B8
    // AD (hex) yields 3; E4 B8 at the end of the text yields 0.
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
            return 0;
    }
    return length;
}

// One whole UTF-8 character in the code page; "?" when it has none. ASCII, NUL included, is the same in both.
std::string code_page_character(const std::string& utf8)
{
    if (utf8.size() == 1)
        return utf8;
    try {
        return wide_to_oem(utf8_to_wide(utf8));
    } catch (const CodePageError&) {
        return "?";
    }
}

// The characters of a UTF-8 text, each in the code page or kept in UTF-8.
template <typename Each>
void for_each_character(const std::string& utf8, Each each, JobText text = JobText::code_page)
{
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length = sequence_length(utf8, i);
        if (length == 0) {
            if (!each(std::string("?")))
                return;
            ++i;
            continue;
        }
        const std::string character = utf8.substr(i, length);
        if (!each(text == JobText::utf8 ? character : code_page_character(character)))
            return;
        i += length;
    }
}

// Bytes from 0x80 up pass, as does an empty text.
bool plain_field(const std::string& text)
{
    for (unsigned char c : text) {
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

std::u16string to_utf16(const std::string& utf8)
{
    std::u16string out;
    for_each_character(utf8, [&](const std::string& c) {
        // A one-byte piece is ASCII or the substituted "?", so it widens directly.
        if (c.size() == 1) {
            out += static_cast<char16_t>(static_cast<unsigned char>(c[0]));
            return true;
        }
        try {
            out += utf8_to_wide(c);
        } catch (const CodePageError&) {
            out += u'?';
        }
        return true;
    }, JobText::utf8);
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
    // The check runs on the encoded texts, because those are the bytes the receiver splits at "#".
    if (!plain_field(path) || !plain_field(owner) || !plain_field(key) || facts.settings.size() != 220
        || facts.copies < 1)
        return false;
    const std::string head = std::string(kJobMessageTag) + "#0#" + path + "#";
    const std::string tail =
        "#0#" + owner + "#" + key + "#" + std::to_string(facts.copies) + "#" + std::to_string(facts.settings.size())
        + "#" + facts.settings;
    if (head.size() + tail.size() > kMaxJobMessage)
        return false;
    // The check above keeps this subtraction from wrapping. With empty path, owner and key and one
    // copy, head takes 17 bytes and tail 231, leaving 776: room for 258 three-byte characters.
    const std::size_t room = kMaxJobMessage - head.size() - tail.size();
    std::string document;
    for_each_character(facts.document, [&](std::string c) {
        if (c.size() == 1 && (c[0] == '#' || static_cast<unsigned char>(c[0]) < 0x20 || c[0] == 0x7f))
            c = "_";
        // Stopping at the first character that does not fit keeps the name a prefix; a shorter one
        // further on is not let in.
        if (document.size() + c.size() > room)
            return false;
        document += c;
        return true;
    }, text);
    message = head + document + tail;
    return true;
}

int job_message_number(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long result = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        result = result * 10 + (text[i] - '0');
        // Checked at each digit, so result is at most INT_MAX before the next multiplication and
        // the long long cannot overflow.
        if (result > INT_MAX)
            return 0;
    }
    return static_cast<int>(negative ? -result : result);
}

bool parse_job_message(const std::vector<std::string>& fields, const char* raw, std::size_t raw_size,
                       JobMessageParts& out)
{
    if (fields.size() < job_field_count || raw == nullptr)
        return false;
    const std::size_t size = std::min(raw_size, kJobMessageBuffer);
    std::size_t start = 0;
    std::size_t hashes = 0;
    // start doubles as the found mark: once set it is at least 9, so 0 means the ninth "#" has not
    // come. The loop ends there, which is why a NUL inside the settings is accepted.
    for (std::size_t i = 0; i < size && start == 0; ++i) {
        if (raw[i] == '\0')
            return false;
        if (raw[i] == '#' && ++hashes == job_field_count)
            start = i + 1;
    }
    const int declared = job_message_number(fields[job_settings_length]);
    if (start == 0 || declared < 1 || static_cast<std::size_t>(declared) > DevModeSettings::kSize
        || start + static_cast<std::size_t>(declared) > kJobMessageBuffer)
        return false;
    std::string settings(DevModeSettings::kSize, '\0');
    // If 220 bytes are declared and 100 remain after start, 100 are copied and the other 120 stay
    // zero. raw_size may exceed the buffer, but the check above already keeps start + declared
    // within it.
    const std::size_t present = std::min(static_cast<std::size_t>(declared), raw_size > start ? raw_size - start : 0);
    if (present > 0)
        std::memcpy(&settings[0], raw + start, present);
    // out is written only after every check, so a false return leaves it as it was.
    out.last_page_path = fields[job_last_page_path];
    out.document = fields[job_document];
    out.owner = fields[job_owner];
    out.printer_key = fields[job_printer_key];
    out.copies = fields[job_copies];
    out.settings = std::move(settings);
    return true;
}
