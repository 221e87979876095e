#pragma once
// Where a receiving worker stands in its job: the file in progress, the pieces of it on disk and the byte
// total. Kept in a small archive file per job key below "LOG_TEXT/" of the application folder.

#include <cstdint>
#include <string>

class Tran_Record {
public:
    std::string key;
    std::int32_t fileNo = -1;
    std::int32_t pieceCount = -1;
    std::int64_t total = 0;

    template <class Archive>
    void serialize(Archive& ar, unsigned)
    {
        ar & key & fileNo & pieceCount & total;
    }
};

namespace transfer {

// Writes text beside path and renames it over path, so a crash leaves the old file or the new one whole; the
// file is the user's alone (0600) whatever the umask, since it names the user's files. False when that fails.
bool replace_private_file(const std::string& path, const std::string& text);

// app_path + "LOG_TEXT/" + key; a "/" is put after app_path when it has none. Empty for an empty app_path.
std::string record_file_path(const std::string& app_path, const std::string& key);
// The archive text of a record file, line break included.
std::string record_file_text(const Tran_Record& record);

// Writes the record's file, creating LOG_TEXT when it is missing. False when it cannot be written.
bool save_record_file(const std::string& app_path, const Tran_Record& record);
// Reads the record file of key into record. False when it is missing or unreadable.
bool load_record_file(const std::string& app_path, const std::string& key, Tran_Record& record);
// Removes the record file of key; false (and the system's text in error) when that fails.
bool delete_record_file(const std::string& app_path, const std::string& key, std::string& error);

} // namespace transfer
