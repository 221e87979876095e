/*
 * Packs a folder into a zip archive and unpacks one, using libzip for the format. Packing walks
 * the tree recursively and registers its entries with libzip, whose zip_close then writes them
 * out. Unpacking first checks the whole entry list and the free space, then writes files under
 * temporary names and renames them once the last one is complete. Failures travel as ZipResult
 * values, and the first one stops the work. Cleanup rests on destructors: the archive handle
 * discards what was not closed, and Unpacker rolls back what was not committed.
 */
#include "ZipFolder.h"

#include "CodePage.h"
#include "WriteAll.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace zipwrap {
namespace {

ZipResult fail(ZipError error, std::string message)
{
    return ZipResult{error, std::move(message)};
}

// Reads errno, so it has to be called before anything else can change it.
std::string errno_text(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// zip_discard closes without writing, so an early return while packing leaves the archive on disk
// as it was.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

// Closes an entry's stream on the early returns of copy_data; the normal path closes it by hand.
struct EntryFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// ---------------------------------------------------------------------------------------------------------
// Packing

std::string strip_trailing_slashes(std::string path)
{
    // Stops at one character so that the root stays: "/data/jobs//" becomes "/data/jobs", "///"
    // becomes "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Adds a folder tree to an open archive, depth first. It borrows the zip_t and the stat behind
// skip, so both have to outlive it; a null skip leaves no file out. After a failure the archive
// may hold part of the tree, which compress_folder then discards.
class FolderPacker {
public:
    FolderPacker(zip_t* archive, bool utf8_names, const struct stat* skip)
        : archive_(archive), utf8_names_(utf8_names), skip_(skip)
    {
    }

    // path is the folder's place on disk, name its UTF-8 name in the archive; both grow by the
    // same child at each level. Packing "/data/jobs" as "jobs" makes the entries "jobs/",
    // "jobs/1.bmp" and so on.
    ZipResult add_folder(const std::string& path, const std::string& name)
    {
        // The folder gets an entry of its own, so that an empty one is kept too.
        ZipResult result = add_directory_entry(name);
        if (!result.ok())
            return result;

        // The names are gathered and the directory is closed before the recursion, so a deep tree
        // does not hold one open descriptor per level.
        std::vector<std::string> children;
        {
            std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
            if (!dir)
                return fail(ZipError::ReadFailed, errno_text("cannot open folder", path));
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string child = entry->d_name;
                if (child != "." && child != "..")
                    children.push_back(child);
            }
        }
        // readdir promises no order; sorting gives the same tree the same entry order.
        std::sort(children.begin(), children.end());

        for (const std::string& child : children) {
            const std::string child_path = path + "/" + child;
            const std::string child_name = name + "/" + child;
            struct stat st {};
            // lstat shows a link as a link, so the walk cannot follow one out of the tree or round
            // in a circle.
            if (::lstat(child_path.c_str(), &st) != 0)
                return fail(ZipError::ReadFailed, errno_text("cannot read", child_path));
            if (S_ISDIR(st.st_mode)) {
                result = add_folder(child_path, child_name);
            } else if (S_ISREG(st.st_mode)) {
                // The archive may lie in the folder being packed. Device and inode identify the
                // old one whatever path leads to it.
                if (skip_ != nullptr && st.st_dev == skip_->st_dev && st.st_ino == skip_->st_ino)
                    continue;
                result = add_file(child_path, child_name, st);
            }
            // Links and special files are left out: the unpacking side refuses them anyway.
            if (!result.ok())
                return result;
        }
        return ZipResult();
    }

private:
    // Gives the bytes to store and the libzip flag that matches them. False means the name has no
    // form in the 8-bit code page; the callers then fail the whole job rather than leave the entry
    // out.
    bool entry_name(const std::string& utf8, std::string& name, zip_flags_t& flags) const
    {
        if (utf8_names_) {
            name = utf8;
            flags = ZIP_FL_ENC_UTF_8;
            return true;
        }
        try {
            name = wide_to_oem(utf8_to_wide(utf8));
        } catch (const CodePageError&) {
            return false;
        }
        flags = ZIP_FL_ENC_CP437; // stored as given, without the UTF-8 mark
        return true;
    }

    ZipResult add_directory_entry(const std::string& utf8)
    {
        std::string name;
        zip_flags_t flags = 0;
        if (!entry_name(utf8, name, flags))
            return fail(ZipError::UnsafeName, "name not in the code page: " + utf8);
        if (zip_dir_add(archive_, name.c_str(), flags) < 0)
            return fail(ZipError::WriteFailed, std::string("cannot add folder entry: ") + zip_strerror(archive_));
        return ZipResult();
    }

    ZipResult add_file(const std::string& path, const std::string& utf8, const struct stat& st)
    {
        std::string name;
        zip_flags_t flags = 0;
        if (!entry_name(utf8, name, flags))
            return fail(ZipError::UnsafeName, "name not in the code page: " + utf8);
        // This only describes the file: its data is read when zip_close writes the archive, so the
        // file has to stay in place until then. Offset 0 and length -1 select all of it.
        zip_source_t* source = zip_source_file(archive_, path.c_str(), 0, -1);
        if (source == nullptr)
            return fail(ZipError::ReadFailed, std::string("cannot read ") + path + ": " + zip_strerror(archive_));
        // On success the archive owns the source; on failure it is still ours, hence the
        // zip_source_free below. ZIP_FL_OVERWRITE replaces an entry of the same name instead of
        // failing.
        const zip_int64_t index = zip_file_add(archive_, name.c_str(), source, flags | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            return fail(ZipError::WriteFailed, std::string("cannot add ") + path + ": " + zip_strerror(archive_));
        }
        // The upper 16 bits carry the Unix mode, which read_entry takes apart again. Permissions
        // 0644 give 0100644, that is 0x81A4, shifted to 0x81A40000.
        const auto attributes = static_cast<zip_uint32_t>((S_IFREG | (st.st_mode & 0777)) << 16);
        zip_file_set_external_attributes(archive_, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, attributes);
        zip_file_set_mtime(archive_, static_cast<zip_uint64_t>(index), st.st_mtime, 0);
        return ZipResult();
    }

    zip_t* archive_;
    bool utf8_names_;
    const struct stat* skip_;
};

// ---------------------------------------------------------------------------------------------------------
// Unpacking

struct Entry {
    zip_uint64_t index = 0;
    std::vector<std::string> parts; // components below the target, never empty, ".", ".." or with a separator
    bool directory = false;
    zip_uint64_t size = 0;
    mode_t mode = 0644;
    time_t mtime = 0;
    bool has_mtime = false;
};

// A letter and a colon are enough, so "C:jobs" counts as well as "C:\jobs".
bool is_drive_prefix(const std::string& name)
{
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The entry's name as UTF-8: as stored when it is marked UTF-8 (or plain ASCII), otherwise read in the
// 8-bit code page. libzip's strict reading converts unmarked non-ASCII names from CP437, so a strict name
// that differs from the raw bytes shows an unmarked name.
bool entry_name_utf8(zip_t* archive, zip_uint64_t index, std::string& name)
{
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr)
        return false;
    const std::string raw_name = raw;
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (strict == nullptr)
        return false;
    try {
        if (raw_name == strict) {
            utf8_to_wide(raw_name); // throws on malformed UTF-8
            name = raw_name;
        } else {
            // An unmarked byte 0x82 gets here: the strict reading turns it into the two UTF-8
            // bytes of "é", which differ from the raw one.
            name = wide_to_utf8(acp_to_wide(raw_name));
        }
    } catch (const CodePageError&) {
        return false;
    }
    return true;
}

// Fills entry from the archive's metadata without reading its data. It needs a fresh Entry, since
// parts are appended and the other fields keep their defaults where the archive gives no value.
ZipResult read_entry(zip_t* archive, zip_uint64_t index, Entry& entry)
{
    entry.index = index;
    std::string name;
    if (!entry_name_utf8(archive, index, name))
        return fail(ZipError::UnsafeName, "entry " + std::to_string(index) + ": name is not readable text");
    if (name.empty() || name[0] == '/' || name[0] == '\\' || is_drive_prefix(name))
        return fail(ZipError::UnsafeName, "absolute entry: " + name);

    std::string part;
    // The extra pass with i == name.size() flushes the last part. Empty and "." parts vanish, so
    // "jobs//.\1.bmp" gives "jobs" and "1.bmp". A ".." is refused even where it would stay inside,
    // as in "a/../b".
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') {
            part += name[i];
            continue;
        }
        if (part == "..")
            return fail(ZipError::UnsafeName, "entry leads out of the folder: " + name);
        if (!part.empty() && part != ".")
            entry.parts.push_back(part);
        part.clear();
    }
    // A trailing separator marks a folder. back() is defined because an empty name was refused
    // above.
    entry.directory = name.back() == '/' || name.back() == '\\';

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0) {
        if (opsys == ZIP_OPSYS_UNIX) {
            // A type of 0 means that none was recorded, and it is accepted. A directory type makes
            // the entry a folder even without a trailing separator.
            const mode_t mode = static_cast<mode_t>(attributes >> 16);
            const mode_t type = mode & S_IFMT;
            if (type == S_IFDIR)
                entry.directory = true;
            else if (type != 0 && type != S_IFREG)
                return fail(ZipError::LinkEntry, "link or special entry: " + name);
            // Group and others lose write access, the owner can always read and write, and setuid,
            // setgid and sticky bits are dropped: 0777 becomes 0755, 0444 becomes 0644. Permission
            // bits of 0 leave the default.
            if ((mode & 0777) != 0)
                entry.mode = (mode & 0755) | 0600;
        } else if ((attributes & 0x400) != 0) { // FILE_ATTRIBUTE_REPARSE_POINT: a Windows link
            return fail(ZipError::LinkEntry, "link entry: " + name);
        }
    }

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0)
        return fail(ZipError::OpenFailed, "cannot read entry " + name + ": " + zip_strerror(archive));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return fail(ZipError::Encrypted, "encrypted entry: " + name);
    // Folders keep size 0 and add nothing to the declared total. A file needs a size, because the
    // space check and copy_data both rely on it.
    if (!entry.directory) {
        if (!(st.valid & ZIP_STAT_SIZE))
            return fail(ZipError::OpenFailed, "entry without a size: " + name);
        entry.size = st.size;
    }
    if (st.valid & ZIP_STAT_MTIME) {
        entry.mtime = st.mtime;
        entry.has_mtime = true;
    }
    // check_layout and unpack_file compute parts.size() - 1 for files, which would wrap round
    // without this check.
    if (entry.parts.empty() && !entry.directory)
        return fail(ZipError::UnsafeName, "file entry without a name: " + name);
    return ZipResult();
}

// Joins the first count parts. A count of 0 gives an empty string, as happens for the folder of a
// file directly in the target.
std::string join(const std::vector<std::string>& parts, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            path += '/';
        path += parts[i];
    }
    return path;
}

// A file entry may not sit where another entry needs a folder; anything else is left to the disk.
ZipResult check_layout(const std::vector<Entry>& entries)
{
    // "jobs/1.bmp" puts "jobs" in folders and itself in files; a file entry "jobs" would then
    // conflict. Both sets are filled before they are compared, so entry order does not matter. Two
    // file entries with one path pass, and the later one wins in commit.
    std::set<std::string> folders;
    std::set<std::string> files;
    for (const Entry& entry : entries) {
        const std::size_t folder_parts = entry.directory ? entry.parts.size() : entry.parts.size() - 1;
        for (std::size_t n = 1; n <= folder_parts; ++n)
            folders.insert(join(entry.parts, n));
        if (!entry.directory)
            files.insert(join(entry.parts, entry.parts.size()));
    }
    for (const std::string& file : files) {
        if (folders.count(file) != 0)
            return fail(ZipError::Conflict, "entry is both a file and a folder: " + file);
    }
    return ZipResult();
}

// The target may not exist yet, so this climbs to the nearest parent that statvfs accepts:
// "/data/new/jobs", "/data/new", "/data", "/". A relative "jobs" goes on with ".". f_bavail counts
// the blocks open to unprivileged users, not all the free ones.
std::uint64_t available_bytes(std::string path)
{
    for (;;) {
        struct statvfs fs {};
        if (::statvfs(path.c_str(), &fs) == 0)
            return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        if (path == "/" || path == ".")
            return UINT64_MAX; // unknown: the size bound still holds
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
}

// Writes entries that have passed read_entry and check_layout. Until commit starts renaming,
// existing files keep their content, and a failure or an exception leaves the cleanup to the
// destructor. One object serves one run, as its lists, written_ and committed_ are not reset.
class Unpacker {
public:
    Unpacker(zip_t* archive, std::string target, const ExtractLimits& limits)
        : archive_(archive), target_(std::move(target)), limits_(limits)
    {
    }

    ~Unpacker()
    {
        if (!committed_)
            roll_back();
    }

    ZipResult run(const std::vector<Entry>& entries)
    {
        ZipResult result = make_folder_chain();
        for (std::size_t i = 0; result.ok() && i < entries.size(); ++i)
            result = entries[i].directory ? make_folders(entries[i].parts, entries[i].parts.size())
                                          : unpack_file(entries[i]);
        if (result.ok())
            result = commit();
        return result;
    }

private:
    // A file waiting for its rename. commit empties temporary once the file is in place, which
    // tells roll_back to leave it alone.
    struct Pending {
        std::string temporary;
        std::string final_path;
    };

    // The target itself and its missing parents; the caller chose it, so existing links on the way count.
    ZipResult make_folder_chain()
    {
        std::vector<std::string> missing;
        std::string path = target_;
        struct stat st {};
        // Climbs until something exists, collecting what is missing from the deepest up. With only
        // "/data" there, "/data/a/b" gives "/data/a/b", "/data/a". The climb ends at a path whose
        // parent is the root or the current folder.
        while (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return fail(ZipError::WriteFailed, errno_text("cannot reach", path));
            missing.push_back(path);
            const std::size_t slash = path.find_last_of('/');
            if (slash == std::string::npos || slash == 0)
                break;
            path.resize(slash);
        }
        // st describes the target only when nothing was missing. A file higher up in the path
        // makes stat fail with ENOTDIR and ends in the loop above.
        if (missing.empty() && !S_ISDIR(st.st_mode))
            return fail(ZipError::Conflict, "target is not a folder: " + target_);
        // Backwards through the list, so that each parent exists before its child.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
                return fail(ZipError::WriteFailed, errno_text("cannot create folder", *it));
            created_folders_.push_back(*it);
        }
        return ZipResult();
    }

    // Folders below the target: an existing one must be a real folder, never a link to elsewhere.
    ZipResult make_folders(const std::vector<std::string>& parts, std::size_t count)
    {
        std::string path = target_;
        for (std::size_t i = 0; i < count; ++i) {
            path += "/" + parts[i];
            struct stat st {};
            // Each level gets its own lstat, since one call on the full path would follow a link
            // in the middle of it.
            if (::lstat(path.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode))
                    return fail(ZipError::Conflict, "not a folder on disk: " + path);
                continue;
            }
            if (errno != ENOENT)
                return fail(ZipError::WriteFailed, errno_text("cannot reach", path));
            if (::mkdir(path.c_str(), 0777) != 0)
                return fail(ZipError::WriteFailed, errno_text("cannot create folder", path));
            // Parents are recorded before their children; roll_back relies on this order.
            created_folders_.push_back(path);
        }
        return ZipResult();
    }

    ZipResult unpack_file(const Entry& entry)
    {
        ZipResult result = make_folders(entry.parts, entry.parts.size() - 1);
        if (!result.ok())
            return result;
        const std::string folder = target_ + "/" + join(entry.parts, entry.parts.size() - 1);
        const std::string final_path = target_ + "/" + join(entry.parts, entry.parts.size());
        // rename cannot put a file over a folder, and commit would find out only with other files
        // already in place. An existing file or link passes: rename replaces the name itself and
        // does not write through a link.
        struct stat st {};
        if (::lstat(final_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail(ZipError::Conflict, "a folder has the file's name: " + final_path);

        // The temporary sits in the final file's folder, so that the rename stays within one file
        // system.
        std::string temporary = folder + "/.zipwrap-XXXXXX";
        const int fd = ::mkstemp(&temporary[0]);
        if (fd < 0)
            return fail(ZipError::WriteFailed, errno_text("cannot create a file in", folder));
        // Queued before the copy, so that roll_back also removes a half-written file.
        pending_.push_back(Pending{temporary, final_path});
        result = copy_data(entry, fd, final_path);
        // mkstemp creates the file with mode 0600, so the entry's mode has to be set explicitly.
        // The times come after the data, because writing would move the modification time again.
        if (result.ok()) {
            ::fchmod(fd, entry.mode);
            if (entry.has_mtime) {
                const struct timespec times[2] = {{0, UTIME_NOW}, {entry.mtime, 0}};
                ::futimens(fd, times);
            }
        }
        // close can report a late write error. It runs in either case, but an earlier error is
        // kept as the first cause.
        if (::close(fd) != 0 && result.ok())
            result = fail(ZipError::WriteFailed, errno_text("cannot write", final_path));
        return result;
    }

    ZipResult copy_data(const Entry& entry, int fd, const std::string& final_path)
    {
        std::unique_ptr<zip_file_t, EntryFileCloser> file(zip_fopen_index(archive_, entry.index, 0));
        if (!file)
            return fail(ZipError::ReadFailed, "cannot open entry " + final_path + ": " + zip_strerror(archive_));
        std::vector<char> buffer(64 * 1024);
        std::uint64_t entry_bytes = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            if (n < 0)
                return fail(ZipError::ReadFailed,
                            "corrupt entry " + final_path + ": " + zip_file_strerror(file.get()));
            if (n == 0)
                break;
            // entry_bytes is held to this entry's declared size, written_ to the bound for the
            // whole run. Both are tested before the block is written: an entry that declares 10
            // bytes and yields 11 in one block fails with nothing of it stored.
            entry_bytes += static_cast<std::uint64_t>(n);
            written_ += static_cast<std::uint64_t>(n);
            // Declared sizes can lie; the bound holds for what actually inflates.
            if (entry_bytes > entry.size)
                return fail(ZipError::TooLarge, "entry holds more data than it declares: " + final_path);
            if (written_ > limits_.max_total_bytes)
                return fail(ZipError::TooLarge, "archive unpacks to more than the bound");
            if (!write_all(fd, buffer.data(), static_cast<std::size_t>(n)))
                return fail(ZipError::WriteFailed, errno_text("cannot write", final_path));
        }
        // Released first, so that the deleter does not close it a second time; closing by hand is
        // what makes the error code available.
        const int closed = zip_fclose(file.release());
        if (closed != 0) {
            zip_error_t error;
            zip_error_init_with_code(&error, closed);
            ZipResult result = fail(ZipError::ReadFailed, "corrupt entry " + final_path + ": " +
                                                              zip_error_strerror(&error));
            zip_error_fini(&error);
            return result;
        }
        // The loop has caught any excess, so only a shortfall can be found here.
        if (entry_bytes != entry.size)
            return fail(ZipError::ReadFailed, "entry is shorter than it declares: " + final_path);
        return ZipResult();
    }

    ZipResult commit()
    {
        for (Pending& pending : pending_) {
            if (::rename(pending.temporary.c_str(), pending.final_path.c_str()) != 0)
                return fail(ZipError::WriteFailed, errno_text("cannot put in place", pending.final_path));
            pending.temporary.clear();
        }
        // Set after the last rename, so that a failure part way through still makes the destructor
        // roll back.
        committed_ = true;
        return ZipResult();
    }

    // Takes the folders in reverse, children before parents, as rmdir removes only empty ones.
    void roll_back()
    {
        for (const Pending& pending : pending_) {
            if (!pending.temporary.empty())
                ::unlink(pending.temporary.c_str());
        }
        // Only folders this call created, and only when empty (a file put in place before a late failure
        // stays, with its folder).
        for (auto it = created_folders_.rbegin(); it != created_folders_.rend(); ++it)
            ::rmdir(it->c_str());
    }

    zip_t* archive_;
    std::string target_;
    ExtractLimits limits_;
    std::vector<std::string> created_folders_;
    std::vector<Pending> pending_;
    // Bytes inflated over all entries of the run, not just the current one.
    std::uint64_t written_ = 0;
    bool committed_ = false;
};

} // namespace

ZipResult compress_folder(const std::string& folder_path, const std::string& archive_path, bool utf8_names)
{
    if (folder_path.empty() || archive_path.empty())
        return fail(ZipError::BadArgument, "empty path");
    const std::string folder = strip_trailing_slashes(folder_path);
    struct stat st {};
    // stat follows a link, so the folder itself may be given through one, unlike the links inside
    // it.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(ZipError::BadArgument, "not a folder: " + folder);
    const std::size_t slash = folder.find_last_of('/');
    const std::string base = slash == std::string::npos ? folder : folder.substr(slash + 1);
    // base becomes the top folder of every entry name, so it has to be a real name. "/" leaves it
    // empty, and on unpacking "." would vanish and ".." would be refused.
    if (base.empty() || base == "." || base == "..")
        return fail(ZipError::BadArgument, "folder has no name of its own: " + folder);

    // Identifies the old archive for FolderPacker. This has to come before zip_close, which puts a
    // new file with another inode in its place.
    struct stat archive_stat {};
    const bool archive_exists = ::stat(archive_path.c_str(), &archive_stat) == 0;

    int error = 0;
    ArchiveHandle archive(zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_error_t zip_error;
        zip_error_init_with_code(&zip_error, error);
        ZipResult result = fail(ZipError::OpenFailed,
                                "cannot create " + archive_path + ": " + zip_error_strerror(&zip_error));
        // The text from zip_error_strerror belongs to zip_error, so the message is built before
        // this frees it.
        zip_error_fini(&zip_error);
        return result;
    }
    FolderPacker packer(archive.get(), utf8_names, archive_exists ? &archive_stat : nullptr);
    ZipResult result = packer.add_folder(folder, base);
    if (!result.ok())
        return result;
    // zip_close writes a temporary beside the archive and renames it: an old archive survives a failure.
    if (zip_close(archive.get()) != 0)
        return fail(ZipError::WriteFailed, std::string("cannot write the archive: ") + zip_strerror(archive.get()));
    // A successful zip_close has freed the zip_t, and the deleter must not touch it again. After a
    // failed one it still exists, so the return above leaves it to the handle.
    archive.release();
    return ZipResult();
}

ZipResult extract_archive(const std::string& archive_path, const std::string& folder_path,
                          const ExtractLimits& limits)
{
    if (archive_path.empty() || folder_path.empty())
        return fail(ZipError::BadArgument, "empty path");
    const std::string folder = strip_trailing_slashes(folder_path);

    int error = 0;
    // ZIP_CHECKCONS adds stricter consistency checks on the archive's structure and makes opening
    // fail when they do not hold.
    ArchiveHandle archive(zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_error_t zip_error;
        zip_error_init_with_code(&zip_error, error);
        ZipResult result = fail(ZipError::OpenFailed,
                                "cannot open " + archive_path + ": " + zip_error_strerror(&zip_error));
        zip_error_fini(&zip_error);
        return result;
    }

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        return fail(ZipError::OpenFailed, "cannot read the entry list");
    // Tested before the reserve below, so that a huge entry count cannot ask for the memory first.
    if (static_cast<std::uint64_t>(count) > limits.max_entries)
        return fail(ZipError::TooManyEntries, "archive holds " + std::to_string(count) + " entries");

    // Every entry is checked before anything is written.
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry entry;
        ZipResult result = read_entry(archive.get(), static_cast<zip_uint64_t>(i), entry);
        if (!result.ok())
            return result;
        // declared never exceeds the bound, so the subtraction cannot wrap, whereas adding the
        // size first could. With a bound of 100 and 60 declared, a size of 40 is accepted and 41
        // refused.
        if (entry.size > limits.max_total_bytes - declared)
            return fail(ZipError::TooLarge, "archive declares more data than the bound");
        declared += entry.size;
        // An entry such as "./" has no parts: it names the target itself, which make_folder_chain
        // creates.
        if (!entry.parts.empty())
            entries.push_back(std::move(entry));
    }
    ZipResult result = check_layout(entries);
    if (!result.ok())
        return result;
    const std::uint64_t available = available_bytes(folder);
    // The first test keeps the subtraction from wrapping. With 100 bytes available and a reserve
    // of 20, 80 declared bytes pass and 81 do not. Files to be replaced are not credited, since
    // old and new exist side by side until commit.
    if (available < limits.free_space_reserve || declared > available - limits.free_space_reserve)
        return fail(ZipError::NoSpace, "not enough free space for " + std::to_string(declared) + " bytes");

    // Declared after archive and so destroyed before it, which keeps the borrowed zip_t valid for
    // its whole life.
    Unpacker unpacker(archive.get(), folder, limits);
    return unpacker.run(entries);
}

} // namespace zipwrap
