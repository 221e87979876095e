// The program speaks Chinese in Qt's own dialogs too, and Latin words in Chinese text come from the same font
// family (and so weight) as the Chinese around them.

#include "core/StartupSteps.h"
#include "toolkit/FileDialogs.h"
#include "core/ProgramFont.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QWindow>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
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

TEST(ChineseTexts, FileSizesAreWrittenAsAChineseDesktopWritesThem)
{
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0 字节"},
                 {1023, "1023 字节"},
                 {1024, "1.0 KB"},
                 {2048 + 512, "2.5 KB"},
                 {5 * 1024 * 1024 / 2, "2.5 MB"},
                 {3LL * 1024 * 1024 * 1024, "3.0 GB"},
                 {5LL * 1024 * 1024 * 1024 * 1024, "5.0 TB"}};
    for (const auto& c : cases)
        EXPECT_EQ(chinese_file_size(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

// Qt formats a file dialog's dates and sizes with the system's locale ("13 Dec 2026 08:36:27", "2 KiB" under C)
// and sizes the date column for that: the program's dialogs show Chinese ones, whole.
TEST(ChineseTexts, QtsFileDialogsShowChineseDatesAndSizesWhole)
{
    install_chinese_file_dialogs(*qApp);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.path() + QStringLiteral("/照片.png"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(QByteArray(2048, 'x'));
    ASSERT_TRUE(file.flush());
    const QDateTime modified(QDate(2026, 12, 13), QTime(8, 36, 27));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    // As the static functions make it: shown without any further call.
    QFileDialog dialog(nullptr, QStringLiteral("打开文件"), folder.path(), QStringLiteral("图片 (*.png)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    QModelIndex row;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QAbstractItemModel* model = view->model();
            for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
                const QModelIndex name = model->index(r, 0, view->rootIndex());
                if (name.data().toString() == QStringLiteral("照片.png"))
                    row = name;
            }
            return row.isValid();
        },
        60000));
    const QString size = row.siblingAtColumn(1).data().toString();
    const QString date = row.siblingAtColumn(3).data().toString();
    EXPECT_EQ(size, QStringLiteral("2.0 KB"));
    EXPECT_EQ(date, QStringLiteral("2026/12/13 08:36"));
    const QFontMetrics metrics(view->font());
    EXPECT_GT(view->header()->sectionSize(1), metrics.horizontalAdvance(size));
    EXPECT_GT(view->header()->sectionSize(3), metrics.horizontalAdvance(date));
    dialog.close();
}

// The program's own chooser opens over its window, in the home first and then where the last file was chosen.
TEST(ChineseTexts, TheFileChooserOpensOverItsWindowInTheLastFolderUsed)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(screen.x() + 30, screen.y() + 40, 700, 500);
    owner.show();
    QTemporaryDir folder;
    QFile picture(folder.path() + QStringLiteral("/头像.png"));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.close();

    struct Seen {
        QString folder;
        QPoint centre;
        QWindow* transient_for = nullptr;
        bool placed = false;
    };
    const auto choose = [&](const QString& pick, Seen& seen) {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            seen.folder = dialog->directory().absolutePath();
            seen.centre = dialog->frameGeometry().center();
            seen.transient_for = dialog->windowHandle() != nullptr ? dialog->windowHandle()->transientParent() : nullptr;
            seen.placed = dialog->testAttribute(Qt::WA_Moved);
            if (pick.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(pick);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        return choose_existing_file(&owner, QStringLiteral("打开文件"), QString(), QStringLiteral("图片 (*.png)"));
    };
    Seen first;
    EXPECT_EQ(choose(picture.fileName(), first), picture.fileName());
    EXPECT_EQ(first.folder, QDir(QDir::homePath()).absolutePath());
    // Over its window (Qt's dialog settles its size by a few pixels as it shows), not at the screen's corner.
    EXPECT_LE((first.centre - owner.frameGeometry().center()).manhattanLength(), 10);
    // What a window manager sees: a dialog of its window, at a position the program gives (openbox places a
    // window by its own rule only when it has none).
    EXPECT_EQ(first.transient_for, owner.windowHandle());
    EXPECT_TRUE(first.placed);
    Seen second;
    EXPECT_TRUE(choose(QString(), second).isEmpty());
    EXPECT_EQ(second.folder, QDir(folder.path()).absolutePath());
}
