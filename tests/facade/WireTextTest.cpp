#include "core/facade/FacadeBuffers.h"
#include "core/facade/WireText.h"
#include "qt/LocalCodePage.h"

#include <QString>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The tests speak of texts in UTF-8 and ask the code page for their 8-bit form, so they hold whichever 8-bit
// code page the program uses.

namespace {

std::string local(const char* utf8)
{
    bool ok = false;
    const std::string text = utf8_to_local(utf8, &ok);
    EXPECT_TRUE(ok) << utf8;
    return text;
}

// Whether the code page can hold the text at all.
bool representable(const char* utf8)
{
    bool ok = false;
    utf8_to_local(utf8, &ok);
    return ok;
}

bool valid_utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toUtf8()
        == QByteArray(text.data(), static_cast<int>(text.size()));
}

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(WireText, TextGoesOutAsUtf8AndComesBackInTheCodePage)
{
    char buffer[kBlockSize] = {};
    std::strcpy(buffer, local("共享文件夹 a-1").c_str());
    EXPECT_TRUE(to_wire_text(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "共享文件夹 a-1");
    EXPECT_TRUE(from_wire_text(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), local("共享文件夹 a-1"));
}

TEST(WireText, OutgoingTextIsCutBetweenWholeUtf8Characters)
{
    struct Case {
        const char* text; // UTF-8; the buffer holds its 8-bit form
        std::size_t size;
        const char* sent;
    };
    const std::vector<Case> cases = {
        {"中文中文", 10, "中文中"}, // 8 bytes here, 12 in UTF-8: the fourth character does not fit in 9
        {"中文中文", 9, "中文"},
        {"a中", 4, "a"},
        {"a中", 5, "a中"},
        {"ab", 3, "ab"},
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(c.size, '\0');
        std::strcpy(buffer.data(), local(c.text).c_str());
        EXPECT_EQ(to_wire_text(buffer.data(), c.size), std::strcmp(c.text, c.sent) == 0) << c.text << " " << c.size;
        EXPECT_STREQ(buffer.data(), c.sent) << c.text << " " << c.size;
    }
}

TEST(WireText, ATextCutInsideItsLastCharacterKeepsWhatCameBefore)
{
    // A bounded copy into 4 bytes keeps the first character and half of the second.
    const std::string text = local("中文");
    char buffer[4] = {};
    bounded_append(buffer, text.c_str(), sizeof buffer);
    ASSERT_EQ(std::strlen(buffer), 3u);
    EXPECT_FALSE(to_wire_text(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "中");

    char reply[8] = {};
    std::memcpy(reply, "中文", 5); // the reply ends inside the second character
    EXPECT_FALSE(from_wire_text(reply, sizeof reply));
    EXPECT_EQ(std::string(reply), local("中"));
}

TEST(WireText, ArgumentsAreConvertedWholeThenCutTo1024Bytes)
{
    const ArgumentText converted(local(repeat("中", 600).c_str()), ArgumentText::ToWire);
    const std::string sent = converted.c_str();
    EXPECT_EQ(sent, repeat("中", 341)); // 1023 bytes: a 342nd character would need 1026
    EXPECT_TRUE(valid_utf8(sent));
    EXPECT_FALSE(converted.whole());

    const ArgumentText plain(std::string(2000, 'k'));
    EXPECT_EQ(std::string(plain.c_str()), std::string(1024, 'k'));
    EXPECT_FALSE(plain.whole());
    EXPECT_TRUE(ArgumentText(std::string(1024, 'k')).whole());
    EXPECT_TRUE(ArgumentText(local("备注"), ArgumentText::ToWire).whole());
    EXPECT_STREQ(ArgumentText(local("备注"), ArgumentText::ToWire).c_str(), "备注");
}

TEST(WireText, IncomingTextIsCutBetweenWholeCodePageCharacters)
{
    std::vector<char> reply(kReplySize, '\0');
    std::strcpy(reply.data(), "1#中文,ab#");
    EXPECT_TRUE(from_wire_text(reply.data(), reply.size()));
    EXPECT_EQ(std::string(reply.data()), local("1#中文,ab#"));

    // A character that is longer in the code page than in UTF-8 ("Ā": 2 bytes in UTF-8) must not be split
    // when the buffer holds the reply only before conversion. A code page that lacks it yields the empty text.
    char small[5] = {};
    std::strcpy(small, "aĀb"); // 4 bytes
    const bool whole = from_wire_text(small, sizeof small);
    const std::string expected = !representable("Ā")                      ? std::string()
                                 : local("aĀb").size() <= sizeof small - 1 ? local("aĀb")
                                 : local("aĀ").size() <= sizeof small - 1  ? local("aĀ")
                                                                           : local("a");
    EXPECT_EQ(std::string(small), expected);
    EXPECT_EQ(whole, representable("Ā") && expected == local("aĀb"));

    char broken[16] = "a\xff\xfe b";
    EXPECT_FALSE(from_wire_text(broken, sizeof broken));
    EXPECT_STREQ(broken, "") << "a text that is not UTF-8 is not passed on half converted";
}

TEST(WireText, WideTextNeverSplitsACharacterAndEndsInNul)
{
    std::vector<char16_t> wide(8, u'x');
    EXPECT_TRUE(local_to_wide(local("中文"), wide.data(), 3));
    EXPECT_EQ(std::u16string(wide.data()), u"中文");
    EXPECT_FALSE(local_to_wide(local("中文"), wide.data(), 2));
    EXPECT_EQ(std::u16string(wide.data()), u"中");
    EXPECT_EQ(wide[1], u'\0');

    // A character outside the 16-bit range takes two units: both or neither.
    if (representable("a😀")) {
        EXPECT_FALSE(local_to_wide(local("a😀"), wide.data(), 3));
        EXPECT_EQ(std::u16string(wide.data()), u"a");
        EXPECT_TRUE(local_to_wide(local("a😀"), wide.data(), 4));
        EXPECT_EQ(std::u16string(wide.data()), u"a😀");
    }
    EXPECT_FALSE(local_to_wide("\x81\x20x", wide.data(), 8));
    EXPECT_EQ(wide[0], u'\0');
}
