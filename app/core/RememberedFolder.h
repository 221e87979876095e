#pragma once
// The folder in which the next folder picker for downloads opens: one text for the whole run, empty at start,
// shared by the pickers of the chat window, the share browser and the friends'-shares page. Any thread.

#include <QString>

QString remembered_folder();
void set_remembered_folder(const QString& folder);
// Where a picker starts: the remembered folder, or else the parent of the given download folder (which then
// becomes the remembered one).
QString picker_start_folder(const QString& download_dir);
// After a pick: the parent of the chosen folder is remembered.
void remember_picked_folder(const QString& chosen);
