// The save question of a spooled job: what it proposes, and what it answers when the user picks a name or
// cancels.
#include "SaveJobDialog.h"
#include "SpoolJob.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Runs act on the save dialog as soon as it is shown.
void when_shown(const std::function<void(QFileDialog*)>& act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start(10);
}

} // namespace

TEST(SaveJobDialog, ProposesTheDocumentNameAndAnswersWithPathAndFileType)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString proposed;
    QStringList filters;
    QString title;
    when_shown([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            proposed = name->text();
        dialog->setDirectory(dir.path());
        dialog->selectFile("mine");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    std::string path;
    std::string type;
    ASSERT_TRUE(ask_emf_path("报告", path, type));
    EXPECT_EQ(proposed, QStringLiteral("报告"));
    EXPECT_EQ(title, QStringLiteral("另存为"));
    // Qt shows the filter with its blanks simplified.
    EXPECT_EQ(filters, QStringList {QStringLiteral("EMF files (*.emf)")});
    // No extension is added by the dialog; the file type's comes afterwards.
    EXPECT_EQ(path, (dir.path() + "/mine").toStdString());
    EXPECT_EQ(chosen_emf_path(path, type), (dir.path() + "/mine.emf").toStdString());
}

TEST(SaveJobDialog, CancelAnswersNothing)
{
    when_shown([](QFileDialog* dialog) { dialog->reject(); });
    std::string path = "unchanged";
    std::string type;
    EXPECT_FALSE(ask_emf_path("job", path, type));
    EXPECT_EQ(path, "unchanged");
}
