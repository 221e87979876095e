#pragma once
// The folder pickers of the download pages: the choose-folder dialog behind one function, so that tests, which
// have nobody to click, can answer it. The folder they open in is the program's remembered folder.

#include "core/RememberedFolder.h"

#include <QString>
#include <functional>

class QWidget;

// The absolute path of the folder that holds the folder (the folder itself for a root).
QString parent_folder_of(const QString& folder);

// Folders only; an empty text when the user cancelled.
QString choose_folder(QWidget* parent, const QString& title, const QString& start);

// Tests answer the dialog themselves: (title, start folder) -> the chosen folder or an empty text. An empty
// function puts the real dialog back.
void set_folder_chooser(std::function<QString(const QString& title, const QString& start)> chooser);
