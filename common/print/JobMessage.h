#pragma once
// The message a virtual-printer job sends to the main program's pipe: "Duvrekprinter#0#", the path of the
// last page picture, the document name, an unused field, the printer's owner account and key, the copies and
// the settings' length, each followed by "#", then the 220-byte settings record. The whole message is at most
// 1024 bytes. Its texts are UTF-8 on the pipe, where the program converts every message it gets, and in the
// program's code page (GB18030) in the job folder, whose messages it reads as they stand.

#include <string>

struct JobFacts {
    std::string last_page_path; // UTF-8
    std::string document;       // UTF-8
    std::string owner;
    std::string printer_key;
    int copies = 1;
    std::string settings; // 220 bytes
};

constexpr std::size_t kMaxJobMessage = 1024;

enum class JobText { code_page, utf8 };

// UTF-8 to GB18030; a byte that is not UTF-8 becomes "?".
std::string to_code_page(const std::string& utf8);
// UTF-8 to UTF-16; a byte that is not UTF-8, or a character UTF-16 cannot hold, becomes "?".
std::u16string to_utf16(const std::string& utf8);
// False when the fields other than the document name do not fit or hold "#" or a control character; the
// document name is shortened on a character boundary to fit, its "#" and control characters turned into "_".
bool build_job_message(const JobFacts& facts, std::string& message, JobText text = JobText::code_page);
