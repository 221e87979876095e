#pragma once
// The per-user data folder ("DuvrekData" in the home folder) and the start-up housekeeping around it.

#include <QString>
#include <QStringList>

// Fills data_folder with home + "/DuvrekData/". When the folder is new, creates it and moves into it what older
// versions kept in the program folder (LOG_TEXT, HeadImage and the five record files). Always true.
bool prepare_data_folder();
bool prepare_data_folder(const QString& home, const QString& program_folder);

// Trims the four big logs, creates LOG_TEXT and HeadImage, deletes stale executables from application_folder.
bool startup_housekeeping();

// Files of 10485760 bytes or more are replaced by the 5115 bytes that begin 5120 bytes before their end.
// False when the file does not exist.
bool trim_log_file(const QString& path);

// True for an empty path; otherwise whether the file was removed.
bool remove_file(const QString& path);
bool delete_file_logged(const QString& path);
// Removes a folder and everything below it; true when all went or the folder did not exist.
bool delete_folder_tree(const QString& path);
// Copies a folder and everything below it, hidden entries included.
bool copy_folder_tree(const QString& source, const QString& target, bool overwrite);

// The executables of earlier versions that the housekeeping deletes from the program folder.
QStringList stale_executable_names(int version_number);

// Start-up traces go to standard output; the program has no console, so they are seen only when captured.
void console_trace(const QString& text);
