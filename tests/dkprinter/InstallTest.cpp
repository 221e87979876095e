// Installing and removing the virtual printer against the recording printing layer: the queue it asks for,
// the outcome it reports and the Notice it gives.
#include "PrinterCommand.h"
#include "Printing.h"
#include "VirtualPrinter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The driver folder as the program ships it: the build's program folder, whose cups/ holds the templates.
std::string program_folder()
{
    return std::string(VL_PROGRAM_DIR) + "/";
}

PrinterCommand install_command(const std::string& colour, const std::string& folder = program_folder())
{
    return parse_printer_command("INSTALL#a%40x.cn#HP_LaserJet_1020#" + colour + "#Office%202:" + folder);
}

} // namespace

TEST(VirtualPrinterInstall, MakesOneQueueNamedByTheFriendsPrinter)
{
    // The colour field works as a mono flag: "1" must read back from the queue as 1 and "0" as 2.
    // Only the first pair spells out its type, which fixes the type of the whole list.
    for (const auto& [colour, expected] : {std::pair<std::string, int>{"1", 1}, {"0", 2}}) {
        SCOPED_TRACE(colour);
        // A new service for each colour starts with one printer, so the installed queue is entry 1
        // in the list and the added list holds just this install.
        RecordingPrinting service(std::vector<std::string>{"Laser"});
        const virtual_printer::Outcome outcome = virtual_printer::install(service, install_command(colour));
        EXPECT_EQ(outcome.report, 1);
        EXPECT_EQ(outcome.notice, "");
        const std::vector<PrinterQueue> added = service.added();
        ASSERT_EQ(added.size(), 1u);
        // CUPS allows neither a space nor "#" in a queue name, so the name is derived from the
        // text through queue_name, while the description keeps the text readable.
        EXPECT_EQ(added[0].name, virtual_printer::queue_name("#a@x.cn#Office 2"));
        EXPECT_EQ(added[0].description, "VLDuvrek#a@x.cn#Office 2");
        EXPECT_EQ(added[0].location, "VLDuvrek共享打印");
        // The address carries the printer's key, not its shown name. "#" becomes %23 and "@"
        // becomes %40, since a bare "#" would end the path and begin a fragment.
        EXPECT_EQ(added[0].device_uri, "duvrek:/%23a%40x.cn%23HP_LaserJet_1020");
        EXPECT_EQ(added[0].op_policy, "duvrek");
        const std::vector<PrinterEntry> entries = service.list_printer_entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1].make_and_model, "VLprinter#a@x.cn#HP_LaserJet_1020");
        EXPECT_EQ(entries[1].colour, expected);
        // The description is the way back to the queue, because the derived queue name is not the
        // text a user sees.
        EXPECT_EQ(service.find_by_description("VLDuvrek#a@x.cn#Office 2"), added[0].name);
        // The generated driver file is gone once the queue has it.
        EXPECT_NE(::access(added[0].ppd_path.c_str(), F_OK), 0);
    }
}

TEST(VirtualPrinterInstall, APrinterNamedVLprinterStopsTheInstallSilently)
{
    // The vector type is written out because the service can also be built from PrinterEntry
    // values, as the uninstall test does.
    RecordingPrinting service(std::vector<std::string>{"VLprinter"});
    const virtual_printer::Outcome outcome = virtual_printer::install(service, install_command("1"));
    // Report 0 with an empty notice is an outcome of its own, apart from 1 for an installed queue
    // and 2 for a failure that has something to say.
    EXPECT_EQ(outcome.report, 0);
    EXPECT_EQ(outcome.notice, "");
    EXPECT_TRUE(service.added().empty());
}

TEST(VirtualPrinterInstall, FailuresReportTwoWithANoticeThatSaysWhy)
{
    struct Case {
        const char* what;
        AdminResult failure;
        std::string folder;
        std::vector<std::string> notice_holds;
    };
    // Each status has its own error number in the notice: forbidden 5, unreachable 1722,
    // no_backend 2, no_policy 87 and exists 0. The last row sets no failure in the service; its
    // folder has no templates, so the install stops at the driver step and the notice names
    // AddPrinterDriver instead of AddPrinter.
    const Case cases[] = {
        {"not in the admin group", {AdminResult::Status::forbidden, 1025, "Forbidden"}, program_folder(),
         {"AddPrinter failed,error:5,", "lpadmin", "usermod -aG lpadmin", "scripts/install-printer-backend"}},
        {"service away", {AdminResult::Status::unreachable, 0, ""}, program_folder(),
         {"AddPrinter failed,error:1722,", "CUPS"}},
        {"backend missing", {AdminResult::Status::no_backend, 1030, "Bad device-uri scheme"}, program_folder(),
         {"AddPrinter failed,error:2,", "duvrek", "scripts/install-printer-backend"}},
        {"no policy for the virtual queues", {AdminResult::Status::no_policy, 1040, "Unknown printer-op-policy"},
         program_folder(), {"AddPrinter failed,error:87,", "<Policy duvrek>", "scripts/install-printer-backend"}},
        {"queue exists", {AdminResult::Status::exists, 0, "queue exists"}, program_folder(),
         {"AddPrinter failed,error:0,其他错误;", "打印服务没有添加这台打印机"}},
        {"no templates", {}, "/nonexistent/folder/", {"AddPrinterDriver failed,error:2,", "/nonexistent/folder/cups/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingPrinting service(std::vector<std::string>{"Laser"});
        service.set_add_failure(c.failure);
        const virtual_printer::Outcome outcome = virtual_printer::install(service, install_command("1", c.folder));
        EXPECT_EQ(outcome.report, 2);
        for (const std::string& part : c.notice_holds)
            EXPECT_NE(outcome.notice.find(part), std::string::npos) << outcome.notice;
        // The print service's own English words are for the error log only.
        if (!c.failure.message.empty()) {
            // The guard is needed because searching for an empty string succeeds at position 0,
            // which would fail this check for the rows without a message.
            EXPECT_EQ(outcome.notice.find(c.failure.message), std::string::npos) << outcome.notice;
            EXPECT_NE(outcome.detail.find(c.failure.message), std::string::npos) << outcome.detail;
        }
        // The log text must be there even when the service gave no message, as in the unreachable
        // row.
        EXPECT_FALSE(outcome.detail.empty());
        // Only "Laser" remains, so a failed install leaves no queue behind.
        EXPECT_EQ(service.list_printers().size(), 1u);
    }

    // A refused field never reaches the print service; the Notice says so in Chinese, the log says which field.
    RecordingPrinting service(std::vector<std::string>{"Laser"});
    // The %0A decodes to a line feed inside the printer name, so the command still splits into its
    // fields and the control character is found in the decoded value.
    const virtual_printer::Outcome outcome =
        virtual_printer::install(service, parse_printer_command("INSTALL#a#b#1#x%0Ay:" + program_folder()));
    EXPECT_EQ(outcome.report, 2);
    EXPECT_NE(outcome.notice.find("AddPrinter failed,error:87,参数错误;"), std::string::npos);
    EXPECT_NE(outcome.notice.find("安装命令的参数无效"), std::string::npos) << outcome.notice;
    EXPECT_EQ(outcome.notice.find("field"), std::string::npos) << outcome.notice;
    EXPECT_NE(outcome.detail.find("holds a control character"), std::string::npos) << outcome.detail;
    EXPECT_TRUE(service.added().empty());
}

TEST(VirtualPrinterInstall, AShortFolderMeansTheCurrentOne)
{
    char previous[4096];
    // The working folder belongs to the whole process, so it is saved before the change and put
    // back for the tests that follow.
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(VL_PROGRAM_DIR), 0);
    RecordingPrinting service;
    const virtual_printer::Outcome short_folder = virtual_printer::install(service, install_command("1", "/x/"));
    // "INSTALL" alone: the driver VLprinter and the printer VLDuvrek, mono, from the current folder.
    const virtual_printer::Outcome alone = virtual_printer::install(service, parse_printer_command("INSTALL"));
    // The folder is restored before either outcome is checked, so a failing check on them cannot
    // leave later tests running in the program folder.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(short_folder.report, 1) << short_folder.notice;
    EXPECT_EQ(alone.report, 1) << alone.notice;
    const std::vector<PrinterEntry> entries = service.list_printer_entries();
    // The service began empty, so two entries mean that both installs made a queue and that their
    // names did not collide; entry 1 comes from the bare command.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].description, "VLDuvrek");
    EXPECT_EQ(entries[1].make_and_model, "VLprinter");
    EXPECT_EQ(entries[1].colour, 1);
}

TEST(VirtualPrinterUninstall, RemovesTheQueueDescribedVLprinterAndNoOther)
{
    // Three near matches show that the whole description decides: one queue has it exactly, one
    // has VLprinter only as its queue name, and one has it only as the end of a longer
    // description.
    PrinterEntry fixed;
    fixed.name = "Q1";
    fixed.description = "VLprinter";
    PrinterEntry named;
    named.name = "VLprinter";
    named.description = "Office";
    PrinterEntry friend_printer;
    friend_printer.name = "VLDuvrek_0123456789abcdef";
    friend_printer.description = "VLDuvrek#a#VLprinter";
    RecordingPrinting service(std::vector<PrinterEntry>{named, fixed, friend_printer});
    virtual_printer::uninstall(service);
    std::vector<std::string> left = service.list_printers();
    EXPECT_EQ(left, (std::vector<std::string>{"VLprinter", "VLDuvrek_0123456789abcdef"}));
    // With none left to remove it changes nothing.
    virtual_printer::uninstall(service);
    EXPECT_EQ(service.list_printers().size(), 2u);
}

TEST(VirtualPrinterPpd, TheNickNameGoesInAndNothingElseChanges)
{
    std::ifstream in(std::string(VL_PROGRAM_DIR) + "/cups/mono_VLprinter.ppd");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    std::string ppd;
    std::string error;
    ASSERT_TRUE(virtual_printer::make_ppd(text, "VLprinter#张三#Key", ppd, error));
    // The name holds Chinese characters, so the PPD must also declare UTF-8 as its encoding, which
    // the next check covers.
    EXPECT_NE(ppd.find("*NickName: \"VLprinter#张三#Key\"\n"), std::string::npos);
    EXPECT_NE(ppd.find("*LanguageEncoding: UTF-8\n"), std::string::npos);
    EXPECT_NE(ppd.find("*ModelName: \"VLprinter\"\n"), std::string::npos);
    EXPECT_NE(ppd.find("*cupsManualCopies: False\n"), std::string::npos);
    EXPECT_NE(ppd.find("*ColorDevice: False\n"), std::string::npos);
    EXPECT_NE(ppd.find("*DefaultResolution: 300dpi\n"), std::string::npos);
    // The placeholder is 10 bytes and the name 20, with three bytes for each Chinese character, so
    // the result is exactly 10 bytes longer than the template.
    EXPECT_EQ(ppd.size(), text.size() - std::string("@NICKNAME@").size() + std::string("VLprinter#张三#Key").size());
    // A quote would close the NickName value and the line break would let "*x" begin a PPD line of
    // its own, so such a name is refused.
    EXPECT_FALSE(virtual_printer::make_ppd(text, "VLprinter#a\"\n*x", ppd, error));
    // A template without the @NICKNAME@ placeholder has nowhere to put the name and is refused
    // too.
    EXPECT_FALSE(virtual_printer::make_ppd("*PPD-Adobe: \"4.3\"\n", "VLprinter", ppd, error));
}
