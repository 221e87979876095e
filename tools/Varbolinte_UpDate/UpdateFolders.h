#pragma once
// File operations of the two update steps. Replaced entries are moved, not copied, into the backup, so a
// backup holds each old entry whole (hidden entries, modes and times included) and putting it back is one
// rename per entry.

#include <QString>
#include <QStringList>

#include <functional>

bool remove_file(const QString& path);
// A folder that does not exist counts as removed. Goes on after a failure; true when nothing failed. Links are
// removed, never followed.
bool remove_dir_recursive(const QString& path);
// Removes a file, a link or a folder tree.
bool remove_entry(const QString& path);
// Copies a tree with the files' modes; links are not followed and are left out. The first failure gives false.
bool copy_folder_tree(const QString& source, const QString& target, bool overwrite);

// Every entry of a folder, hidden ones included, sorted by name.
QStringList folder_entries(const QString& folder);

// Whether this process may create, rename and remove entries in the folder.
bool folder_writable(const QString& folder);

// Swaps the top-level entries of an unpacked package into a program folder, with a way back.
class FolderSwap {
public:
    FolderSwap(QString program_folder, QString unpack_folder, QString backup_folder);

    // Moves every program-folder entry that the package replaces into the backup folder.
    bool move_replaced_to_backup();
    // Moves the package's entries into the program folder.
    bool install_new_files();
    // Takes out every entry the install put in, then moves the backed-up entries back. The backup folder is
    // removed only when everything went back; otherwise it stays for whoever mends the folder by hand.
    bool restore_old_files();

    // Test seam: called before each entry is installed; false makes that entry fail.
    std::function<bool(const QString& name)> before_install;
    // Test seam: called before each entry is put back; false makes that entry fail.
    std::function<bool(const QString& name)> before_restore;

    const QString& backup_folder() const { return backup_; }

private:
    bool move_entry(const QString& from, const QString& to);

    QString program_;
    QString unpack_;
    QString backup_;
    QStringList package_names_;
    QStringList backed_up_;
    QStringList installed_;
};
