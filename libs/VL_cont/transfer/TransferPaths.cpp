/*
 * Checks keys, names and paths, converts text for the file system, and opens a folder below a
 * given root. components_below_root reduces a destination to the names under the root, and
 * ConfinedDir::open walks such a list one folder at a time. The object owns the resulting
 * descriptor until it is reopened or destroyed.
 */
#include "TransferPaths.h"

#include "CodePage.h"
#include "TextSplit.h"

#include <fcntl.h>
#include <unistd.h>

namespace transfer {

// A key becomes a file name, so with neither a dot nor a slash allowed it cannot lead out of its
// folder.
bool valid_job_key(const std::string& key)
{
    if (key.empty() || key.size() > 64)
        return false;
    for (const char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
            || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool valid_item_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // A NUL inside the name would cut it short at c_str(), so the name opened would differ from
    // the one checked.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos
        && name.find('\0') == std::string::npos;
}

bool to_fs_text(const std::string& text, std::string& out)
{
    try {
        out = wide_to_utf8(acp_to_wide(text));
        return true;
    } catch (const CodePageError&) {
        return false;
    }
}

bool from_fs_text(const std::string& text, std::string& out)
{
    try {
        out = wide_to_oem(utf8_to_wide(text));
        return true;
    } catch (const CodePageError&) {
        return false;
    }
}

bool components_below_root(const std::string& root, const std::string& destination, std::vector<std::string>& below)
{
    below.clear();
    if (root.empty() || destination.empty() || (root[0] == '/') != (destination[0] == '/'))
        return false;
    const auto root_parts = split_nonempty(root, '/');
    const auto dest_parts = split_nonempty(destination, '/');
    if (dest_parts.size() < root_parts.size())
        return false;
    // Whole components are compared, not characters: under root /data/in, /data/in/a/b gives a and
    // b, while /data/inbox/a fails. A destination equal to the root gives an empty list and true.
    for (std::size_t i = 0; i < root_parts.size(); ++i)
        if (root_parts[i] != dest_parts[i])
            return false;
    for (std::size_t i = root_parts.size(); i < dest_parts.size(); ++i) {
        if (!valid_item_name(dest_parts[i]))
            return false;
        below.push_back(dest_parts[i]);
    }
    return true;
}

std::string last_component(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // A path that ends in a slash gives an empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ConfinedDir::~ConfinedDir()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ConfinedDir::open(const std::string& root, const std::vector<std::string>& below)
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    std::string fs_root;
    if (!to_fs_text(root, fs_root) || fs_root.empty())
        return false;
    int fd = ::open(fs_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    for (const auto& name : below) {
        std::string fs_name;
        if (!valid_item_name(name) || !to_fs_text(name, fs_name)) {
            ::close(fd);
            return false;
        }
        // Opened relative to the parent's descriptor, so renaming a folder already passed does not
        // divert the walk, and a symbolic link at this name fails. The parent is closed either
        // way, leaving one descriptor held.
        const int next = ::openat(fd, fs_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0)
            return false;
        fd = next;
    }
    // Stored only after the whole walk, so a failed open leaves fd_ at -1.
    fd_ = fd;
    return true;
}

} // namespace transfer
