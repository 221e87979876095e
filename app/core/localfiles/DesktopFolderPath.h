#pragma once
// The user's desktop folder (not created when missing), for the local browser's home level.

#include <QString>
#include <string>

class DesktopFolderPath {
public:
    DesktopFolderPath();

    QString path() const { return path_; }
    // The path as 8-bit text in the program's code page.
    std::string narrow_path() const { return narrow_; }

private:
    QString path_;
    std::string narrow_;
};
