#pragma once
// Folders of the data folder that hold what names accounts, addresses and files.

#include <QString>

// Makes the folder and its missing parents; the folders it made are the user's alone (0700). True when the
// folder exists afterwards.
bool make_private_path(const QString& folder);
