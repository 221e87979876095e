// The job message a virtual-printer job sends, its settings record, and the pipe it goes through.
#include "print/JobMessage.h"
#include "OwnerPipe.h"
#include "TextSplit.h"
#include "print/DevModeSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A complete job that build_job_message accepts. The tests change one thing at a time in their own
// copy, so a refusal or a difference comes from that change.
JobFacts facts()
{
    PageSettings settings;
    settings.copies = 2;
    settings.orientation = PageSettings::Orientation::portrait;
    settings.paper_width_mm = 210.0;
    settings.paper_height_mm = 297.0;
    settings.colour = PageSettings::Colour::grayscale;
    settings.resolution_dpi = 300;
    settings.duplex = PageSettings::Duplex::none;
    settings.collate = 1;
    JobFacts f;
    f.last_page_path = "/home/u/DuvrekData/PrintSpool/job1/6.bmp";
    f.document = "三页 Report.pdf";
    f.owner = "a@x.cn";
    f.printer_key = "HP_LaserJet_1020";
    f.copies = 2;
    f.settings = DevModeSettings::from_page_settings(settings, u"VLDuvrek#a@x.cn#Office 2");
    return f;
}

} // namespace

TEST(JobMessage, HoldsTheFieldsTheDispatcherReads)
{
    std::string message;
    ASSERT_TRUE(build_job_message(facts(), message));
    // The limit of ten keeps the settings record whole. It is binary and may hold the byte for
    // "#", so an unlimited split could cut it into further fields.
    const std::vector<std::string> fields = split_text(message, '#', 10);
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[0], "Duvrekprinter");
    EXPECT_EQ(fields[1], "0");
    EXPECT_EQ(fields[2], "/home/u/DuvrekData/PrintSpool/job1/6.bmp");
    EXPECT_EQ(fields[3], to_code_page("三页 Report.pdf"));
    // The bytes are spelled out because the check above uses to_code_page on its own side and
    // would pass even if that conversion were wrong.
    EXPECT_EQ(fields[3], "\xc8\xfd\xd2\xb3 Report.pdf");
    EXPECT_EQ(fields[5], "a@x.cn");
    EXPECT_EQ(fields[6], "HP_LaserJet_1020");
    EXPECT_EQ(fields[7], "2");
    // Field 8 gives the length of field 9 in decimal, so a reader knows how many bytes of settings
    // to expect.
    EXPECT_EQ(fields[8], "220");
    ASSERT_EQ(fields[9].size(), 220u);
    const DevModeSettings read(fields[9]);
    EXPECT_EQ(read.field(DevModeSettings::dmCopies), 2);
    const PageSettings back = read.page_settings();
    EXPECT_EQ(back.copies, 2);
    EXPECT_EQ(back.orientation, PageSettings::Orientation::portrait);
    EXPECT_DOUBLE_EQ(back.paper_width_mm, 210.0);
    EXPECT_DOUBLE_EQ(back.paper_height_mm, 297.0);
    EXPECT_EQ(back.colour, PageSettings::Colour::grayscale);
    EXPECT_EQ(back.resolution_dpi, 300);
    EXPECT_EQ(back.duplex, PageSettings::Duplex::none);
    // No paper number was set in the facts: 210 by 297 mm is A4, which Windows numbers 9, so the
    // number is worked out from the size.
    EXPECT_EQ(read.field(DevModeSettings::dmPaperSize), 9);
}

TEST(JobMessage, ALongDocumentNameIsShortenedOnACharacterBoundary)
{
    JobFacts f = facts();
    std::string long_name;
    // Each of these characters takes two bytes in the code page, so the name alone is 1200 bytes
    // and the message has to be shortened.
    for (int i = 0; i < 600; ++i)
        long_name += "文";
    f.document = "x" + long_name + "#\nend";
    std::string message;
    ASSERT_TRUE(build_job_message(f, message));
    EXPECT_LE(message.size(), kMaxJobMessage);
    // At most one byte of the limit stays unused, because a two-byte character that does not fit
    // is dropped whole.
    EXPECT_GE(message.size(), kMaxJobMessage - 1);
    const std::vector<std::string> fields = split_text(message, '#', 10);
    ASSERT_EQ(fields.size(), 10u);
    const std::string& document = fields[3];
    // "x" and then whole two-byte characters only.
    EXPECT_EQ(document[0], 'x');
    EXPECT_EQ((document.size() - 1) % 2, 0u);
    for (std::size_t i = 1; i < document.size(); i += 2)
        EXPECT_EQ(document.substr(i, 2), "\xce\xc4");
    // Only the document name gives way; the fields behind it must arrive complete.
    EXPECT_EQ(fields[5], "a@x.cn");

    // A short name keeps its end, with "#" and the line break made harmless.
    f.document = "a#b\nc";
    ASSERT_TRUE(build_job_message(f, message));
    EXPECT_EQ(split_text(message, '#', 10)[3], "a_b_c");
}

// The program converts what its pipe brings from UTF-8, and reads what waits in a job folder as it stands: the
// same job in both forms, the settings byte for byte.
TEST(JobMessage, OnThePipeTheTextsAreUtf8AndInTheFolderTheCodePage)
{
    // The path gets a Chinese folder name as well, since with an ASCII path both forms would be
    // the same and the conversion of field 2 would go unseen.
    JobFacts f = facts();
    f.last_page_path = "/home/文/DuvrekData/PrintSpool/job1/6.bmp";
    std::string folder;
    std::string pipe;
    // Without a third argument the texts are written in the code page, the form for the job
    // folder.
    ASSERT_TRUE(build_job_message(f, folder));
    ASSERT_TRUE(build_job_message(f, pipe, JobText::utf8));
    const std::vector<std::string> kept = split_text(folder, '#', 10);
    const std::vector<std::string> sent = split_text(pipe, '#', 10);
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[2], "/home/文/DuvrekData/PrintSpool/job1/6.bmp");
    EXPECT_EQ(sent[3], "三页 Report.pdf");
    EXPECT_EQ(kept[2], to_code_page(sent[2]));
    EXPECT_EQ(kept[3], to_code_page(sent[3]));
    // The settings are binary, so converting them like the texts would damage the record.
    EXPECT_EQ(sent[9], kept[9]);

    // Cut on a UTF-8 boundary.
    f.document.clear();
    for (int i = 0; i < 600; ++i)
        f.document += "文";
    ASSERT_TRUE(build_job_message(f, pipe, JobText::utf8));
    EXPECT_LE(pipe.size(), kMaxJobMessage);
    const std::string document = split_text(pipe, '#', 10)[3];
    // Each character here is three bytes in UTF-8, so a length that is not a multiple of three
    // would mean a character was cut in two.
    EXPECT_EQ(document.size() % 3, 0u);
    EXPECT_EQ(document.substr(document.size() - 3), "文");
}

// What a job's texts become: the code page for the job folder, UTF-16 for the settings record's form name. A
// byte that is not UTF-8 becomes "?" in both; ASCII, control characters included, stays as it is.
TEST(JobText, EachCharacterConvertsOnItsOwn)
{
    // The nul case passes its length of 4, since a plain literal would end at the nul. The stray
    // byte's literal is split because "b" is a hex digit and would join the escape. A cut
    // character gives one "?" for each of its two bytes, while an encoded surrogate, three bytes
    // long, gives a single "?". The character beyond the basic plane takes four bytes in the code
    // page and a surrogate pair in UTF-16.
    struct Case {
        const char* name;
        std::string utf8;
        std::string code_page;
        std::u16string utf16;
    } cases[] = {
        {"ascii", "A4 #1", "A4 #1", u"A4 #1"},
        {"a nul and a tab", std::string("a\0\tb", 4), std::string("a\0\tb", 4), std::u16string(u"a\0\tb", 4)},
        {"chinese", "打印", "\xB4\xF2\xD3\xA1", u"打印"},
        {"beyond the basic plane", "\xF0\x9F\x98\x80", "\x94\x39\xFC\x36", u"\U0001F600"},
        {"a stray byte", "a\xFF" "b", "a?b", u"a?b"},
        {"a cut character", "\xE6\x89", "??", u"??"},
        {"an encoded surrogate", "\xED\xA0\x80", "?", u"?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_code_page(c.utf8), c.code_page);
        EXPECT_EQ(to_utf16(c.utf8), c.utf16);
    }
}

TEST(JobMessage, FieldsThatWouldShiftOthersAreRefused)
{
    // The plus sign turns each lambda into a plain function pointer, so the list has one element
    // type. Unlike the document name, which is altered or shortened to fit, an owner, key or path
    // must stay exact, so "#", a line break or too great a length refuses the whole job. So does a
    // settings record that is not its full 220 bytes.
    for (const auto& change : {+[](JobFacts& f) { f.owner = "a#b"; }, +[](JobFacts& f) { f.printer_key = "k\n"; },
                               +[](JobFacts& f) { f.last_page_path = "/home/a#b/1.bmp"; },
                               +[](JobFacts& f) { f.last_page_path = "/" + std::string(900, 'p'); },
                               +[](JobFacts& f) { f.settings.resize(100); }}) {
        JobFacts f = facts();
        change(f);
        std::string message;
        EXPECT_FALSE(build_job_message(f, message));
    }
}

TEST(DevModeRecord, EverySettingGoesBothWays)
{
    PageSettings in;
    in.copies = 7;
    in.orientation = PageSettings::Orientation::landscape;
    in.paper_width_mm = 215.9;
    in.paper_height_mm = 279.4;
    in.duplex = PageSettings::Duplex::short_edge;
    in.colour = PageSettings::Colour::colour;
    in.collate = 1;
    in.resolution_dpi = 600;
    const std::string bytes = DevModeSettings::from_page_settings(in);
    ASSERT_EQ(bytes.size(), 220u);
    // In the Windows DEVMODEW layout the record's own size stands at offset 68. The cast is needed
    // because 220 does not fit a signed char and would compare as -36.
    EXPECT_EQ(static_cast<unsigned char>(bytes[68]), 220);
    const DevModeSettings record(bytes);
    // 215.9 by 279.4 mm is US Letter, paper number 1.
    EXPECT_EQ(record.field(DevModeSettings::dmPaperSize), 1);
    EXPECT_EQ(record.field(DevModeSettings::dmYResolution), 600);
    const PageSettings out = record.page_settings();
    EXPECT_EQ(out.copies, 7);
    EXPECT_EQ(out.orientation, in.orientation);
    EXPECT_DOUBLE_EQ(out.paper_width_mm, 215.9);
    EXPECT_EQ(out.duplex, in.duplex);
    EXPECT_EQ(out.colour, in.colour);
    EXPECT_EQ(out.collate, 1);
    EXPECT_EQ(out.resolution_dpi, 600);
    // dmFields names exactly the fields written.
    const uint32_t flags = uint32_t(static_cast<unsigned char>(bytes[72])) | uint32_t(static_cast<unsigned char>(bytes[73])) << 8;
    // The flags add up to 0xBD0F, so byte 72 is 0x0F and byte 73 is 0xBD, low byte first. The
    // comparison covers these low sixteen bits.
    EXPECT_EQ(flags, 0x1u | 0x2 | 0x4 | 0x8 | 0x100 | 0x400 | 0x800 | 0x1000 | 0x2000 | 0x8000);

    // A size without a Windows number travels in tenths of a millimetre; unset settings stay unset.
    PageSettings odd;
    // 100.0 mm is stored as 1000 tenths and 150.0 mm as 1500, so both come back exact.
    odd.paper_width_mm = 100.0;
    odd.paper_height_mm = 150.0;
    const PageSettings odd_back = DevModeSettings(DevModeSettings::from_page_settings(odd)).page_settings();
    EXPECT_DOUBLE_EQ(odd_back.paper_width_mm, 100.0);
    EXPECT_DOUBLE_EQ(odd_back.paper_height_mm, 150.0);
    EXPECT_EQ(odd_back.copies, 0);
    EXPECT_EQ(odd_back.orientation, PageSettings::Orientation::printer);
    EXPECT_EQ(odd_back.colour, PageSettings::Colour::printer);
}

TEST(OwnerPipeClient, WritesTheMessageOnceAndNeverWaitsForAnAbsentServer)
{
    // This must be a writable array, because mkdtemp replaces the six X characters in place.
    char folder_pattern[] = "/tmp/vl_pipe.XXXXXX";
    ASSERT_NE(::mkdtemp(folder_pattern), nullptr);
    const std::string path = std::string(folder_pattern) + "/DuvrekPipe";

    const auto start = std::chrono::steady_clock::now();
    // Nothing exists at the path yet, so the call must fail at once and not use up its 5000 limit.
    EXPECT_FALSE(send_pipe_message(path, "Duvrekprinter#1", 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the client connects, so the connection can queue even if the reader
    // thread has not reached accept.
    ASSERT_EQ(::listen(server, 4), 0);
    std::string received;
    std::thread reader([&] {
        const int client = ::accept(server, nullptr, nullptr);
        char buffer[2048];
        ssize_t n;
        // The loop ends only when the sender closes its end, so the join below also shows that
        // send_pipe_message does not keep the connection open.
        while ((n = ::read(client, buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(n));
        ::close(client);
    });
    EXPECT_TRUE(send_pipe_message(path, "Duvrekprinter#1", 5000));
    reader.join();
    EXPECT_EQ(received, "Duvrekprinter#1");
    ::close(server);
    ::unlink(path.c_str());
    ::rmdir(folder_pattern);

    // A Unix socket address on Linux has room for 108 bytes of path, so 200 must be refused, not
    // cut to some other path.
    EXPECT_FALSE(send_pipe_message(std::string(200, 'p'), "x", 5000));
}

TEST(OwnerPipeClient, TheOwnersPipeIsInTheirRuntimeFolderOnlyWhenItIsTheirsAlone)
{
    // No /run/user folder for this uid: the data folder's pipe.
    EXPECT_EQ(owner_pipe_path(4000000001u, "/home/u/"), "/home/u/DuvrekData/DuvrekPipe");
    char folder_pattern[] = "/tmp/vl_rt.XXXXXX";
    ASSERT_NE(::mkdtemp(folder_pattern), nullptr);
    // mkdtemp creates the folder with mode 0700 for the effective user, which is the state that
    // counts as private.
    EXPECT_TRUE(is_private_folder(folder_pattern, ::geteuid()));
    EXPECT_FALSE(is_private_folder(folder_pattern, ::geteuid() + 1));
    ::chmod(folder_pattern, 0755);
    // The owner is still right, but mode 0755 lets others list and enter the folder, and that
    // alone is enough to refuse it.
    EXPECT_FALSE(is_private_folder(folder_pattern, ::geteuid()));
    ::rmdir(folder_pattern);
}
