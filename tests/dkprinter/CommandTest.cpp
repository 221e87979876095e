// DKprinter's command line: the grammar, the colour rule and fields that try to break out of their place.
#include "PrinterCommand.h"
#include "VirtualPrinter.h"

#include <gtest/gtest.h>

using Action = PrinterCommand::Action;

TEST(PrinterCommandGrammar, EachFormReadsAsItsAction)
{
    // The two suffixes and the colour are compared for install rows only, so what the other rows
    // hold there has no effect. The folder is compared for each row, including those whose action
    // is none.
    struct Case {
        const char* text;
        Action action;
        const char* driver_suffix;
        const char* printer_suffix;
        const char* folder;
        bool colour;
    };
    // In the first row the fields are INSTALL, a%40x.cn, HP_LaserJet_1020, 1 and Office%202. The
    // driver suffix joins fields 1 and 2, the printer suffix joins fields 1 and 4, and field 3
    // gives the colour. Escapes are decoded after the split, so %20 ends up as a space inside the
    // name.
    const Case cases[] = {
        {"INSTALL#a%40x.cn#HP_LaserJet_1020#1#Office%202:/opt/vl/", Action::install, "#a@x.cn#HP_LaserJet_1020",
         "#a@x.cn#Office 2", "/opt/vl/", false},
        // Five or more fields install whatever field 0 says; fields after the fourth are not read.
        {"anything#a#b#1#n#extra:/p/", Action::install, "#a#b", "#a#n", "/p/", false},
        {"#a#b#0#n", Action::install, "#a#b", "#a#n", "", true},
        // "INSTALL" alone: empty suffixes, mono, the current folder.
        {"INSTALL", Action::install, "", "", "", false},
        // Fewer than five fields with a folder match nothing.
        {"INSTALL#a#b#1:/p/", Action::none, "", "", "/p/", false},
        {"INSTALL:/p/", Action::none, "", "", "/p/", false},
        // A folder with ":" pieces keeps the first two, joined (a drive letter survives).
        {"INSTALL#a#b#1#n:C:/a:b/c/", Action::install, "#a#b", "#a#n", "C:/a", false},
        {"INSTALL#a#b#1#n:/x:y/", Action::install, "#a#b", "#a#n", "/x:y/", false},
        {"INSTALL#a#b#1#n:/x/", Action::install, "#a#b", "#a#n", "/x/", false},
        {"UNINSTALL", Action::uninstall, "", "", "", false},
        {"SHOW_WINDOWS", Action::show_windows, "", "", "", false},
        // SHOW_WINDOWS goes before everything but an install; text holding VLprinter is a save-job request.
        {"SHOW_WINDOWS VLprinter", Action::show_windows, "", "", "", false},
        {"doc*VLprinter", Action::save_job, "", "", "", false},
        {"VLprinter#a#b:/x/", Action::save_job, "", "", "/x/", false},
        {"REGISTER", Action::register_, "", "", "", false},
        {"GETJOB", Action::get_job, "", "", "", false},
        {"INSTALL ", Action::none, "", "", "", false},
        {"", Action::none, "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PrinterCommand command = parse_printer_command(c.text);
        EXPECT_EQ(command.action, c.action);
        // Text that matches no form gives Action::none with an empty refusal. A refusal is kept
        // for an install whose fields are unacceptable.
        EXPECT_EQ(command.refusal, "");
        EXPECT_EQ(command.folder, c.folder);
        if (c.action == Action::install) {
            EXPECT_EQ(command.driver_suffix, c.driver_suffix);
            EXPECT_EQ(command.printer_suffix, c.printer_suffix);
            EXPECT_EQ(command.colour, c.colour);
        }
    }
}

// The field is read as a leading integer, so a space, a plus sign, a leading zero or trailing
// letters still give 1. 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits, yet it has to stay
// colour.
TEST(PrinterCommandGrammar, OnlyAFieldReadingAsOneIsMono)
{
    const std::pair<const char*, bool> cases[] = {
        {"1", false}, {" 1", false}, {"+1", false}, {"01", false}, {"1abc", false},
        {"0", true},  {"2", true},   {"", true},    {"abc", true}, {"-1", true},
        {"11", true}, {"4294967297", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(colour_from_field(c.first), c.second);
        // The same field goes through a whole command to show that the parser agrees with
        // colour_from_field. An empty field gives "INSTALL#a#b##n", which still counts as five
        // fields and so remains an install.
        const PrinterCommand command =
            parse_printer_command(std::string("INSTALL#a#b#") + percent_encode(c.first) + "#n:/p/");
        EXPECT_EQ(command.colour, c.second);
    }
}

// Each hostile field either comes back exactly as it was meant or refuses the install; nothing shifts into
// another field and nothing is cut into another meaning.
TEST(PrinterCommandGrammar, HostileFieldsRoundTripOrAreRefused)
{
    struct Case {
        const char* what;
        std::string account;
        std::string name;
        bool refused;
    };
    // The limit applies to the joined suffix and not to one field: "#a#" is 3 bytes, so a name of
    // 256 bytes reaches exactly 259 and passes, while 1 + 200 + 1 + 100 = 302 is refused. A "#" is
    // allowed in the name because the name comes last; in the account, "#a#b#n" could also be read
    // as account a with name b#n. The NUL row passes its length, or the string would end at "Off".
    const Case cases[] = {
        {"300 bytes", std::string(300, 'x'), "n", true},
        {"259 bytes in the name", "a", std::string(259 - 3, 'n'), false},
        {"suffix past 259 bytes", std::string(200, 'a'), std::string(100, 'n'), true},
        {"# in the name", "a", "Office#2", false},
        {"# in the account", "a#b", "n", true},
        {": in both", "a:b", "C:/x", false},
        {"% in both", "100%", "50%", false},
        {"/ and ../", "../a", "../../etc/passwd", false},
        {"line break", "a", "Office\n*cupsFilter2: \"evil\"", true},
        {"quote", "a", "Off\"ice", true},
        {"NUL", "a", std::string("Off\0ice", 7), true},
        {"invalid UTF-8", "a", "Off\xff", true},
        {"Chinese", "张三@x.cn", "办公室 打印机", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "INSTALL#" + percent_encode(c.account) + "#KEY#1#" + percent_encode(c.name) + ":/p/";
        const PrinterCommand command = parse_printer_command(text);
        // A refused install still reports Action::install, so a caller has to look at the refusal
        // as well as the action.
        ASSERT_EQ(command.action, Action::install);
        EXPECT_EQ(!command.refusal.empty(), c.refused) << command.refusal;
        if (!c.refused) {
            EXPECT_EQ(command.driver_suffix, "#" + c.account + "#KEY");
            EXPECT_EQ(command.printer_suffix, "#" + c.account + "#" + c.name);
            EXPECT_EQ(command.folder, "/p/");
        }
    }
    // Unencoded separators split as the grammar says; a broken escape is refused.
    EXPECT_EQ(parse_printer_command("INSTALL#a#b#1#Off%zzice:/p/").refusal.empty(), false);
    // The ":" that starts the folder ends the field before decoding, so the escape has one digit
    // here and none in the next check.
    EXPECT_EQ(parse_printer_command("INSTALL#a#b#1#Office%2:/p/").refusal.empty(), false);
    EXPECT_EQ(parse_printer_command("INSTALL#a#b#1#Office%:/p/").refusal.empty(), false);
}

TEST(VirtualPrinterNames, QueueNameIsStableValidAndTellsPrintersApart)
{
    const std::string a = virtual_printer::queue_name("#a@x.cn#Office 2");
    EXPECT_EQ(a, virtual_printer::queue_name("#a@x.cn#Office 2"));
    EXPECT_NE(a, virtual_printer::queue_name("#a@x.cn#Office 3"));
    EXPECT_EQ(a.rfind("VLDuvrek_", 0), 0u);
    // The prefix is 9 characters long and 16 more follow it.
    EXPECT_EQ(a.size(), 9u + 16u);
    EXPECT_TRUE(is_valid_printer_name(a));
    // An empty suffix is what a bare INSTALL produces, so it too must give a usable queue name.
    EXPECT_TRUE(is_valid_printer_name(virtual_printer::queue_name("")));
}

TEST(VirtualPrinterNames, DeviceUriCarriesTheDriverSuffixExactly)
{
    // The suffixes hold characters with a meaning of their own in a URI: a raw "#" would start a
    // fragment and a raw "?" a query, and the driver suffix would be cut there.
    for (const std::string& suffix : {std::string("#a@x.cn#HP_LaserJet_1020"), std::string("#张三#a/b:c%d e"),
                                     std::string("#g%#k?x=1&y")}) {
        const std::string uri = virtual_printer_uri(suffix);
        EXPECT_EQ(uri.rfind("duvrek:/", 0), 0u);
        // The search starts at 8, just past "duvrek:/". "%" is not in the set because it
        // introduces the escapes.
        EXPECT_EQ(uri.find_first_of(" #?&", 8), std::string::npos) << uri;
        std::string back;
        ASSERT_TRUE(driver_suffix_from_uri(uri, back));
        EXPECT_EQ(back, suffix);
    }
    // Pins the written form, since a round trip alone would also pass if both directions changed
    // together.
    EXPECT_EQ(virtual_printer_uri("#a@x.cn#HP_LaserJet_1020"), "duvrek:/%23a%40x.cn%23HP_LaserJet_1020");
    std::string out;
    // A URI of another scheme is turned down.
    EXPECT_FALSE(driver_suffix_from_uri("ipp://host/x", out));
}
