// The one splitter: empty pieces kept or dropped as each form says, the piece after the last separator, the
// bound on pieces, and bytes of UTF-8, GBK and NUL passed through as they are.

#include "TextSplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Pieces = std::vector<std::string>;

TEST(SplitText, KeepsEveryPiece)
{
    struct Case {
        std::string text, separator;
        Pieces pieces;
    };
    // n separators give n + 1 pieces, so #a## has three and gives four. A longer separator is
    // matched from the left without overlap: a###b by ## is cut after a, and the third # starts
    // the next piece. An empty separator leaves the text whole.
    const Case cases[] = {
        {"", "#", {""}},
        {"a", "#", {"a"}},
        {"#a", "#", {"", "a"}},
        {"a#", "#", {"a", ""}},
        {"#", "#", {"", ""}},
        {"a##b", "#", {"a", "", "b"}},
        {"#a##", "#", {"", "a", "", ""}},
        {"1#a,b#", "#", {"1", "a,b", ""}},
        {"MsgOfAddFriend,a,b,", ",", {"MsgOfAddFriend", "a", "b", ""}},
        {"x@C++3381|k", "@C++", {"x", "3381|k"}},
        {"a###b", "##", {"a", "#b"}},
        {"a#b", "", {"a#b"}},
        {"a|b| c", "|", {"a", "b", " c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_text(c.text, c.separator), c.pieces) << c.text << " by " << c.separator;
    EXPECT_EQ(split_text("a,b", ','), (Pieces{"a", "b"}));
}

TEST(SplitText, StopsAtTheBoundWithTheRestInTheLastPiece)
{
    struct Case {
        std::string text;
        std::size_t max_pieces;
        Pieces pieces;
    };
    // A bound of 2 allows one cut, so a## keeps its second # in the last piece. A bound of 0
    // behaves like 1 and returns the whole text, and a bound above the number of pieces changes
    // nothing.
    const Case cases[] = {
        {"a#b#c", 2, {"a", "b#c"}},
        {"a#b#c", 3, {"a", "b", "c"}},
        {"a#b#c", 9, {"a", "b", "c"}},
        {"a#b#c", 1, {"a#b#c"}},
        {"a#b#c", 0, {"a#b#c"}},
        {"", 2, {""}},
        {"a##", 2, {"a", "#"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_text(c.text, '#', c.max_pieces), c.pieces) << c.text << " in " << c.max_pieces;
}

TEST(SplitText, ListAndNonEmptyForms)
{
    struct Case {
        std::string text;
        Pieces list, nonempty;
    };
    // split_list differs from split_text on the empty text, which gives no piece instead of one
    // empty piece. split_nonempty drops the gaps too, so a lone / gives nothing.
    const Case cases[] = {
        {"", {}, {}},
        {"a", {"a"}, {"a"}},
        {"/", {"", ""}, {}},
        {"/a//b/", {"", "a", "", "b", ""}, {"a", "b"}},
        {"a/b", {"a", "b"}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_list(c.text, '/'), c.list) << c.text;
        EXPECT_EQ(split_nonempty(c.text, '/'), c.nonempty) << c.text;
    }
}

TEST(SplitText, BytesPassThroughUntouched)
{
    // "小爱" and "部门" in UTF-8 and in GBK; a NUL inside the text is a byte like any other.
    const std::string utf8_a = "\xe5\xb0\x8f\xe7\x88\xb1", utf8_b = "\xe9\x83\xa8\xe9\x97\xa8";
    const std::string gbk_a = "\xd0\xa1\xb0\xae", gbk_b = "\xb2\xbf\xc3\xc5";
    // The length is given because the constructor would otherwise stop at the NUL and keep only a.
    const std::string with_nul("a\0b", 3);
    struct Case {
        std::string text;
        char separator;
        Pieces pieces;
    };
    // Searching byte by byte can't cut a character here: # and the comma lie below 0x40, the
    // lowest second byte of a GBK pair, and UTF-8 builds its longer characters from bytes of 0x80
    // and up.
    const Case cases[] = {
        {"1#" + utf8_a + "," + utf8_b + "#", '#', {"1", utf8_a + "," + utf8_b, ""}},
        {utf8_a + "," + utf8_b, ',', {utf8_a, utf8_b}},
        {"1#" + gbk_a + "," + gbk_b + "#", '#', {"1", gbk_a + "," + gbk_b, ""}},
        {gbk_a + ",," + gbk_b, ',', {gbk_a, "", gbk_b}},
        {with_nul + "#c", '#', {with_nul, "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_text(c.text, c.separator), c.pieces);
}
