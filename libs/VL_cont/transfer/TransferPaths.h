#pragma once
// Names and paths of a transfer. Texts on the wire and in job records are in the program's 8-bit code page;
// the file system is UTF-8. Everything a peer names is confined to the receiving job's root.

#include <string>
#include <vector>

namespace transfer {

// [A-Za-z0-9_-]{1,64}: the only keys that may name files.
bool valid_job_key(const std::string& key);
// One path component: not empty, ".", "..", and without "/" or "\".
bool valid_item_name(const std::string& name);

// Program code page <-> file-system text; false when a character cannot be converted.
bool to_fs_text(const std::string& text, std::string& out);
bool from_fs_text(const std::string& text, std::string& out);

// The components of destination below root, compared component by component ("//" and a trailing "/"
// count for nothing). False when destination is not root or below it, or a component below root is not a
// valid item name.
bool components_below_root(const std::string& root, const std::string& destination,
                           std::vector<std::string>& below);

// The text after the last "/" (the whole text when there is none).
std::string last_component(const std::string& path);

// A folder below a root reached without following any symbolic link below the root. The root itself may be
// a link the user chose. Owns its descriptor.
class ConfinedDir {
public:
    ConfinedDir() = default;
    ~ConfinedDir();
    ConfinedDir(const ConfinedDir&) = delete;
    ConfinedDir& operator=(const ConfinedDir&) = delete;

    // Opens root (an 8-bit text) and walks the given components (8-bit names). False on any failure,
    // a component that is a link included.
    bool open(const std::string& root, const std::vector<std::string>& below);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

} // namespace transfer
