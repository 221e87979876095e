#pragma once
// The folder pickers of the download pages: the one remembered folder they open in, shared by every picker
// for downloads in the program, and the choose-folder dialog itself behind one function, so that tests, which
// have nobody to click, can answer it.

#include <QString>
#include <functional>

class QWidget;

// The folder the next download picker starts in; empty at start (GUI thread only).
QString& remembered_folder();

// Where a picker starts: the remembered folder, or, while it is empty, the parent folder of the download
// folder (which then becomes the remembered folder).
QString picker_start_folder(const QString& download_folder);

// The absolute path of the folder that holds the folder (the folder itself for a root).
QString parent_folder_of(const QString& folder);

// Folders only; an empty text when the user cancelled.
QString choose_folder(QWidget* parent, const QString& title, const QString& start);

// Tests answer the dialog themselves: (title, start folder) -> the chosen folder or an empty text. An empty
// function puts the real dialog back.
void set_folder_chooser(std::function<QString(const QString& title, const QString& start)> chooser);
