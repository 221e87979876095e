/*
 * Replaces the size and date texts in Qt's file dialogs with Chinese ones and offers a file
 * chooser that remembers its last folder while the program runs. An application-wide event filter
 * catches a QFileDialog as it shows and hands it to make_file_dialog_chinese, which puts a proxy
 * in front of the dialog's file model. A property on the dialog keeps that from happening twice.
 * choose_existing_file makes the same call itself, so it does not depend on the filter.
 */
#include "toolkit/FileDialogs.h"

#include "core/WindowPlacement.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QTreeView>

#include <algorithm>

namespace {

// QFileSystemModel's columns.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;
const char* const kDoneProperty = "vl_chinese_file_dialog";

class ChineseFileModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Only the displayed text of two columns is replaced; other roles and columns pass through, as
    // does everything when the source is not a QFileSystemModel.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || !index.isValid()
            || (index.column() != kSizeColumn && index.column() != kDateColumn))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == kDateColumn)
            return chinese_file_time(files->lastModified(source));
        // Folders have no size, as in Qt's own column.
        return files->isDir(source) ? QString() : chinese_file_size(files->size(source));
    }
};

class FileDialogWatcher : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            if (auto* dialog = qobject_cast<QFileDialog*>(watched))
                make_file_dialog_chinese(dialog);
        // False lets the event go on to its receiver; the filter only watches.
        return false;
    }
};

QString& last_folder()
{
    static QString folder;
    return folder;
}

} // namespace

QString chinese_file_size(qint64 bytes)
{
    // A negative size is shown as 0 bytes.
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(std::max<qint64>(bytes, 0));
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // 1536 bytes enter as 1.5 and stay KB; 1572864 enter as 1536.0 and become 1.5 MB. The limit of
    // 3 keeps the index inside units, so larger values stay in TB.
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString chinese_file_time(const QDateTime& time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")) : QString();
}

void make_file_dialog_chinese(QFileDialog* dialog)
{
    if (dialog == nullptr || dialog->property(kDoneProperty).toBool())
        return;
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr)
        return; // the desktop's own dialog speaks the desktop's language
    dialog->setProperty(kDoneProperty, true);
    // The dialog takes the proxy in front of its own file model and, as its parent, deletes it.
    dialog->setProxyModel(new ChineseFileModel(dialog));
    // Room for a whole date and size: Qt sizes the columns for its own, longer texts, then cuts ours.
    const QFontMetrics metrics(view->font());
    // Spare width beyond the sample texts below: three spaces and 12 pixels.
    const int air = 3 * metrics.horizontalAdvance(QLatin1Char(' ')) + 12;
    view->header()->resizeSection(kSizeColumn, metrics.horizontalAdvance(QStringLiteral("1023.9 KB")) + air);
    view->header()->resizeSection(kDateColumn, metrics.horizontalAdvance(QStringLiteral("2026/12/13 08:36")) + air);
}

void install_chinese_file_dialogs(QApplication& app)
{
    // Repeated calls install nothing more. The pointer turns null when the application deletes the
    // watcher, so a later application object gets its own.
    static QPointer<FileDialogWatcher> watcher;
    if (watcher == nullptr) {
        watcher = new FileDialogWatcher(&app);
        app.installEventFilter(watcher);
    }
}

QString choose_existing_file(QWidget* parent, const QString& caption, const QString& start, const QString& filter)
{
    QString folder = start;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = last_folder();
    // Checked again because the remembered folder may be unset or may have been removed since.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.resize(dialog.sizeHint().expandedTo(QSize(640, 420)));
    make_file_dialog_chinese(&dialog);
    place_over_owner(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString chosen = dialog.selectedFiles().constFirst();
    // Reached only after an accepted choice, so cancelling keeps the earlier folder.
    last_folder() = QFileInfo(chosen).absolutePath();
    return chosen;
}
