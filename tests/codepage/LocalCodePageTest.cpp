#include "qt/LocalCodePage.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* what;
    std::string input;
    std::string expected;
    bool ok;
};

} // namespace

TEST(LocalCodePage, Utf8ToLocal)
{
    const std::string long_ascii(70000, 'a');
    const Case cases[] = {
        {"Chinese text", "\xE4\xB8\xAD\xE6\x96\x87 #,a", "\xD6\xD0\xCE\xC4 #,a", true},
        {"empty", "", "", true},
        {"embedded NUL ends the text", std::string("\xE4\xB8\xAD\0\xE6\x96\x87", 7), "\xD6\xD0", true},
        {"cut at 65534 bytes", long_ascii, std::string(kCodePageInputLimit, 'a'), true},
        {"character cut by the bound is dropped", std::string(65533, 'a') + "\xE4\xB8\xAD",
         std::string(65533, 'a'), true},
        {"character GBK lacks", "a\xF0\x9F\x98\x80" "b", "", false},
        {"invalid UTF-8", "a\xFF" "b", "", false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(utf8_to_local(c.input, &ok), c.expected) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

TEST(LocalCodePage, LocalToUtf8)
{
    const Case cases[] = {
        {"Chinese text", "\xD6\xD0\xCE\xC4 \xB9\xB2\xCF\xED", "\xE4\xB8\xAD\xE6\x96\x87 \xE5\x85\xB1\xE4\xBA\xAB", true},
        {"empty", "", "", true},
        {"embedded NUL ends the text", std::string("\xD6\xD0\0\xCE\xC4", 5), "\xE4\xB8\xAD", true},
        {"cut at 65534 bytes", std::string(65540, 'b'), std::string(kCodePageInputLimit, 'b'), true},
        {"lead byte cut by the bound is dropped", std::string(65533, 'b') + "\xD6\xD0", std::string(65533, 'b'),
         true},
        {"lead byte without trail", "ab\x81", "", false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(local_to_utf8(c.input, &ok), c.expected) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

TEST(LocalCodePage, RoundTripKeepsEveryGbkCharacterOfAName)
{
    const std::string name = "\xE6\x88\x91\xE7\x9A\x84\xE6\x96\x87\xE4\xBB\xB6 (1).txt"; // "我的文件 (1).txt"
    bool ok = false;
    const std::string local = utf8_to_local(name, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(local_to_utf8(local), name);
}
