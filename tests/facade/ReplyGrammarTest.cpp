/*
 * Checks how a raw library reply is taken apart: "#" separates pieces, the first piece is the
 * status, the following closed pieces are records, and commas split a record into fields. The
 * tests cover status, records and fields separately, with replies that are cut short, empty or end
 * early at a NUL.
 */
#include "core/facade/ReplyGrammar.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(ReplyGrammar, RecordsArePiecesOneToTheLastButOne)
{
    struct Case {
        std::string reply;
        std::vector<std::string> records;
    };
    // The NUL case passes its length of 11 so that the bytes after the NUL are really in the
    // string; built from the plain literal it would stop there and prove nothing.
    const std::vector<Case> cases = {
        {"1#r1#r2#", {"r1", "r2"}},
        {"1#r1#r2", {"r1"}},          // without the final "#" the last record is lost
        {"1#", {}},
        {"1", {}},
        {"", {}},
        {"1##r2#", {"", "r2"}},        // an empty record stays in its place
        {"-1#", {}},
        {std::string("1#a#b#\0c#d#", 11), {"a", "b"}}, // the text ends at its NUL
    };
    for (const Case& c : cases)
        EXPECT_EQ(reply_records(c.reply), c.records) << c.reply;
}

TEST(ReplyGrammar, StatusIsTheFirstPiece)
{
    struct Case {
        std::string reply;
        ReplyStatus status;
    };
    // The status piece is compared as a whole: "10#" starts with 1 but is Other. A minus sign
    // means Refused whatever number follows.
    const std::vector<Case> cases = {
        {"1#", ReplyStatus::Success},   {"1#r1#", ReplyStatus::Success}, {"1", ReplyStatus::Success},
        {"-1#", ReplyStatus::Refused},  {"-2#", ReplyStatus::Refused},   {"-10#x#", ReplyStatus::Refused},
        {"", ReplyStatus::Empty},       {std::string(1, '\0'), ReplyStatus::Empty},
        {"10#", ReplyStatus::Other},    {"0#", ReplyStatus::Other},      {"#1#", ReplyStatus::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reply_status(c.reply), c.status) << c.reply;
}

TEST(ReplyGrammar, FieldsAreTakenByPositionAndShortRecordsSkipped)
{
    // With a minimum of three fields "d,e" is dropped, while ",," stays because its three empty
    // fields count. With a minimum of 0 all four records come back.
    const std::string reply = "1#a,b,c#d,e#f,g,h,i#,,#";
    const auto records = reply_field_records(reply, 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(records[1], (std::vector<std::string>{"f", "g", "h", "i"}));
    EXPECT_EQ(records[2], (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(field_at(records[0], 2), "c");
    EXPECT_EQ(field_at(records[0], 3), "") << "a missing field reads as the empty text";
    EXPECT_EQ(reply_field_records(reply, 0).size(), 4u);
}
