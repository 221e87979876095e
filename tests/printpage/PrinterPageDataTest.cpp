// What the printer page lists, from plain lists: the kind of each local queue by its key, the own, friends' and
// group printers with their states, the names the shared records take, and the colour mode rows hand on.

#include "printing/pages/PrinterPageData.h"

#include <gtest/gtest.h>

namespace {

// Leaves the owner fields and the state at their defaults, as these are what the functions under
// test fill in.
PrinterRowData local(const std::string& name, const std::string& key, int colour = 1)
{
    PrinterRowData row;
    row.printer_name = name;
    row.driver_key = key;
    row.colour_mode = colour;
    return row;
}

UserSharePrint friend_printer(const std::string& owner, const std::string& key, const std::string& shown,
                              int colour = 1)
{
    UserSharePrint printer;
    printer.set_owner_account(owner);
    printer.set_owner_instance("@C++3381|" + owner);
    printer.set_printer_name(key);
    printer.set_announced_display_text(shown);
    printer.set_int5(colour);
    return printer;
}

SharePrint shared(const std::string& owner, const std::string& key, const std::string& remark = {})
{
    SharePrint record;
    record.set_owner_account(owner);
    record.set_printer_name(key);
    record.set_remark(remark);
    return record;
}

} // namespace

// A virtual key needs three pieces: "VLprinter#a" has two and counts as physical. A % at the end
// of the owner turns a friend's printer into a group's and stays part of the owner. The two
// outputs are filled for virtual keys only.
TEST(PrinterPageData, KeysAreClassifiedByTheirPieces)
{
    struct Case {
        std::string key;
        PrinterKeyKind kind;
        std::string owner;
        std::string owner_key;
    };
    const Case cases[] = {
        {"VLprinter#a#b", PrinterKeyKind::friend_virtual, "a", "b"},
        {"VLprinter#a%#b", PrinterKeyKind::group_virtual, "a%", "b"},
        {"VLprinter#a", PrinterKeyKind::physical, "", ""},
        {"Duvrekprinter#x", PrinterKeyKind::outdated, "", ""},
        {"Duvrekprinter", PrinterKeyKind::outdated, "", ""},
        {"HP_LaserJet_1020", PrinterKeyKind::physical, "", ""},
        {"", PrinterKeyKind::physical, "", ""},
    };
    for (const Case& c : cases) {
        // Fresh strings for each case, so a value left from the case before cannot hide an output
        // that was not set.
        std::string owner;
        std::string owner_key;
        EXPECT_EQ(classify_printer_key(c.key, &owner, &owner_key), c.kind) << c.key;
        EXPECT_EQ(owner, c.owner) << c.key;
        EXPECT_EQ(owner_key, c.owner_key) << c.key;
    }
}

// Mode 2 is the one value that passes through; zero, negative and unknown modes fall back to 1.
TEST(PrinterPageData, OnlyAColourPrinterSharesInColour)
{
    for (int mode : {-1, 0, 1, 3, 256})
        EXPECT_EQ(share_colour_mode(mode), 1) << mode;
    EXPECT_EQ(share_colour_mode(2), 2);
}

// The description wins over the queue's name, which is used when the description is empty. The
// model becomes the key with its spaces turned into underscores, and a queue without a model gives
// false.
TEST(PrinterPageData, QueuesAreNamedByTheirDescriptionAndNeedADriver)
{
    PrinterRowData row;
    EXPECT_TRUE(local_printer_row({"Office_1", "HP LaserJet 1020", "办公室", 2}, row));
    EXPECT_EQ(row.printer_name, "\xb0\xec\xb9\xab\xca\xd2"); // 办公室 in the 8-bit code page
    EXPECT_EQ(row.driver_key, "HP_LaserJet_1020");
    EXPECT_EQ(row.colour_mode, 2);
    // The row is used again on purpose: "Lab" has to replace the name left by the first call.
    EXPECT_TRUE(local_printer_row({"Lab", "Generic PDF", "", 1}, row));
    EXPECT_EQ(row.printer_name, "Lab");
    EXPECT_FALSE(local_printer_row({"Raw", "", "raw queue", 1}, row));
}

TEST(PrinterPageData, OwnFriendsAndGroupPrintersWithTheirStates)
{
    // The seven queues split by key: three physical ones become own printers, two go to the
    // friends, one to the installed group printers, and the outdated last one appears in none of
    // the lists.
    const QList<PrinterRowData> locals = {
        local("Office", "HP_1020"),
        local("Office 2", "HP_1020"),
        local("Lab", "Canon"),
        local("VLDuvrek#f@x.cn#K", "VLprinter#f@x.cn#K", 2),
        local("VLDuvrek#gone@x.cn#Z", "VLprinter#gone@x.cn#Z"),
        local("VLDuvrek#g@x.cn%#C", "VLprinter#g@x.cn%#C"),
        local("old", "Duvrekprinter#1"),
    };
    const std::list<SharePrint> shares = {shared("me@x.cn", "HP_1020", "R1"), shared("other@x.cn", "Canon")};
    // Not const, because the call writes each friend printer's install state back into int6,
    // checked below.
    std::list<UserSharePrint> friends = {friend_printer("f@x.cn", "K", "Kay"),
                                         friend_printer("f@x.cn", "L", "Ell", 2)};
    const PrinterPageLists lists = build_printer_lists(locals, shares, friends, "me@x.cn", "@C++3381|ME");

    // Two printers of one driver share its key, so both show as shared; another account's record counts not.
    ASSERT_EQ(lists.own.size(), 3);
    for (int i : {0, 1}) {
        EXPECT_EQ(lists.own[i].state, 2);
        EXPECT_EQ(lists.own[i].owner_account, "me@x.cn");
        EXPECT_EQ(lists.own[i].owner_instance, "@C++3381|ME");
        EXPECT_EQ(lists.own[i].remark, "R1");
        EXPECT_EQ(lists.own[i].kind, 1);
    }
    EXPECT_EQ(lists.own[2].state, 1);
    EXPECT_TRUE(lists.own[2].owner_account.empty());

    // The installed friend's printer is listed once; its owner's other printer is offered for install; a
    // virtual printer whose owner no longer shares it cannot be reached.
    ASSERT_EQ(lists.friends.size(), 3);
    // Installed printers come first, in the order of the local queues, and the ones on offer
    // follow.
    EXPECT_EQ(lists.friends[0].printer_name, "VLDuvrek#f@x.cn#K");
    EXPECT_EQ(lists.friends[0].state, 2);
    EXPECT_EQ(lists.friends[0].owner_account, "f@x.cn");
    EXPECT_EQ(lists.friends[0].owner_printer_key, "K");
    // The colour comes from the local queue, which has 2; the friend's record for K says 1.
    EXPECT_EQ(lists.friends[0].colour_mode, 2);
    EXPECT_EQ(lists.friends[1].state, 3);
    EXPECT_EQ(lists.friends[1].owner_account, "gone@x.cn");
    const PrinterRowData& offered = lists.friends[2];
    EXPECT_EQ(offered.state, 1);
    // The name on offer is put together from prefix, owner and shown text. The driver key holds
    // the shown text "Ell" too, while the owner's real key "L" is kept apart in owner_printer_key.
    EXPECT_EQ(offered.printer_name, "Varbolinte#f@x.cn#Ell");
    EXPECT_EQ(offered.driver_key, "Ell");
    EXPECT_EQ(offered.owner_account, "f@x.cn");
    EXPECT_EQ(offered.owner_instance, "@C++3381|f@x.cn");
    EXPECT_EQ(offered.owner_printer_key, "L");
    EXPECT_EQ(offered.colour_mode, 2);
    // K is installed and gets 2; L is only offered and gets 1.
    EXPECT_EQ(friends.front().int6(), 2);
    EXPECT_EQ(friends.back().int6(), 1);

    ASSERT_EQ(lists.installed_group.size(), 1);
    EXPECT_EQ(lists.installed_group[0].owner_account, "g@x.cn%");
    EXPECT_EQ(lists.installed_group[0].owner_printer_key, "C");
    // The call receives no list of group printers, and the installed one is in state 3 here, like
    // the friend's printer that is no longer shared.
    EXPECT_EQ(lists.installed_group[0].state, 3);
}

// A group printer is matched by owner and owner's key, not by name: "Colour" finds its queue
// although the queue's name is longer.
TEST(PrinterPageData, GroupPrintersShowAsTheirLocalPrinterOrAsNotInstalled)
{
    const QList<PrinterRowData> installed = {local("VLDuvrek#g@x.cn%#Colour", "VLprinter#g@x.cn%#C")};
    // local() sets no owner, so the two fields are added by hand, with the values the list builder
    // gives for such a key. The lambda is called at once, which lets the list be const.
    const QList<PrinterRowData> with_owner = [&] {
        QList<PrinterRowData> list = installed;
        list[0].owner_account = "g@x.cn%";
        list[0].owner_printer_key = "C";
        return list;
    }();
    PrinterRowData here;
    here.state = 2;
    here.printer_name = "Colour";
    here.owner_account = "g@x.cn%";
    here.owner_printer_key = "C";
    // The copy starts in state 2 as well, so the 1 expected below proves that a failed match
    // resets the state.
    PrinterRowData elsewhere = here;
    elsewhere.owner_printer_key = "D";
    elsewhere.printer_name = "Dee";
    match_group_printer(here, with_owner);
    match_group_printer(elsewhere, with_owner);
    EXPECT_EQ(here.state, 2);
    EXPECT_EQ(here.printer_name, "VLDuvrek#g@x.cn%#Colour");
    EXPECT_EQ(here.driver_key, "VLprinter#g@x.cn%#C");
    EXPECT_EQ(elsewhere.state, 1);
    EXPECT_EQ(elsewhere.printer_name, "Varbolinte#g@x.cn%#Dee");
    EXPECT_EQ(elsewhere.driver_key, "Dee");
}

// Records are matched by key and take the local printer's name. The result tells whether a name
// changed: the second call finds it already in place and returns false. A record without a local
// printer keeps its old name.
TEST(PrinterPageData, SharedRecordsTakeTheCurrentNameOfTheirPrinter)
{
    std::list<SharePrint> shares = {shared("me@x.cn", "HP_1020"), shared("me@x.cn", "Gone")};
    shares.back().set_display_name("kept");
    EXPECT_TRUE(update_display_names(shares, {local("前台", "HP_1020"), local("Lab", "Canon")}));
    EXPECT_EQ(shares.front().display_name(), "前台");
    EXPECT_EQ(shares.back().display_name(), "kept");
    EXPECT_FALSE(update_display_names(shares, {local("前台", "HP_1020")}));
}
