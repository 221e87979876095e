#pragma once
// Process-wide folder texts, filled once at start-up on the GUI thread before any worker thread exists and
// only read afterwards.

#include <QString>

// The per-user data folder: the home folder followed by "/DuvrekData/" (always ends with "/").
extern QString data_folder;

// The folder of the running executable followed by "/".
extern QString application_folder;

// The programs' own temporary folder inside a data folder: "<data folder>Temp/". Copies of friends' files opened
// here are received into it; the watchdog clears what is left in it once the program has gone.
QString program_temp_folder(const QString& data);
