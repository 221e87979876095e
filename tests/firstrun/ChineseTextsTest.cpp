// The program speaks Chinese in Qt's own dialogs too, and Latin words in Chinese text come from the same font
// family (and so weight) as the Chinese around them.

#include "core/StartupSteps.h"
#include "toolkit/ProgramFont.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>
#include <QTranslator>
#include <gtest/gtest.h>

TEST(ChineseTexts, QtsOwnDialogTextsAreChineseOnceTheTranslationIsInstalled)
{
    QTranslator translator;
    install_translation(*qApp, translator);
    // The standard buttons of message boxes and file pickers, and the text fields' context menu.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Undo"));
    QCoreApplication::removeTranslator(&translator);
}

TEST(ChineseTexts, LatinWordsInChineseTextComeFromTheSameFamilyAtEveryWeight)
{
    const QStringList families = program_font_families(QStringLiteral("Sans Serif"));
    ASSERT_TRUE(QFontDatabase().families().contains(families.first()))
        << families.first().toStdString() << " is installed with the program (fonts-wqy-zenhei)";
    EXPECT_EQ(families.indexOf(QStringLiteral("Sans Serif")), 4) << "the desktop's family after the Chinese ones";

    for (int weight : {QFont::Normal, QFont::Medium, QFont::DemiBold}) {
        SCOPED_TRACE(weight);
        QFont font = program_font(14, QStringLiteral("Sans Serif"));
        font.setWeight(weight);
        QTextLayout layout(QStringLiteral("今天的 Meeting 在 Room 3 开"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QSet<QString> used;
        // The primary engine names the whole family list; its first name is the family it drew with.
        for (const QGlyphRun& run : layout.glyphRuns())
            used.insert(run.rawFont().familyName().section(QLatin1Char(','), 0, 0));
        EXPECT_EQ(used.size(), 1) << QStringList(used.values()).join(QStringLiteral(", ")).toStdString();
    }
}
