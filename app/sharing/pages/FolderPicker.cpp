/*
 * Wraps the folder dialog in a replaceable function: a function set through set_folder_chooser is
 * kept in one static and answers choose_folder, and without one Qt's dialog opens.
 */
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

// cleanPath drops a trailing slash first, so "/a/b/" gives "/a" and not "/a/b".
QString parent_folder_of(const QString& folder)
{
    // By text: the folder need not exist.
    return QFileInfo(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())).absolutePath();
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
