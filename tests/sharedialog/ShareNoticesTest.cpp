/*
 * Checks the texts and records that tell friends about a share, without any server or window.
 * Grants, a name, a path and a flag go into the share_notices functions; out come notices, one for
 * each friend concerned, and follower entries that follower_text joins into one string. The wire
 * tests then write a notice as archive text and read it back, because the receiver depends on the
 * order of the fields and on a length limit.
 */
#include "archive/ArchiveIn.h"
#include "qt/GbkCodec.h"
#include "sharing/shares/ShareNotices.h"

#include <QString>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The literals here are UTF-8 while the notices hold GBK bytes, so expected texts pass through
// this before they are compared.
std::string gbk(const char* text) { return to_gbk(QString::fromUtf8(text)); }

// The kind is the event and not the right: 1 for a new share, 2 for a changed right, 3 for a
// withdrawn one.
struct Expected {
    std::string account;
    int kind;
    std::string text;
};

// Path and flag are passed once because every notice of one action must carry the same pair.
void expect_notices(const std::list<FileShareMsgDataModel>& notices, const std::vector<Expected>& expected,
                    const std::string& path, const std::string& flag)
{
    // A fatal check, since the loop below moves the iterator once per expected entry and would run
    // past the end of a shorter list.
    ASSERT_EQ(notices.size(), expected.size());
    auto it = notices.begin();
    for (const Expected& want : expected) {
        EXPECT_EQ(it->account(), want.account);
        EXPECT_EQ(it->kind(), want.kind);
        // Both sides are decoded so that a failure prints readable text.
        EXPECT_EQ(from_gbk(it->notice()), from_gbk(want.text));
        EXPECT_EQ(it->text1(), path);
        EXPECT_EQ(it->text5(), flag);
        ++it;
    }
}

} // namespace

TEST(ShareNotices, NewShareTellsEachGranteeWithItsRightInOrder)
{
    const auto out = share_notices::for_new_share({FilePermission("p", 1), FilePermission("q", 2)}, gbk("照片"),
                                                  "/home/me/照片", "1");
    expect_notices(out.notices,
                   {{"p", 1, gbk("  共享了文件《照片》(所有权限)")}, {"q", 1, gbk("  共享了文件《照片》(浏览权限)")}},
                   "/home/me/照片", "1");
    ASSERT_EQ(out.followers.size(), 2u);
    // An entry is the account, a comma and the signed right, with "#" between entries and none at
    // the end.
    EXPECT_EQ(share_notices::follower_text(out.followers), "p,+1#q,+2");
}

TEST(ShareNotices, ChangesGiveRightChangesThenLossesThenGains)
{
    struct Case {
        const char* name;
        std::vector<FilePermission> old_grants;
        std::vector<FilePermission> new_grants;
        std::vector<Expected> notices;
        std::string followers;
    };
    const std::string n = "doc";
    // Losses follow the order of the old grants and gains that of the new ones, hence D before C.
    // A friend whose right merely changes gets a notice but no follower entry: in the first case P
    // is missing from "Q,-1#R,+1". A loss is written as -1 whatever the right was, as B with right
    // 2 shows.
    const std::vector<Case> cases = {
        {"P1,Q2 -> P2,R1",
         {FilePermission("P", 1), FilePermission("Q", 2)},
         {FilePermission("P", 2), FilePermission("R", 1)},
         {{"P", 2, gbk("  修改了文件《doc》的共享权限（所有权限->浏览权限）")},
          {"Q", 3, gbk("  取消了共享文件《doc》")},
          {"R", 1, gbk("  共享了文件《doc》(所有权限)")}},
         "Q,-1#R,+1"},
        {"P2 -> P1", {FilePermission("P", 2)}, {FilePermission("P", 1)},
         {{"P", 2, gbk("  修改了文件《doc》的共享权限（浏览权限->所有权限）")}}, ""},
        {"nothing changed", {FilePermission("P", 1)}, {FilePermission("P", 1)}, {}, ""},
        {"all removed, two added",
         {FilePermission("A", 1), FilePermission("B", 2)},
         {FilePermission("D", 2), FilePermission("C", 1)},
         {{"A", 3, gbk("  取消了共享文件《doc》")},
          {"B", 3, gbk("  取消了共享文件《doc》")},
          {"D", 1, gbk("  共享了文件《doc》(浏览权限)")},
          {"C", 1, gbk("  共享了文件《doc》(所有权限)")}},
         "A,-1#B,-1#D,+2#C,+1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = share_notices::for_change(c.old_grants, c.new_grants, n, "/x/doc", "0");
        expect_notices(out.notices, c.notices, "/x/doc", "0");
        EXPECT_EQ(share_notices::follower_text(out.followers), c.followers);
    }
}

TEST(ShareNotices, WithdrawalNoticesCarryNoPathAndFlagZero)
{
    const auto notices = share_notices::for_withdrawal(
        {FilePermission("a", 1), FilePermission("b", 2), FilePermission("c", 1)}, "dir");
    expect_notices(notices,
                   {{"a", 3, gbk("  取消了共享文件《dir》")},
                    {"b", 3, gbk("  取消了共享文件《dir》")},
                    {"c", 3, gbk("  取消了共享文件《dir》")}},
                   "", "0");
}

TEST(ShareNotices, MachineListsAreReadAsInstanceAndAddress)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The leading "1" is not a machine, so a list with nothing behind it gives no pairs.
    EXPECT_EQ(share_notices::machine_entries("1#"), Pairs{});
    EXPECT_EQ(share_notices::machine_entries(""), Pairs{});
    EXPECT_EQ(share_notices::machine_entries("1#inst-000001,10.0.0.1#inst-000002,10.0.0.2#"),
              (Pairs{{"inst-000001", "10.0.0.1"}, {"inst-000002", "10.0.0.2"}}));
    // A short piece, a piece without a comma and the text after the last "#" are not machines.
    EXPECT_EQ(share_notices::machine_entries("1#a,b#longpiecewithoutcomma#inst-000003,127.0.0.3#tail,x,y,z,zz"),
              (Pairs{{"inst-000003", "127.0.0.3"}}));
}

TEST(ShareNotices, FollowersWithNothingToSayGiveAShortText)
{
    EXPECT_EQ(share_notices::follower_text({}), "");
    // The entry holds the right first, while the text puts the account first.
    EXPECT_EQ(share_notices::follower_text({FollowerEntry{-1, "x@y.z"}}), "x@y.z,-1");
}

TEST(ShareNotices, ArchiveHoldsKindTextReceiverPathFlagAndNeverTheRemark)
{
    FileShareMsgDataModel notice = FileShareMsgDataModel::make("p@x.cn", gbk("  共享了文件《a》(所有权限)"), 1);
    notice.set_text1("/home/a");
    notice.set_text5("1");
    notice.set_text4("remark-not-sent");
    const std::string wire = share_notices::wire_text(notice);
    EXPECT_EQ(wire.find("remark-not-sent"), std::string::npos);
    std::istringstream in(wire);
    ArchiveIn archive(in);
    int kind = 0;
    std::string text, receiver, path, flag;
    // The archive has no field names, so reading in this order is itself the check of the layout.
    archive >> kind >> text >> receiver >> path >> flag;
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(text, notice.notice());
    EXPECT_EQ(receiver, "p@x.cn");
    EXPECT_EQ(path, "/home/a");
    EXPECT_EQ(flag, "1");
}

TEST(ShareNotices, AnOverlongNoticeIsSentWithoutItsPathInsteadOfCut)
{
    FileShareMsgDataModel notice = FileShareMsgDataModel::make("p@x.cn", gbk("  共享了文件《a》(所有权限)"), 1);
    // The path alone has 2001 bytes, which pushes the archive over the limit.
    notice.set_text1("/" + std::string(2000, 'd'));
    notice.set_text5("1");
    const std::string wire = share_notices::wire_text(notice);
    ASSERT_LE(wire.size(), share_notices::kMaxWireText);
    FileShareMsgDataModel read;
    read.from_archive_text(wire);
    // The path is dropped as a whole, as a cut one would name a different file, while text and
    // flag arrive unchanged.
    EXPECT_EQ(read.text1(), "");
    EXPECT_EQ(read.notice(), notice.notice());
    EXPECT_EQ(read.text5(), "1");

    // A name that alone is too long is shortened, and the archive still reads whole.
    const std::string long_name(3000, 'n');
    notice = FileShareMsgDataModel::make("p@x.cn", share_notices::shared_text(long_name, 1), 1);
    const std::string cut = share_notices::wire_text(notice);
    ASSERT_LE(cut.size(), share_notices::kMaxWireText);
    // A fresh record, so that fields left from the first reading cannot satisfy the checks.
    read = FileShareMsgDataModel();
    read.from_archive_text(cut);
    EXPECT_EQ(read.account(), "p@x.cn");
    // No flag was set on this notice, so it arrives as "0".
    EXPECT_EQ(read.text5(), "0");
    // rfind with position 0 tests for a prefix: the beginning of the notice survives and the name
    // is what gets shorter.
    EXPECT_EQ(read.notice().rfind(gbk("  共享了文件《nnn"), 0), 0u);
}
