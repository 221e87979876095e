#pragma once
// One local folder read into DK_Files entries: what a friend's listing request is answered with, what the
// local browser and the tiles' folder menu show. Runs on the calling thread (peer connection threads, the
// browser's worker), so a large folder never holds the GUI thread unless the GUI thread asks for it.

#include "core/records/DK_Files.h"

#include <QString>
#include <cstdint>
#include <list>
#include <string>

class DirListing {
public:
    explicit DirListing(const QString& folder);

    // The listing of the folder, added to this object's entries.
    DirListing& list_folder();
    // The same listing, added to a list the caller gives (a search gathers many folders in one list).
    void list_folder_into(std::list<DK_Files>& target) const;
    // As list_folder, and every entry gets its icon.
    DirListing& list_folder_with_places();

    const std::list<DK_Files>& entries() const { return entries_; }
    std::list<DK_Files>& entries() { return entries_; }

    // "1023字节", "1KB", "1023KB", "1MB", "1GB": whole units, remainder dropped; 8-bit text.
    static std::string size_text(std::int64_t bytes);
    // A share's entry typed by what its path is on disk, as a listing types it: a folder whose record reads as a
    // file gets "文件夹", a file whose record reads as a folder, disk or desktop gets its file type. Only the
    // type text changes; an entry whose path is gone stays as recorded.
    static void type_as_on_disk(DK_Files& entry);

private:
    void list_into(std::list<DK_Files>& target, bool with_icons) const;

    QString folder_;
    std::list<DK_Files> entries_;
};
