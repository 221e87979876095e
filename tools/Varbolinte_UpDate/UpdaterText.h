#pragma once
// The updater's command line and the names it works with.

#include <QString>
#include <QStringList>

// "Varbolinte_UpDate_" + the release version: the name the main program starts the updater under, and the name
// by which a second updater finds the first.
QString updater_exe_name();

struct UpdaterArguments {
    bool automatic = false;   // field 1 is exactly "YES"
    QString package_path;     // field 2, read and not used
    QString package_address;  // field 3
    QString package_md5;      // field 4
    QString installer_path;   // field 5, read and not used
    QString installer_address;// field 6
    QString installer_md5;    // field 7
    QString edition;          // field 8
};

// False with fewer than eight "#" fields; fields after the eighth are ignored.
bool parse_updater_argument(const QString& argument, UpdaterArguments& out);

// "v" -> "Varbolinte", "s" -> "Zazudaruz", any other text is the program's file name ("X.exe" -> "X"). Empty
// when that text cannot name a file in the program folder (empty, ".", "..", a separator).
QString program_name_for_edition(const QString& edition);

// The name a download is kept under in the update folder: the address's last path component without leading
// dots, every character outside [A-Za-z0-9._-] made "_", with the expected extension added when missing; empty
// when the address names no file.
QString download_file_name(const QString& address, const QString& extension);
