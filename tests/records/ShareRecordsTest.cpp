/*
 * Checks file shares and the records nested in them: the file entry, the grants and the share id.
 * Golden texts fix the byte layout, including the class prefixes, which appear once per class and
 * archive. Other tests cover the versions at which the id and the reserved text were added, and
 * what a new share holds before anything is read.
 */
#include "RecordArchive.h"
#include "core/records/NetShareFile.h"
#include "core/records/ShareFile.h"

#include <QIcon>
#include <QPixmap>
#include <gtest/gtest.h>


namespace {

// A share id is exactly 32 lowercase hex digits; uppercase letters or dashes fail.
bool is_share_id(const std::string& id)
{
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Uses a fixed share id, since the one given by the constructor differs per share and could not
// appear in a golden text.
ShareFile sample_share()
{
    ShareFile share;
    share.set_owner_email("o@x.y");
    share.set_share_id("0123456789abcdef0123456789abcdef");
    DK_Files file;
    file.set_name("a b");
    file.set_path("/home/o/a b");
    file.set_type_text("\xCE\xC4\xBC\xFE\xBC\xD0"); // "文件夹"
    file.set_time_text("2026-12-12");
    share.set_file(file);
    share.permissions().push_back(FilePermission("a", 1));
    share.permissions().push_back(FilePermission("b", 2));
    return share;
}

// Five texts, the fourth of them empty, then the kind -100 and a 0. The type text has length 6
// because its three GBK characters take two bytes each. The class prefix is left out so that the
// constant also fits a second record.
const std::string kFileEntry = " 3 a b 11 /home/o/a b 6 \xCE\xC4\xBC\xFE\xBC\xD0 0  10 2026-12-12 -100 0";

} // namespace

TEST(FilePermission, PrefixBeforeTheFirstRecordOfTheClassOnly)
{
    FilePermission a("abc", 1), b("x y", 2);
    EXPECT_EQ(archive_of(a), std::string(kHeader) + " 0 0 3 abc 1\n");
    EXPECT_EQ(archive_of(a, b), std::string(kHeader) + " 0 0 3 abc 1 3 x y 2\n");
}

TEST(DK_Files, ArchivesSevenMembersAndCopiesItsIconDeeply)
{
    DK_Files file;
    EXPECT_EQ(archive_of(file), std::string(kHeader) + " 0 0" + empty_texts(5) + " -100 0\n");

    // QPixmap needs a running QGuiApplication, which the main function of these tests creates.
    QPixmap pixmap(4, 4);
    pixmap.fill(Qt::red);
    file.set_icon(new QIcon(pixmap));
    DK_Files copy(file);
    ASSERT_NE(copy.get_icon(), nullptr);
    EXPECT_NE(copy.get_icon(), file.get_icon());
    DK_Files assigned;
    assigned = copy;
    // Both earlier icons are dropped before the last check, so the assigned record passes just if
    // it holds an icon of its own.
    file.set_icon(nullptr);
    copy.set_icon(nullptr);
    ASSERT_NE(assigned.get_icon(), nullptr);
    EXPECT_FALSE(assigned.get_icon()->isNull());
}

TEST(ShareFile, NewSharesGetDistinctIds)
{
    ShareFile a, b;
    EXPECT_TRUE(is_share_id(a.share_id())) << a.share_id();
    EXPECT_NE(a.share_id(), b.share_id());
}

TEST(ShareFile, GoldenBytesWithNestedPrefixesOncePerClass)
{
    ShareFile share = sample_share();
    const std::string one = kFileEntry + " 338100 5 o@x.y 2";
    const std::string tail = " 32 0123456789abcdef0123456789abcdef 0 ";
    // The first " 0 0 0 0" is the prefix of the share followed at once by that of its file entry.
    // The grant prefix comes later, between the count 2 and the first grant. The second share
    // repeats none of them.
    EXPECT_EQ(archive_of(share, share), std::string(kHeader) + " 0 0 0 0" + one + " 0 0 1 a 1 1 b 2" + tail + one +
                                            " 1 a 1 1 b 2" + tail + "\n");

    ShareFile first, second;
    ASSERT_TRUE(read_back(archive_of(share, share), first, second));
    EXPECT_EQ(second.share_id(), share.share_id());
    EXPECT_EQ(second.owner_email(), "o@x.y");
    EXPECT_EQ(second.file().get_path(), "/home/o/a b");
    ASSERT_EQ(second.permissions().size(), 2u);
    EXPECT_EQ(second.permissions()[1].account(), "b");
    EXPECT_EQ(second.permissions()[1].right(), 2);
}

TEST(ShareFile, WriterVersionGatesTheIdAndTheReservedText)
{
    const std::string head = std::string(kHeader) + " 0 0 0 0" + kFileEntry;
    struct Case {
        int version;
        std::string after_grants;
        bool stored_id;
        std::string reserved;
    };
    // The pairs sit on both sides of each limit: the id is read from 1001 on and the reserved text
    // from 335101 on.
    const Case cases[] = {
        {1000, "", false, ""},
        {1001, " 32 0123456789abcdef0123456789abcdef", true, ""},
        {335100, " 32 0123456789abcdef0123456789abcdef", true, ""},
        {335101, " 32 0123456789abcdef0123456789abcdef 3 r r", true, "r r"},
        {338100, " 32 0123456789abcdef0123456789abcdef 3 r r", true, "r r"},
    };
    for (const Case& c : cases) {
        // The grant count is 0, so the gated texts follow it directly. The text "next" shows that
        // exactly the fields of that version were consumed.
        const std::string text = head + " " + std::to_string(c.version) + " 5 o@x.y 0" + c.after_grants + " 4 next";
        ShareFile read;
        std::string next;
        ASSERT_TRUE(read_back(text, read, next)) << c.version;
        EXPECT_EQ(next, "next") << c.version;
        EXPECT_TRUE(is_share_id(read.share_id()));
        // For version 1000 the share keeps the id it got when constructed, which is valid but not
        // the stored one.
        EXPECT_EQ(read.share_id() == "0123456789abcdef0123456789abcdef", c.stored_id) << c.version;
        EXPECT_EQ(read.reserved_text(), c.reserved) << c.version;
        // The version from the input decides what is read but does not stay in the record.
        EXPECT_EQ(read.writer_version(), 338100);
    }
    // An old share keeps its fresh id from then on.
    ShareFile old;
    ASSERT_TRUE(read_back(head + " 1000 5 o@x.y 0", old));
    const std::string id = old.share_id();
    ShareFile again;
    // Written again, the record carries the current version, so its id is now in the text and
    // survives the next read.
    ASSERT_TRUE(read_back(archive_of(old), again));
    EXPECT_EQ(again.share_id(), id);
}

TEST(NetShareFile, RoomKeyConstructorKeepsTheDefaults)
{
    NetShareFile share("room-1");
    EXPECT_EQ(share.room_key(), "room-1");
    EXPECT_EQ(share.sharer_machine_key(), "");
    EXPECT_EQ(share.right(), 0);
    EXPECT_FALSE(share.owner_online());
    EXPECT_EQ(share.comment_count(), 0);
    EXPECT_EQ(share.discussion_flag(), 0);
    EXPECT_FALSE(share.store_house());
    EXPECT_TRUE(is_share_id(share.share_id()));
    // -100 is the kind of a file entry that nobody has filled.
    EXPECT_EQ(share.file().get_kind(), -100);
}
