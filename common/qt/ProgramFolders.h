#pragma once
// Process-wide folder texts, filled once at start-up on the GUI thread before any worker thread exists and
// only read afterwards.

#include <QString>

// The per-user data folder: the home folder followed by "/DuvrekData/" (always ends with "/").
extern QString data_folder;

// The folder of the running executable followed by "/".
extern QString application_folder;

// Makes the folder and its missing parents; the folders it made are the user's alone (0700), since the data
// folder's contents name accounts, addresses and files. True when the folder exists afterwards.
bool make_private_path(const QString& folder);
