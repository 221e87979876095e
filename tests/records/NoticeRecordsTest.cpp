/*
 * Checks the text form of a share notice in both directions, including damaged input, and the
 * defaults of two store records. The notice is read item by item straight into its members, so a
 * text that breaks off leaves a mix of new and old values.
 */
#include "RecordArchive.h"
#include "core/records/FileShareMsgDataModel.h"
#include "core/records/StoreHouseRecord.h"
#include "core/records/StoreSyncFolderRecord.h"

#include <gtest/gtest.h>

TEST(FileShareMsgDataModel, TextFormGoldenAndBack)
{
    const FileShareMsgDataModel notice = FileShareMsgDataModel::make("abc", "x", 2);
    const std::string text = notice.to_archive_text();
    // The order is kind 2, notice, account, the empty text 1 and text 5, which is "0" with length
    // 1. There is no class prefix and no closing newline.
    EXPECT_EQ(text, "22 serialization::archive 10 2 1 x 3 abc 0  1 0");

    FileShareMsgDataModel read;
    read.set_text1("old");
    read.set_text4("kept");
    read.from_archive_text(text);
    EXPECT_EQ(read.kind(), 2);
    EXPECT_EQ(read.account(), "abc");
    EXPECT_EQ(read.notice(), "x");
    EXPECT_EQ(read.text5(), "0");
    // An empty text in the input overwrites the old value.
    EXPECT_EQ(read.text1(), "");
    EXPECT_EQ(read.text4(), "kept"); // text 4 never travels
}

TEST(FileShareMsgDataModel, BadTextLeavesUnreadMembers)
{
    FileShareMsgDataModel model = FileShareMsgDataModel::make("abc", "x", 3);
    // The third text would give kind 1 and notice "y", but its header number 11 makes the reader
    // ignore it.
    for (const std::string bad : {"hello", " ", "22 serialization::archive 11 1 1 y", ""}) {
        FileShareMsgDataModel copy = model;
        copy.from_archive_text(bad);
        EXPECT_EQ(copy.kind(), 3) << bad;
        EXPECT_EQ(copy.notice(), "x") << bad;
    }
    // Items read before the text runs out stay read.
    model.from_archive_text("22 serialization::archive 10 1 2 yz 90 abc");
    EXPECT_EQ(model.kind(), 1);
    EXPECT_EQ(model.notice(), "yz");
    EXPECT_EQ(model.account(), "abc");
    EXPECT_EQ(model.text5(), "0");
}

TEST(StoreRecords, Defaults)
{
    const StoreHouseRecord house;
    EXPECT_EQ(house.int1, 0);
    EXPECT_EQ(house.int2, 1);
    EXPECT_EQ(house.texts.size(), 10u);
    const StoreSyncFolderRecord folder;
    // Just the sum of the two lists is checked, not how the texts are split between them.
    EXPECT_EQ(folder.texts_a.size() + folder.texts_b.size(), 13u);
    EXPECT_EQ(folder.value, 0);
}
