#include "qt/GbkCodec.h"
#include "qt/LocalCodePage.h"

#include <QString>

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
        // Characters GBK lacks take GB18030's four-byte forms: a nickname with an emoji is no longer lost.
        {"emoji", "a\xF0\x9F\x98\x80" "b", "a\x94\x39\xFC\x36" "b", true},
        {"character of another script", "\xED\x95\x9C", "\x83\x36\x84\x33", true},
        {"character beyond the basic plane", "\xF0\xA0\x80\x80", "\x95\x32\x82\x36", true},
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
        {"four-byte characters", "\x94\x39\xFC\x36 \x83\x36\x84\x33", "\xF0\x9F\x98\x80 \xED\x95\x9C", true},
        {"four-byte character cut by the bound is dropped", std::string(65532, 'b') + "\x94\x39\xFC\x36",
         std::string(65532, 'b'), true},
        // Bytes that are not GB18030 are refused, never replaced.
        {"lead byte without trail", "ab\x81", "", false},
        {"four-byte character cut short", "ab\x94\x39\xFC", "", false},
        {"bad third byte", "\x94\x39\x30\x36", "", false},
        {"byte 0xFF", "a\xFF", "", false},
        {"byte 0x80", "a\x80", "", false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(local_to_utf8(c.input, &ok), c.expected) << c.what;
        EXPECT_EQ(ok, c.ok) << c.what;
    }
}

TEST(LocalCodePage, RoundTripKeepsEveryCharacterOfAName)
{
    // "我的文件 (1) 😀한.txt"
    const std::string name = "\xE6\x88\x91\xE7\x9A\x84\xE6\x96\x87\xE4\xBB\xB6 (1) \xF0\x9F\x98\x80\xED\x95\x9C.txt";
    bool ok = false;
    const std::string local = utf8_to_local(name, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(local_to_utf8(local), name);
}

// The bounded cuts of stored and sent texts never split a two- or four-byte character.
TEST(LocalCodePage, BoundedCutsEndBetweenCharacters)
{
    const QString emoji = QStringLiteral("\U0001F600");
    struct Cut {
        QString text;
        std::size_t max;
        std::string expected;
    };
    const Cut cuts[] = {
        {QStringLiteral("a") + emoji + emoji, 4, "a"},
        {QStringLiteral("a") + emoji + emoji, 5, "a\x94\x39\xFC\x36"},
        {QStringLiteral("a") + emoji + emoji, 8, "a\x94\x39\xFC\x36"},
        {QStringLiteral("a\u4E2D") + emoji, 3, "a\xD6\xD0"},
        {QStringLiteral("a\u4E2D") + emoji, 2, "a"},
        {QStringLiteral("\u4E2D\u4E2D"), 3, "\xD6\xD0"},
        {QStringLiteral("ab"), 8, "ab"},
    };
    for (const Cut& c : cuts)
        EXPECT_EQ(to_gbk_bounded(c.text, c.max), c.expected) << c.text.toStdString() << " in " << c.max;
    EXPECT_EQ(from_gbk(to_gbk(QStringLiteral("\u4E2D") + emoji)), QStringLiteral("\u4E2D") + emoji);
}
