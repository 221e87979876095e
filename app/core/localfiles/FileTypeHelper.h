#pragma once
// Type names and icons of local files. Type names come from the shared MIME database by the name alone (the
// disk is not read), icons from the process-wide icon cache. Texts are 8-bit, in the program's code page.

#include <QString>
#include <string>

class QIcon;
class QMimeType;

class FileTypeHelper {
public:
    // Codes 2, 7 and 8 ask for a folder's type name, every other code for a file's.
    std::string type_name(const std::string& path, int code) const;

    // kind 1 a file, 2 a folder; a name without an icon gives an empty icon.
    void set_icon(QIcon& icon, const std::string& name, int kind) const;
    QIcon* new_icon(const std::string& name, int kind) const;

    // The type of a file name by its name alone, its 8-bit type name and a new icon for it: a listing looks
    // the type up once for both.
    static QMimeType file_type(const QString& name);
    static std::string type_name_of(const QMimeType& type);
    // The 8-bit type name of a file by its name, looked up once per extension (the last one, or the last two
    // where the name has more, as in "tar.gz"); a name without a dot is looked up whole every time, since
    // whole names ("Makefile", "README") have types of their own.
    static std::string type_name_for_file(const QString& name);
    // A new icon for a file name (its extension's picture).
    static QIcon* new_icon_of(const QString& name);
};
