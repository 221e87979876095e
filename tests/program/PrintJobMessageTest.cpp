// The print job message, both sides of it: the bytes the virtual printer's backend writes, and the program's
// bounded reading of whatever reaches its pipe.

#include "TextSplit.h"
#include "print/DevModeSettings.h"
#include "print/JobMessage.h"
#include "program/MainDispatcher.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 220 bytes that hold a "#" and a NUL, as a settings record may.
std::string odd_settings()
{
    std::string settings(220, 's');
    settings[3] = '#';
    settings[4] = '\0';
    // The last byte differs from the filler, so a copy that loses or shifts the end of the record
    // compares unequal.
    settings[219] = 'e';
    return settings;
}

JobFacts facts()
{
    // The tests below rely on these values: the page number in 6.bmp becomes the picture count,
    // and the two Chinese characters give different bytes in the code page and in UTF-8.
    JobFacts f;
    f.last_page_path = "/home/u/DuvrekData/PrintSpool/job1/6.bmp";
    f.document = "三页 Report.pdf";
    f.owner = "a@x.cn";
    f.printer_key = "HP_LaserJet_1020";
    f.copies = 2;
    f.settings = odd_settings();
    return f;
}

// As the program reads a message: its fields from the text up to the first NUL.
bool parse(const std::string& raw, JobMessageParts& out)
{
    const std::string text(raw.c_str());
    // The fields come from the cut text, but the settings may hold a NUL, so the raw bytes go
    // along with their full size.
    return parse_job_message(split_text(text, "#"), raw.data(), raw.size(), out);
}

// The length is passed as text, so a case can claim a number that does not match the settings, or
// no number at all. It stands between the eighth and ninth separators.
std::string with_length(const std::string& length, const std::string& settings)
{
    return "Duvrekprinter#0#/tmp/j/4.bmp#doc#0#o@x.cn#key#1#" + length + "#" + settings;
}

} // namespace

TEST(PrintJobMessage, TheBackendWritesTheseBytes)
{
    std::string message;
    ASSERT_TRUE(build_job_message(facts(), message));
    // Without a third argument the document name is written in GBK, two bytes for each Chinese
    // character. The space after \xb3 also ends the hex escape; a hex digit there would be taken
    // into it.
    EXPECT_EQ(message, "Duvrekprinter#0#/home/u/DuvrekData/PrintSpool/job1/6.bmp#\xc8\xfd\xd2\xb3 Report.pdf#0#a@x.cn#"
                       "HP_LaserJet_1020#2#220#"
                           + odd_settings());
    std::string pipe;
    ASSERT_TRUE(build_job_message(facts(), pipe, JobText::utf8));
    EXPECT_EQ(pipe, "Duvrekprinter#0#/home/u/DuvrekData/PrintSpool/job1/6.bmp#三页 Report.pdf#0#a@x.cn#"
                    "HP_LaserJet_1020#2#220#"
                        + odd_settings());
}

TEST(PrintJobMessage, WhatTheBackendWritesIsReadBackWhole)
{
    std::string message;
    ASSERT_TRUE(build_job_message(facts(), message));
    JobMessageParts parts;
    ASSERT_TRUE(parse(message, parts));
    EXPECT_EQ(parts.last_page_path, "/home/u/DuvrekData/PrintSpool/job1/6.bmp");
    // Reading does not convert the name: it stays in the code page bytes the backend wrote.
    EXPECT_EQ(parts.document, "\xc8\xfd\xd2\xb3 Report.pdf");
    EXPECT_EQ(parts.owner, "a@x.cn");
    EXPECT_EQ(parts.printer_key, "HP_LaserJet_1020");
    EXPECT_EQ(parts.copies, "2");
    EXPECT_EQ(parts.settings, odd_settings()) << "the settings' own \"#\" and NUL stay";

    // The program's job: 6 pictures of 2 copies are 3 pages, in the page file's folder.
    JobFacts two = facts();
    // The record's copies agree with the copies field of facts(), which is 2 as well; change them
    // together.
    two.settings = DevModeSettings::make({{DevModeSettings::dmCopies, 2}});
    ASSERT_TRUE(build_job_message(two, message));
    MainDispatcher::PrintJob job;
    const std::string text(message.c_str());
    // The explicit size keeps the bytes after the first NUL, where a QByteArray made from the bare
    // pointer would end.
    ASSERT_TRUE(MainDispatcher::parse_print_job(QByteArray(message.data(), int(message.size())),
                                                split_text(text, "#"), job));
    EXPECT_EQ(job.pictures, 6);
    EXPECT_EQ(job.copies, 2);
    EXPECT_EQ(job.job.value(), 3);
    EXPECT_EQ(job.job.text1(), "HP_LaserJet_1020");
    EXPECT_EQ(job.job.text2(), "a@x.cn");
    // The page file's name is cut off and the closing slash stays.
    EXPECT_EQ(job.job.text3(), "/home/u/DuvrekData/PrintSpool/job1/");
    EXPECT_EQ(job.job.text4(), "\xc8\xfd\xd2\xb3 Report.pdf");
}

TEST(PrintJobMessage, HostileMessagesAreRefusedWithinTheBuffer)
{
    const std::string twelve = "0123456789ab";
    // A shorter record is read back at the full 220 bytes: 12 given and 208 zeros.
    const std::string twelve_read = twelve + std::string(208, '\0');
    struct Case {
        const char* name;
        std::string raw;
        bool accepted;
        std::string settings; // as read, when accepted
    };
    // The 221 case really carries 221 bytes, so it is refused for its size and not for missing
    // data. The "tail" after twelve must not show up in the result, since the length ends the copy
    // at 12. With 800 path letters the ninth separator is byte 844 and the settings would end at
    // byte 1064; with 1100 letters that separator itself lies beyond byte 1100.
    const std::vector<Case> cases = {
        {"whole", with_length("220", odd_settings()), true, odd_settings()},
        {"fields missing", "Duvrekprinter#0#/tmp/j/4.bmp#doc#0#o@x.cn#key#1", false, ""},
        {"only a tag", "Duvrekprinter", false, ""},
        {"empty", "", false, ""},
        {"NUL before the settings",
         std::string("Duvrekprinter#0#/tmp/j/4.bmp#doc") + '\0' + "#0#o#k#1#12#" + twelve, false, ""},
        {"length zero", with_length("0", twelve), false, ""},
        {"length negative", with_length("-12", twelve), false, ""},
        {"length above the record", with_length("221", std::string(221, 'x')), false, ""},
        {"length not a number", with_length("abc", twelve), false, ""},
        {"length beyond an int", with_length("99999999999", twelve), false, ""},
        {"length with blanks before it", with_length(" 12", twelve + "tail"), true, twelve_read},
        {"length with trailing text", with_length("12abc", twelve + "tail"), true, twelve_read},
        {"settings cut short are zero-filled", with_length("220", "abc"), true, "abc" + std::string(217, '\0')},
        {"settings past the buffer",
         "Duvrekprinter#0#/tmp/j/" + std::string(800, 'p') + ".bmp#doc#0#o#k#1#220#" + odd_settings(), false, ""},
        {"ninth separator past the buffer", "Duvrekprinter#0#/" + std::string(1100, 'p') + "#d#0#o#k#1#12#" + twelve,
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so settings from an accepted message cannot pass for the next one's.
        JobMessageParts parts;
        ASSERT_EQ(parse(c.raw, parts), c.accepted);
        // For a refused message the content of parts is left unchecked.
        if (c.accepted) {
            EXPECT_EQ(parts.settings, c.settings);
        }
    }
}
