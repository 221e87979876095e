#include "sharing/pages/FolderPicker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

std::function<QString(const QString&, const QString&)>& chooser()
{
    static std::function<QString(const QString&, const QString&)> f;
    return f;
}

} // namespace

QString& remembered_folder()
{
    static QString folder;
    return folder;
}

QString parent_folder_of(const QString& folder)
{
    // By text: the folder need not exist.
    return QFileInfo(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())).absolutePath();
}

QString picker_start_folder(const QString& download_folder)
{
    QString& folder = remembered_folder();
    if (folder.isEmpty())
        folder = parent_folder_of(download_folder);
    return folder;
}

QString choose_folder(QWidget* parent, const QString& title, const QString& start)
{
    if (chooser())
        return chooser()(title, start);
    return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
}

void set_folder_chooser(std::function<QString(const QString& title, const QString& start)> f)
{
    chooser() = std::move(f);
}
