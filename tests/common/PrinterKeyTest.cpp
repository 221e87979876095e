// The printer key of a local queue: blanks as "_", cut to 1024 bytes of the 8-bit code page between characters.
#include "print/PrinterInstallArgument.h"
#include "qt/GbkCodec.h"

#include <gtest/gtest.h>

TEST(PrinterKey, BlanksBecomeUnderscoresAndLongModelsAreCutBetweenCharacters)
{
    const QString han = QStringLiteral("中");           // two bytes
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes
    struct Case {
        const char* what;
        QString model;
        QString key;
    };
    // The limit counts bytes of the key, not characters: 1 + 511 * 2 = 1023 leaves no room for
    // another pair, 256 * 4 fills 1024 exactly, and 2 + 255 * 4 = 1022 leaves two bytes unused.
    const std::vector<Case> cases = {
        {"blanks", QStringLiteral("HP LaserJet  1020"), QStringLiteral("HP_LaserJet__1020")},
        {"empty", QString(), QString()},
        {"1030 bytes of ASCII", QString(1030, QLatin1Char('a')), QString(1024, QLatin1Char('a'))},
        {"two-byte characters at an odd offset", QStringLiteral("a") + han.repeated(600),
         QStringLiteral("a") + han.repeated(511)},
        {"four-byte characters, exactly 1024", face.repeated(300), face.repeated(256)},
        {"four-byte characters after two bytes", QStringLiteral("a ") + face.repeated(300),
         QStringLiteral("a_") + face.repeated(255)},
    };
    for (const Case& c : cases) {
        const std::string key = printer_key_from_model(c.model.toStdString());
        // The model goes in as UTF-8 and the key comes back as code page bytes, so the expected
        // text is converted before comparing.
        EXPECT_EQ(key, to_gbk(c.key)) << c.what;
        EXPECT_LE(key.size(), 1024u) << c.what;
    }
}
