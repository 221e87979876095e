#pragma once
// The message a virtual-printer job sends to the main program's pipe: "Duvrekprinter#0#", the path of the
// last page picture, the document name, an unused field, the printer's owner account and key, the copies and
// the settings' length, each followed by "#", then the 220-byte settings record. The whole message is at most
// 1024 bytes. Its texts are UTF-8 on the pipe, where the program converts every message it gets, and in the
// program's code page (GB18030) in the job folder, whose messages it reads as they stand. The backend builds it,
// the program parses it: both sides are here.

#include <cstddef>
#include <string>
#include <vector>

struct JobFacts {
    std::string last_page_path; // UTF-8
    std::string document;       // UTF-8
    std::string owner;
    std::string printer_key;
    int copies = 1;
    std::string settings; // 220 bytes
};

constexpr std::size_t kMaxJobMessage = 1024;
// The receiver looks at no more than this: a whole message and its end.
constexpr std::size_t kJobMessageBuffer = kMaxJobMessage + 1;
constexpr const char* kJobMessageTag = "Duvrekprinter";

// The fields before the settings record, in their order.
enum JobField : std::size_t {
    job_tag,
    job_state,
    job_last_page_path,
    job_document,
    job_unused,
    job_owner,
    job_printer_key,
    job_copies,
    job_settings_length,
    job_field_count
};

enum class JobText { code_page, utf8 };

// UTF-8 to GB18030; a byte that is not UTF-8 becomes "?".
std::string to_code_page(const std::string& utf8);
// UTF-8 to UTF-16; a byte that is not UTF-8, or a character UTF-16 cannot hold, becomes "?".
std::u16string to_utf16(const std::string& utf8);
// False when the fields other than the document name do not fit or hold "#" or a control character; the
// document name is shortened on a character boundary to fit, its "#" and control characters turned into "_".
bool build_job_message(const JobFacts& facts, std::string& message, JobText text = JobText::code_page);

// What the receiver takes from a message.
struct JobMessageParts {
    std::string last_page_path;
    std::string document;
    std::string owner;
    std::string printer_key;
    std::string copies;   // the sender's text, for the log
    std::string settings; // always 220 bytes: the declared length from the message, zeros after it
};

// fields: the message's text up to its first NUL, split at "#", in the code the reader handles texts in; raw:
// its bytes as they came, of which the first kJobMessageBuffer count. The settings follow the ninth "#" of raw
// (the text fields hold no "#", the settings may). False when a field is missing, a NUL comes before the
// settings, or the settings' length is not a number from 1 to 220 whose bytes start inside the buffer and end
// within it; settings cut short by the end of raw are zero-filled.
bool parse_job_message(const std::vector<std::string>& fields, const char* raw, std::size_t raw_size,
                       JobMessageParts& out);
// The leading decimal number of a text as a C reader takes it ("12abc" is 12, blanks before it skipped); 0 when
// there is none or it does not fit an int.
int job_message_number(const std::string& text);
