#include "Tran_Record.h"

#include "TransferPaths.h"
#include "archive/ArchiveFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace transfer {

namespace {
constexpr std::size_t kMaxRecordPath = 1024;

std::string log_folder(const std::string& app_path)
{
    std::string folder = app_path;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "LOG_TEXT";
}
} // namespace

// Not synced: a record is rewritten after every batch, and a flush to disk each time would halve the speed of a
// transfer; the pieces it counts are not synced either.
bool replace_private_file(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A temporary left by a crash keeps its old mode through O_TRUNC.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && done == text.size() && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

std::string record_file_path(const std::string& app_path, const std::string& key)
{
    if (app_path.empty())
        return std::string();
    return log_folder(app_path) + "/" + key;
}

std::string record_file_text(const Tran_Record& record)
{
    return archive_to_text([&](ArchiveOut& ar) { ar << record; });
}

bool save_record_file(const std::string& app_path, const Tran_Record& record)
{
    if (!valid_job_key(record.key))
        return false;
    const std::string path = record_file_path(app_path, record.key);
    std::string fs_folder;
    std::string fs_path;
    if (path.empty() || path.size() > kMaxRecordPath || !to_fs_text(log_folder(app_path), fs_folder)
        || !to_fs_text(path, fs_path))
        return false;
    // The main program may hand over a fresh data folder; the records' folder is ours to make.
    if (::mkdir(fs_folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return replace_private_file(fs_path, record_file_text(record));
}

bool load_record_file(const std::string& app_path, const std::string& key, Tran_Record& record)
{
    if (!valid_job_key(key))
        return false;
    const std::string path = record_file_path(app_path, key);
    std::string fs_path;
    if (path.empty() || path.size() > kMaxRecordPath || !to_fs_text(path, fs_path))
        return false;
    Tran_Record loaded;
    if (!read_archive_file(fs_path, [&](ArchiveIn& ar) { ar >> loaded; }))
        return false;
    record = loaded;
    return true;
}

bool delete_record_file(const std::string& app_path, const std::string& key, std::string& error)
{
    std::string fs_path;
    if (!valid_job_key(key) || !to_fs_text(record_file_path(app_path, key), fs_path) || fs_path.empty()) {
        error = std::strerror(EINVAL);
        return false;
    }
    if (::unlink(fs_path.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace transfer
