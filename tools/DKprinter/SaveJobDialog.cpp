/*
 * Asks for a save path in a modal dialog and hands it back with the chosen file type's text; after
 * a cancel or an empty choice both outputs are unchanged.
 */
#include "SaveJobDialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

bool ask_emf_path(const std::string& default_name, std::string& path, std::string& type_text)
{
    QFileDialog dialog(nullptr, QStringLiteral("另存为"), QString(), QStringLiteral("EMF  files (*.emf)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // No default suffix: a name typed without one gets the file type's extension afterwards.
    dialog.selectFile(QString::fromStdString(default_name));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return false;
    // The path is in the bytes that file calls take, the type text in UTF-8.
    path = QFile::encodeName(files.first()).toStdString();
    type_text = dialog.selectedNameFilter().toStdString();
    return true;
}
