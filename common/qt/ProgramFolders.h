#pragma once
// Process-wide folder texts, filled once at start-up on the GUI thread before any worker thread exists and
// only read afterwards.

#include <QString>

// The per-user data folder: the home folder followed by "/DuvrekData/" (always ends with "/").
extern QString data_folder;

// The folder of the running executable followed by "/".
extern QString application_folder;
