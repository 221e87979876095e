/*
 * Turns the command text into a PrinterCommand, and a driver suffix into a device URI and back.
 * The text is cut at ":" and its first piece at "#"; the number of fields alone picks the full
 * install, whose fields are decoded, checked and then joined into suffixes. With fewer fields the
 * whole text is matched against known words. A refused install keeps the action install, so a
 * caller must look at refusal before acting.
 */
#include "PrinterCommand.h"

#include "TextSplit.h"

#include <cctype>
#include <climits>
#include <vector>

namespace {

bool contains(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

} // namespace

// False, meaning mono, for "1" and " +1x"; true for "", "0", "-1" and "12".
bool colour_from_field(const std::string& field)
{
    // atoi: blanks, a sign, then digits up to the first other character.
    std::size_t i = 0;
    while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i])))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        negative = field[i++] == '-';
    long long value = 0;
    bool big = false;
    for (; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])); ++i) {
        value = value * 10 + (field[i] - '0');
        // Stopping here keeps value far from overflow however many digits follow.
        if (value > INT_MAX) {
            big = true;
            break;
        }
    }
    return big || negative || value != 1;
}

// Decodes each character by hand: the lead byte gives its length, its first bits and the smallest
// code that needs that length.
bool is_clean_text(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f || c == '"')
                return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned min = 0;
        unsigned code = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2;
            min = 0x80;
            code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            min = 0x800;
            code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            min = 0x10000;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            // Six bits from each further byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (next & 0x3f);
        }
        // Below min is an overlong form: C0 AF decodes to 0x2F, under 0x80. Surrogates and the
        // control codes 0x80 to 0x9f are refused too.
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || (code >= 0x80 && code < 0xa0))
            return false;
        i += length;
    }
    return true;
}

PrinterCommand parse_printer_command(const std::string& text)
{
    PrinterCommand command;
    // ":" splits first, so it never reaches a field; a second ":" keeps a drive-letter folder whole.
    const std::vector<std::string> pieces = split_text(text, ':');
    if (pieces.size() == 2)
        command.folder = pieces[1];
    else if (pieces.size() >= 3)
        command.folder = pieces[1] + ":" + pieces[2];

    // Relies on split_text giving at least one piece, even for an empty text.
    const std::vector<std::string> fields = split_text(pieces[0], '#');
    if (fields.size() >= 5) {
        command.action = PrinterCommand::Action::install;
        // Slot 0 stays unused, so that decoded[i], fields[i] and the number in a refusal agree.
        std::string decoded[5];
        for (int i = 1; i <= 4; ++i) {
            // Decoding comes after both splits, so an encoded ":" or "#" cannot move a field's
            // border.
            if (!percent_decode(fields[i], decoded[i])) {
                command.refusal = "field " + std::to_string(i) + " is not percent-encoded";
                return command;
            }
            if (decoded[i].size() > kMaxFieldBytes) {
                command.refusal = "field " + std::to_string(i) + " is longer than 259 bytes";
                return command;
            }
            if (!is_clean_text(decoded[i])) {
                command.refusal = "field " + std::to_string(i) + " holds a control character, '\"' or invalid UTF-8";
                return command;
            }
        }
        // Account and printer key are fields of the job messages, which "#" separates.
        for (int i = 1; i <= 2; ++i) {
            if (decoded[i].find('#') != std::string::npos) {
                command.refusal = "field " + std::to_string(i) + " holds '#'";
                return command;
            }
        }
        // Account "ann", key "7" and name "Laser" give "#ann#7" and "#ann#Laser".
        command.driver_suffix = "#" + decoded[1] + "#" + decoded[2];
        command.printer_suffix = "#" + decoded[1] + "#" + decoded[4];
        command.colour = colour_from_field(decoded[3]);
        // Two fields of 259 bytes and two "#" make 520, so the joined length needs its own check.
        if (command.driver_suffix.size() > kMaxFieldBytes || command.printer_suffix.size() > kMaxFieldBytes)
            command.refusal = "the printer's name is longer than 259 bytes";
        return command;
    }
    // The first match wins. INSTALL and UNINSTALL must be the whole text, since a search for the
    // first would also find the second.
    if (contains(text, "SHOW_WINDOWS"))
        command.action = PrinterCommand::Action::show_windows;
    else if (text == "INSTALL")
        command.action = PrinterCommand::Action::install; // empty suffixes, mono, the current folder
    else if (text == "UNINSTALL")
        command.action = PrinterCommand::Action::uninstall;
    else if (contains(text, "VLprinter"))
        command.action = PrinterCommand::Action::save_job;
    else if (contains(text, "REGISTER"))
        command.action = PrinterCommand::Action::register_;
    else if (contains(text, "GETJOB"))
        command.action = PrinterCommand::Action::get_job;
    return command;
}

std::string virtual_printer_uri(const std::string& driver_suffix)
{
    return "duvrek:/" + percent_encode(driver_suffix);
}

bool driver_suffix_from_uri(const std::string& uri, std::string& driver_suffix)
{
    // Without this exact prefix the output is left untouched.
    const std::string prefix = "duvrek:/";
    if (uri.compare(0, prefix.size(), prefix) != 0)
        return false;
    return percent_decode(uri.substr(prefix.size()), driver_suffix);
}
