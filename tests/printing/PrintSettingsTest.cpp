// The sender's printer settings as the queue gets them, and the spool records' replies.
#include "print/DevModeSettings.h"
#include "printing/PrintQueueDataDriver.h"

#include <gtest/gtest.h>

using S = DevModeSettings;

// A default PageSettings stands for the queue's own settings. A case names only what its record
// changes, so the eight comparisons also catch a field that moved without being asked to.
TEST(DevModeTable, FieldsMapToQueueSettings)
{
    struct Case {
        const char* what;
        std::string record;
        PageSettings expected;
    };
    auto settings = [](auto change) {
        PageSettings s;
        change(s);
        return s;
    };
    // The 219 bytes are one short of the 220 used in the next test. They hold 1 rather than 0, so
    // reading them anyway would give 257 in a 16-bit field and not pass as blank.
    const std::vector<Case> cases = {
        {"too short: the queue's own", std::string(219, '\1'), PageSettings()},
        {"blank record", S::make({}), PageSettings()},
        {"2 copies landscape A4 long-edge duplex colour",
         S::make({{S::dmCopies, 2}, {S::dmOrientation, 2}, {S::dmPaperSize, 9}, {S::dmDuplex, 2}, {S::dmColor, 2}}),
         settings([](PageSettings& s) {
             s.copies = 2;
             s.orientation = PageSettings::Orientation::landscape;
             // Paper size 9 gives the upright 210 by 297 although the record asks for landscape:
             // the orientation is handed on separately and the sides are not swapped.
             s.paper_width_mm = 210;
             s.paper_height_mm = 297;
             s.duplex = PageSettings::Duplex::long_edge;
             s.colour = PageSettings::Colour::colour;
         })},
        {"portrait letter short-edge grey collated 600 dpi",
         S::make({{S::dmOrientation, 1}, {S::dmPaperSize, 1}, {S::dmDuplex, 3}, {S::dmColor, 1}, {S::dmCollate, 1},
                  {S::dmPrintQuality, 600}}),
         settings([](PageSettings& s) {
             s.orientation = PageSettings::Orientation::portrait;
             s.paper_width_mm = 215.9;
             s.paper_height_mm = 279.4;
             s.duplex = PageSettings::Duplex::short_edge;
             s.colour = PageSettings::Colour::grayscale;
             s.collate = 1;
             s.resolution_dpi = 600;
         })},
        {"user paper in tenths of a millimetre, taken as they are",
         S::make({{S::dmPaperSize, 256}, {S::dmPaperWidth, 1000}, {S::dmPaperLength, 1500}}),
         settings([](PageSettings& s) {
             // Size 256 takes the sides from the record's own width and length: 1000 tenths become
             // 100 mm and 1500 become 150 mm.
             s.paper_width_mm = 100;
             s.paper_height_mm = 150;
         })},
        {"damaged values keep the queue's", S::make({{S::dmCopies, -5}, {S::dmOrientation, 9}, {S::dmPaperSize, 999},
                                                     {S::dmDuplex, 7}, {S::dmPrintQuality, -4}, {S::dmCollate, 3}}),
         PageSettings()},
        {"copies beyond the bound", S::make({{S::dmCopies, 1000}}), PageSettings()},
    };
    for (const Case& c : cases) {
        const PageSettings got = DevModeSettings(c.record).page_settings();
        EXPECT_EQ(got.copies, c.expected.copies) << c.what;
        EXPECT_EQ(got.orientation, c.expected.orientation) << c.what;
        // The sides are doubles, so they are compared with gtest's tolerance of four units in the
        // last place, not bit for bit.
        EXPECT_DOUBLE_EQ(got.paper_width_mm, c.expected.paper_width_mm) << c.what;
        EXPECT_DOUBLE_EQ(got.paper_height_mm, c.expected.paper_height_mm) << c.what;
        EXPECT_EQ(got.duplex, c.expected.duplex) << c.what;
        EXPECT_EQ(got.colour, c.expected.colour) << c.what;
        EXPECT_EQ(got.collate, c.expected.collate) << c.what;
        EXPECT_EQ(got.resolution_dpi, c.expected.resolution_dpi) << c.what;
    }
}

TEST(DevModeTable, FieldsAreLittleEndianAtTheirOffsets)
{
    std::string record(220, '\0');
    // The low byte comes first: 3 + 1 * 256 = 259. Read the other way round, the same bytes would
    // give 769.
    record[86] = '\x03';
    record[87] = '\x01';
    EXPECT_EQ(DevModeSettings(record).field(S::dmCopies), 259);
    // Two 0xff bytes read as -1, so a field is a signed 16-bit number; a record longer than 220
    // bytes is still read.
    EXPECT_EQ(DevModeSettings(std::string(1025, '\xff')).field(S::dmCollate), -1);
}

TEST(SpoolReplies, StatusZeroOrMissingIsSuccess)
{
    struct Case {
        const char* reply;
        bool ok;
    };
    // An object without a status succeeds, and the string "0" counts like the number. Text that
    // does not parse and an array both fail, so a lost reply is not taken for success.
    for (const Case& c : std::vector<Case>{{R"({"status":0})", true},
                                           {R"({"origin":[]})", true},
                                           {R"({"status":"0"})", true},
                                           {R"({"status":1})", false},
                                           {R"({"status":-1})", false},
                                           {"", false},
                                           {"not json", false},
                                           {"[0]", false}})
        EXPECT_EQ(PrintQueueDataDriver::reply_succeeded(c.reply), c.ok) << c.reply;
}

TEST(SpoolRecords, PendingAndFinishedByStatus)
{
    PrintQueueDataDriver& driver = PrintQueueDataDriver::instance();
    QList<PrintQueueModel> list;
    // The uuid below is the list's size before the append, which is the record's position. Status
    // 1 sits at positions 1 and 6, the pending two; of the other five records four count as
    // finished and one is in neither list.
    for (int status : {0, 1, 2, 3, 4, 5, 1}) {
        PrintQueueModel record;
        record.status = status;
        record.uuid = QString::number(list.size());
        list.append(record);
    }
    driver.replace_list(list);
    QList<PrintQueueModel> pending;
    QList<PrintQueueModel> finished;
    driver.collect_pending(pending);
    driver.collect_finished(finished);
    ASSERT_EQ(pending.size(), 2);
    EXPECT_EQ(pending[0].uuid, "1");
    EXPECT_EQ(pending[1].uuid, "6");
    EXPECT_EQ(finished.size(), 4);
    // The driver is one shared instance, so its list is emptied to keep these records out of later
    // tests in the same process.
    driver.replace_list({});
}
