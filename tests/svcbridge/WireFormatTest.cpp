// Golden bytes of the request payload encoder.

#include "WireFormat.h"
#include "myudt.h"

#include <gtest/gtest.h>

using namespace svcbridge;

namespace {
// Compares encoder and parser results with literal bytes, mostly from tables of cases, so a change
// in an offset, width or byte order fails here. This helper copies a payload with its explicit
// length because payloads contain zero bytes; expected strings with zeros inside are given a
// length for the same reason.
std::string bytes(const Payload& p)
{
    return std::string(p.data(), p.bytes().size());
}
} // namespace

TEST(WireFormat, TextFieldsAreCutAtTheirWidthWithoutTerminator)
{
    struct Case {
        std::string text;
        std::size_t width;
        std::string kept;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abcde", 5, "abcde"},          // fills the field: no terminator
        {"abcdef", 5, "abcde"},         // cut
        {"ab\xe4\xb8\xad", 4, "ab"},    // a three-byte character that does not fit is left out whole
        {"a\xe4\xb8\xad", 4, "a\xe4\xb8\xad"},
        {"abc\xc3\xa9", 4, "abc"},
        {"", 3, ""},
    };
    for (const Case& c : cases) {
        Payload p(c.width + 2);
        // The -1 first fills bytes 0 to 3 with 0xff, and the text field then starts at byte 1. The
        // bytes it does not use must therefore be cleared by text() itself: the empty text of
        // width 3 gives ff 00 00 00 00. The last byte lies beyond the field and must stay zero.
        p.integer(0, -1).text(1, c.width, c.text.c_str());
        std::string expected = std::string("\xff", 1) + c.kept;
        expected.resize(c.width + 1, '\0');
        expected += '\0';
        EXPECT_EQ(bytes(p), expected) << c.text;
    }
}

TEST(WireFormat, IntegersAreLittleEndianAndTheHeaderPrecedesThePayload)
{
    Payload p(8);
    p.integer(0, 0x01020304).integer(4, -2);
    EXPECT_EQ(bytes(p), std::string("\x04\x03\x02\x01\xfe\xff\xff\xff", 8));
    // The header is three integers: the request number 33 (0x21), 1, and the payload's size, 8.
    EXPECT_EQ(request_block(33, p), std::string("\x21\0\0\0\x01\0\0\0\x08\0\0\0", 12) + bytes(p));
}

TEST(WireFormat, PreludeRepeatsItsOwnTwelveBytes)
{
    // The third integer is 12, the size of the repeated copy that follows.
    const std::string h("\x99\0\0\0\x04\0\0\0\x0c\0\0\0", 12);
    EXPECT_EQ(prelude_block(4), h + h);
}

TEST(WireFormat, ShareRecordLayout)
{
    const Payload p = share_record("id", "/p", "12MB", "o@x", "key", "long", 3);
    const std::string b = bytes(p);
    // The text fields start at 0, 45, 305, 330, 380 and 480. Each check includes the zero after
    // the text; the last one covers two zero bytes and then the integer 3 at 912, which ends the
    // record at 916.
    ASSERT_EQ(b.size(), 916u);
    EXPECT_EQ(b.substr(0, 3), std::string("id\0", 3));
    EXPECT_EQ(b.substr(45, 3), std::string("/p\0", 3));
    EXPECT_EQ(b.substr(305, 5), std::string("12MB\0", 5));
    EXPECT_EQ(b.substr(330, 4), std::string("o@x\0", 4));
    EXPECT_EQ(b.substr(380, 4), std::string("key\0", 4));
    EXPECT_EQ(b.substr(480, 5), std::string("long\0", 5));
    EXPECT_EQ(b.substr(910, 6), std::string("\0\0\x03\0\0\0", 6));
}

TEST(WireFormat, ListItemsDropEmptyItems)
{
    struct Case {
        const char* list;
        std::vector<std::string> items;
    } cases[] = {
        {"a,b", {"a", "b"}},
        {"a,b,", {"a", "b"}},
        {",,a,,b,,", {"a", "b"}},
        {"", {}},
        {",", {}},
        {"only", {"only"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list_items(c.list, ','), c.items) << c.list;
    // A null list counts as an empty one.
    EXPECT_TRUE(list_items(nullptr, ',').empty());
}

TEST(WireFormat, FollowerRecords)
{
    struct Case {
        const char* record;
        std::string email;
        int right;
    } cases[] = {
        {"a@x,+1", "a@x", 1},  {"a@x,-1", "a@x", -1}, {"a@x,2", "a@x", 2},
        {"a@x,123", "a@x", 12}, {"a@x,", "a@x", 0},   {"a@x", "a@x", 0},
    };
    for (const Case& c : cases) {
        // At most two characters after the comma count, sign included: "123" gives 12 and "+1"
        // gives 1. With nothing there, or no comma, the right is 0.
        const Follower f = parse_follower(c.record);
        EXPECT_EQ(f.email, c.email) << c.record;
        EXPECT_EQ(f.right, c.right) << c.record;
    }
}

TEST(WireFormat, TheHeadOfPicturesAndOfflineFilesCutsWholeCharacters)
{
    struct Case {
        std::string text;
        std::string kept;
    } cases[] = {
        {std::string(49, 'a') + "\xc3\xa9", std::string(49, 'a')},            // two-byte character at the cut
        {std::string(48, 'a') + "\xe4\xb8\xad", std::string(48, 'a')},        // three bytes, one beyond
        {std::string(47, 'a') + "\xe4\xb8\xad", std::string(47, 'a') + "\xe4\xb8\xad"}, // fills the field
        {std::string(60, 'b'), std::string(50, 'b')},
    };
    for (const Case& c : cases) {
        UDT_PTP::PACKAGE_HEAD_FILE head;
        head.command = 64;
        head.set_text(c.text.c_str());
        char raw[UDT_PTP::PACKAGE_HEAD_FILE::kSize];
        head.encode(raw);
        std::string expected = c.kept;
        // The text may take 50 of the 52 bytes, so two zeros always follow. 48 letters and a
        // three-byte character would need 51, so the character goes; 47 and three fit exactly.
        expected.resize(52, '\0');
        EXPECT_EQ(std::string(raw + 12, 52), expected) << c.text;
    }
}
