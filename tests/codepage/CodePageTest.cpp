#include "CodePage.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

const std::string kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87 \xE5\x85\xB1\xE4\xBA\xAB"; // "中文 共享"
const std::string kChineseLocal = "\xD6\xD0\xCE\xC4 \xB9\xB2\xCF\xED";
const std::u16string kChineseWide = u"\u4E2D\u6587 \u5171\u4EAB";

std::string failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CodePageError& e) {
        return e.what();
    }
    return "no failure";
}

} // namespace

TEST(SystemCodePage, ConvertsChineseTextBetweenUtf8TheCodePage16BitAndBack)
{
    EXPECT_EQ(utf8_to_wide(kChineseUtf8), kChineseWide);
    EXPECT_EQ(wide_to_utf8(kChineseWide), kChineseUtf8);
    EXPECT_EQ(wide_to_oem(kChineseWide), kChineseLocal);
    EXPECT_EQ(acp_to_wide(kChineseLocal), kChineseWide);
    // Characters outside the basic plane travel as surrogate pairs.
    EXPECT_EQ(utf8_to_wide("\xF0\x9F\x98\x80"), std::u16string(u"\U0001F600"));
    EXPECT_EQ(wide_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

// GBK's characters keep GBK's bytes; every other character has a four-byte form, so none is unconvertible.
TEST(SystemCodePage, CharactersGbkLacksTakeFourBytes)
{
    const std::u16string wide = u"a\U0001F600\uD55C\U00020000\u4E2D";
    const std::string local = "a\x94\x39\xFC\x36\x83\x36\x84\x33\x95\x32\x82\x36\xD6\xD0";
    EXPECT_EQ(wide_to_oem(wide), local);
    EXPECT_EQ(acp_to_wide(local), wide);
}

TEST(SystemCodePage, WholePrefixesRespectTwoAndFourByteCharacters)
{
    const std::string text = "a\xD6\xD0\x94\x39\xFC\x36z";
    const std::size_t expected[] = {0, 1, 1, 3, 3, 3, 3, 7, 8, 8};
    for (std::size_t max = 0; max < 10; ++max)
        EXPECT_EQ(gb18030_whole_prefix(text, max), expected[max]) << max;
}

TEST(SystemCodePage, EmptyInputAndEmbeddedNulEndTheText)
{
    EXPECT_EQ(utf8_to_wide(""), u"");
    EXPECT_EQ(wide_to_oem(u""), "");
    EXPECT_EQ(acp_to_wide(""), u"");
    EXPECT_EQ(wide_to_utf8(u""), "");
    EXPECT_EQ(utf8_to_wide(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(acp_to_wide(std::string("\xD6\xD0\0\xCE\xC4", 5)), u"\u4E2D");
    EXPECT_EQ(wide_to_oem(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(wide_to_utf8(std::u16string(u"x\0y", 3)), "x");
}

TEST(SystemCodePage, FailuresAreReportedNeverSubstituted)
{
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {"bad UTF-8 byte", [] { utf8_to_wide("a\xFF"); }, "Invalid UTF-8 sequence."},
        {"UTF-8 cut inside a character", [] { utf8_to_wide("\xE4\xB8"); }, "Invalid UTF-8 sequence."},
        {"lead byte without trail", [] { acp_to_wide("ab\x81"); }, "Invalid UTF-8 sequence."},
        {"four-byte character cut short", [] { acp_to_wide("ab\x94\x39\xFC"); }, "Invalid UTF-8 sequence."},
        {"byte 0xFF", [] { acp_to_wide("a\xFF"); }, "Invalid UTF-8 sequence."},
        {"lone surrogate to the code page", [] { wide_to_oem(std::u16string(1, char16_t(0xD800))); },
         "Error in conversion."},
        {"lone surrogate to UTF-8", [] { wide_to_utf8(std::u16string(1, char16_t(0xDC00))); }, "Error in conversion."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_of(c.call), c.message) << c.what;
}

TEST(SystemCodePage, LongTextsConvertWhole)
{
    std::string utf8;
    for (int i = 0; i < 30000; ++i)
        utf8 += "\xE4\xB8\xAD";
    const std::u16string wide = utf8_to_wide(utf8);
    ASSERT_EQ(wide.size(), 30000u);
    EXPECT_EQ(wide_to_oem(wide).size(), 60000u);
    EXPECT_EQ(wide_to_utf8(wide), utf8);
}
