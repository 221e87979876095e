/*
 * Checks the archive text of three chat records byte for byte and reads it back. A filled record
 * goes through archive_of or save, the result is compared with a literal, and read_back or load
 * fills a fresh record from it. A text item is its byte length, a space and its bytes, so spaces
 * inside a text need no escaping.
 */
#include "RecordArchive.h"
#include "core/records/DK_Chitchat_MSG_Text.h"
#include "core/records/Share_Comment_Data.h"
#include "core/records/dk_Chitchat_MSG.h"

#include <gtest/gtest.h>

TEST(dk_Chitchat_MSG, GoldenBytesFlagClearedAndVersionGate)
{
    dk_Chitchat_MSG msg;
    msg.set_room_id("room");
    msg.set_sender_nickname("me");
    msg.set_time_text("11:00:00");
    msg.set_text("hi #1,2");
    msg.set_sender_key("a@b.c@C++3381|K");
    msg.set_flag(true);
    msg.set_kind(dk_Chitchat_MSG::ChatText);
    msg.set_sender_ip("10.0.0.1");
    const std::string text = archive_of(msg);
    // After version 338100 come six texts, the flag, the kind 1 and four address texts, of which
    // just the sender IP is filled. The flag was set to true, yet it goes out as 0.
    EXPECT_EQ(text, std::string(kHeader) + " 0 0 338100 2 me 0  8 11:00:00 7 hi #1,2 0  15 a@b.c@C++3381|K 0 1" +
                        empty_texts(2) + " 8 10.0.0.1 0 \n");
    // Writing is not read-only: it clears the flag in the record that was passed in.
    EXPECT_FALSE(msg.flag());

    dk_Chitchat_MSG read;
    ASSERT_TRUE(read_back(text, read));
    EXPECT_EQ(read.sender_key(), "a@b.c@C++3381|K");
    EXPECT_EQ(read.sender_ip(), "10.0.0.1");
    // The room id does not travel, so the reader still has its empty default.
    EXPECT_EQ(read.room_id(), "");

    // An older writer has no address texts and keeps its version after reading.
    dk_Chitchat_MSG old;
    std::string next;
    // 333500 is below 333600, so the record ends after flag 1 and kind 8, and the trailing text
    // must be left for next.
    ASSERT_TRUE(read_back(std::string(kHeader) + " 0 0 333500" + empty_texts(6) + " 1 8 4 next", old, next));
    EXPECT_EQ(old.version(), 333500);
    EXPECT_EQ(old.kind(), 8);
    EXPECT_EQ(next, "next");
}

TEST(DK_Chitchat_MSG_Text, GoldenBytes)
{
    DK_Chitchat_MSG_Text line("hello there", true);
    line.set_nickname("\xD6\xD0");
    line.set_time_text("09:08:07");
    const std::string text = archive_of(line, line);
    // One record passed twice is written twice in full, with the " 0 0" prefix just once. Lengths
    // count bytes: the single GBK character has length 2.
    EXPECT_EQ(text, std::string(kHeader) + " 0 0 1 11 hello there 2 \xD6\xD0 8 09:08:07 1 11 hello there 2 \xD6\xD0 8 09:08:07\n");
    DK_Chitchat_MSG_Text a, b;
    ASSERT_TRUE(read_back(text, a, b));
    EXPECT_TRUE(b.own());
    EXPECT_EQ(b.nickname(), "\xD6\xD0");
}

TEST(Share_Comment_Data, ArchiveStartsWithTheClassVersion)
{
    Share_Comment_Data comment;
    comment.set_id(42);
    comment.set_text("nice");
    comment.set_author("bob");
    comment.set_time_text("2026-12-12 10:00");
    const std::string text = archive_of(comment, comment);
    // The leading 0 is repeated for both records, so it belongs to the record body and not to the
    // prefix. It does not end up in version() either, which is 338100 after reading.
    const std::string body = " 0 42 4 nice 3 bob 16 2026-12-12 10:00";
    EXPECT_EQ(text, std::string(kHeader) + " 0 0" + body + body + "\n");
    Share_Comment_Data a, b;
    ASSERT_TRUE(read_back(text, a, b));
    EXPECT_EQ(b.id(), 42);
    EXPECT_EQ(b.time_text(), "2026-12-12 10:00");
    EXPECT_EQ(b.version(), 338100);
}

TEST(dk_Chitchat_MSG, AddressTextsTravelFromVersion333600)
{
    struct Case {
        int version;
        std::string tail;
    };
    const Case cases[] = {{333599, ""}, {333600, " 1 r 2 ri 1 s 2 si"}, {338100, " 1 r 2 ri 1 s 2 si"}};
    for (const Case& c : cases) {
        dk_Chitchat_MSG msg;
        msg.set_version(c.version);
        msg.set_kind(dk_Chitchat_MSG::ShareNoticeExtra);
        msg.set_receiver_ip("r");
        msg.set_receiver_instance_id("ri");
        msg.set_sender_ip("s");
        msg.set_sender_instance_id("si");
        const std::string text = msg.save();
        EXPECT_EQ(text, std::string(kHeader) + " 0 0 " + std::to_string(c.version) + empty_texts(6) + " 0 24" +
                            c.tail + "\n");
        EXPECT_EQ(text, archive_of(msg)) << "one encoder";
        dk_Chitchat_MSG read;
        // A preset value tells a skipped field from one that was read as empty.
        read.set_receiver_ip("stale");
        ASSERT_TRUE(read.load(text));
        EXPECT_EQ(read.version(), c.version);
        EXPECT_EQ(read.kind(), 24);
        EXPECT_EQ(read.receiver_ip(), c.tail.empty() ? "stale" : "r") << "nothing read before 333600";
        EXPECT_EQ(read.sender_instance_id(), c.tail.empty() ? "" : "si");
    }
    dk_Chitchat_MSG bad;
    // The first text claims 5 bytes, but 2 are left.
    EXPECT_FALSE(bad.load(std::string(kHeader) + " 0 0 338100 5 ab"));
    EXPECT_FALSE(bad.load("not an archive"));
}
