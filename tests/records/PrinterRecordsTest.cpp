/*
 * Checks printer share records: their current layout, the older layout with bare account names,
 * and lists in which some records lack the tail. The tail is the version, printer option and
 * remark after the grants. It may be missing or damaged without failing the read, in which case
 * defaults take its place. Tests that preset other values first show that the defaults really are
 * written.
 */
#include "RecordArchive.h"
#include "archive/ArchiveIn.h"
#include "core/records/Printfer_model.h"
#include "core/records/SharePrint.h"
#include "core/records/UserSharePrint.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

SharePrint sample_print(const std::string& remark)
{
    SharePrint print;
    print.set_owner_account("o@x.y");
    print.set_printer_name("HP 1");
    print.set_printer_option(3);
    print.set_remark(remark);
    print.permissions().push_back(FilePermission("a", 1));
    return print;
}

} // namespace

TEST(SharePrint, GoldenBytesWithTail)
{
    SharePrint print = sample_print("r");
    print.set_grant_count(9); // always taken from the list
    // The grant count 1 is followed by the grant class prefix " 0 0" and the grant "a" with right
    // 1. The tail is 338100, option 3 and the remark.
    EXPECT_EQ(archive_of(print), std::string(kHeader) + " 0 0 5 o@x.y 4 HP 1 1 0 0 1 a 1 338100 3 1 r\n");
    // Writing stores the list size in the record too, replacing the 9.
    EXPECT_EQ(print.grant_count(), 1);

    SharePrint none;
    none.set_owner_account("o");
    // With no grants the grant prefix is missing as well: the tail follows the count 0 directly.
    EXPECT_EQ(archive_of(none), std::string(kHeader) + " 0 0 1 o 0  0 338100 1 0 \n");
}

TEST(SharePrint, TailFlagDecidesWhetherTheTailIsRead)
{
    SharePrint print = sample_print("r");
    const std::string text = archive_of(print);

    SharePrint with_tail;
    ASSERT_TRUE(read_back(text, with_tail));
    EXPECT_EQ(with_tail.printer_option(), 3);
    EXPECT_EQ(with_tail.remark(), "r");

    SharePrint without_tail;
    // The flag is set on the reader before reading and is not stored in the text, so the caller
    // must know whether a tail should be consumed.
    without_tail.set_tail_flag(false);
    int next = 0;
    ASSERT_TRUE(read_back(text, without_tail, next));
    EXPECT_EQ(next, 338100); // the tail is still in the stream
    EXPECT_EQ(without_tail.printer_option(), 1);
    ASSERT_EQ(without_tail.permissions().size(), 1u);
}

// The limit is inclusive: 800 bytes stay and 801 are dropped. Writing puts the long remark into
// the text first and clears it in the record afterwards, and reading clears it again.
TEST(SharePrint, RemarkOverEightHundredBytesIsClearedByEveryPass)
{
    SharePrint keep = sample_print(std::string(800, 'k'));
    SharePrint clear = sample_print(std::string(801, 'c'));
    const std::string kept = archive_of(keep);
    const std::string cleared = archive_of(clear);
    EXPECT_EQ(keep.remark().size(), 800u);
    EXPECT_EQ(clear.remark(), "");
    EXPECT_NE(cleared.find(" 801 " + std::string(801, 'c')), std::string::npos) << "written with the remark";

    SharePrint read;
    ASSERT_TRUE(read_back(cleared, read));
    EXPECT_EQ(read.remark(), "");
    ASSERT_TRUE(read_back(kept, read));
    EXPECT_EQ(read.remark().size(), 800u);
}

TEST(SharePrint, UnreadableTailGivesDefaults)
{
    const std::string grants = std::string(kHeader) + " 0 0 5 o@x.y 4 HP 1 1 0 0 1 a 1";
    // The tails break off at different points: before the version, after it, at an option that is
    // no number, at a remark longer than the input, and before the remark.
    for (const std::string tail : {"", " 337300", " 337300 x", " 337300 2 999999999 r", " 337300 2"}) {
        SharePrint read = sample_print("old");
        read.set_printer_option(9);
        ASSERT_TRUE(read_back(grants + tail, read)) << tail;
        // The tail counts as a whole or not at all. In the last two cases option 2 is readable,
        // yet the option becomes 1, and the version 337300 is not kept either.
        EXPECT_EQ(read.writer_version(), 338100) << tail;
        EXPECT_EQ(read.printer_option(), 1) << tail;
        EXPECT_EQ(read.remark(), "") << tail;
        // Reading replaces the grant that sample_print had put in, so the size is 1 and not 2.
        ASSERT_EQ(read.permissions().size(), 1u);
        EXPECT_EQ(read.permissions()[0].account(), "a");
    }
}

TEST(SharePrint_old, ReadsAccountsAndConvertsToGrantsWithAllRights)
{
    // In this layout the count 2 is followed by plain account texts, with no grant prefix and no
    // rights. The tail has a version and an option but no remark.
    const std::string text = std::string(kHeader) + " 0 0 5 o@x.y 4 HP 1 2 1 a 1 b 337000 4\n";
    SharePrint_old old;
    ASSERT_TRUE(read_back(text, old));
    ASSERT_EQ(old.accounts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(old.writer_version(), 337000);

    const SharePrint print = old.to_share_print();
    EXPECT_EQ(print.owner_account(), "o@x.y");
    EXPECT_EQ(print.printer_name(), "HP 1");
    EXPECT_EQ(print.printer_option(), 4);
    // Conversion does not carry over 337000: the new record has the current version, and both
    // accounts get right 1.
    EXPECT_EQ(print.writer_version(), 338100);
    ASSERT_EQ(print.permissions().size(), 2u);
    EXPECT_EQ(print.permissions()[0], FilePermission("a", 1));
    EXPECT_EQ(print.permissions()[1], FilePermission("b", 1));

    SharePrint_old no_tail;
    ASSERT_TRUE(read_back(std::string(kHeader) + " 0 0 1 o 1 p 0", no_tail));
    EXPECT_EQ(no_tail.writer_version(), 338100);
    EXPECT_EQ(no_tail.printer_option(), 1);
}

TEST(UserSharePrint, DisplayTextFallsBackToThePrinterName)
{
    // The announced text is used from 1 to 800 bytes. An empty one or one of 801 bytes gives way
    // to the printer name, which is set beforehand here.
    const std::pair<std::string, std::string> cases[] = {
        {"Office", "Office"}, {"", "HP 1"}, {std::string(800, 'd'), std::string(800, 'd')}, {std::string(801, 'd'), "HP 1"}};
    for (const auto& c : cases) {
        UserSharePrint print;
        print.set_printer_name("HP 1");
        print.set_announced_display_text(c.first);
        EXPECT_EQ(print.text4(), c.second) << c.first.size();
    }
    UserSharePrint defaults;
    EXPECT_EQ(defaults.int5(), 0);
    EXPECT_EQ(defaults.int6(), 1);
    EXPECT_EQ(defaults.int7(), 1);
    const Printfer_model job("a", "b", "d");
    EXPECT_EQ(job.text3(), "");
    EXPECT_EQ(job.text4(), "d");
    EXPECT_EQ(job.value(), 0);
}

TEST(SharePrint, ListReaderKeepsTheRecordsAfterOneWithoutATail)
{
    // b's tail is missing; c follows at once. A plain read would misread c's account as b's tail.
    const std::string list = std::string(kHeader) +
                             " 4 0 0 1 a 1 p 1 0 0 1 x 1 338100 2 0  1 b 1 q 0 1 c 1 r 0 338100 3 1 z 1 d 1 s 0\n";
    // Class prefixes appear just at their first use, in the first record, so the four records have
    // to be read in order through one ArchiveIn.
    std::istringstream stream(list);
    ArchiveIn ar(stream);
    int count = 0;
    ar >> count;
    ASSERT_EQ(count, 4);
    std::vector<SharePrint> prints(4);
    for (SharePrint& print : prints)
        print.read_from_list(ar, stream);
    EXPECT_EQ(prints[0].printer_option(), 2);
    // After b's grant count 0 comes 1, the length of c's account, where the first record has
    // 338100. The reader must leave that 1 in place, or c could not be read.
    EXPECT_EQ(prints[1].owner_account(), "b");
    EXPECT_EQ(prints[1].writer_version(), 338100);
    EXPECT_EQ(prints[1].printer_option(), 1);
    EXPECT_EQ(prints[2].owner_account(), "c");
    EXPECT_EQ(prints[2].printer_option(), 3);
    EXPECT_EQ(prints[2].remark(), "z");
    // The last record ends the file without a tail.
    EXPECT_EQ(prints[3].owner_account(), "d");
    EXPECT_EQ(prints[3].printer_option(), 1);
    EXPECT_EQ(prints[3].remark(), "");
}
