/*
 * Carries out folder creation, renaming, deletion, name search and time lookup on local paths. The
 * changing operations look at the entry itself with lstat or symlink_status, so a dangling link
 * still counts as present, and report one of three result codes. search works through a queue of
 * listed entries under limits on time, results and queue length. Nothing is shared between calls.
 */
#include "peer/PeerFileOps.h"

#include "core/localfiles/DirListing.h"
#include "core/localfiles/FileTreeOps.h"
#include "qt/GbkCodec.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PeerFileOps {

namespace {

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

bool has_entry(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

int make_folder(const QString& path)
{
    const std::string target = local(path);
    if (has_entry(target))
        return kExists;
    if (::mkdir(target.c_str(), 0777) == 0)
        return kDone;
    // Something may have taken the name after the check above, so EEXIST still maps to kExists and
    // not to kFailed.
    return errno == EEXIST ? kExists : kFailed;
}

int rename_entry(const QString& from, const QString& to)
{
    const std::string source = local(from);
    const std::string target = local(to);
    if (!has_entry(source))
        return kFailed;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return kDone;
    // Just these two errors mean that the no-replace flag is unsupported; others, such as a taken
    // target name, end here so that the plain rename below cannot replace an entry.
    if (errno != EINVAL && errno != ENOSYS)
        return kFailed;
    // A file system without the no-replace rename: check first.
    if (has_entry(target))
        return kFailed;
    return ::rename(source.c_str(), target.c_str()) == 0 ? kDone : kFailed;
}

int delete_entry(const QString& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(local(path), error);
    if (error || !std::filesystem::exists(status))
        return kFailed;
    // The browser's own delete: links are unlinked, never followed, and anything left behind is a failure.
    return FileTreeOps::remove_tree(path) ? kDone : kFailed;
}

std::int64_t steady_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::list<DK_Files> search(const QString& folder, const QString& keyword, const SearchLimits& limits,
                           const SecondsClock& clock)
{
    const std::int64_t start = clock();
    const std::string folder_type = to_gbk(QStringLiteral("文件夹"));
    std::list<DK_Files> found;
    std::list<DK_Files> work;
    DirListing(folder).list_folder_into(work);
    std::size_t pending = work.size();
    while (!work.empty()) {
        DK_Files& entry = work.front();
        const QString path = from_gbk(entry.get_path());
        // The limit is tested before a folder is listed, so one large listing can carry pending
        // past it. From then on folders are still matched by name but not entered until the queue
        // shrinks.
        if (entry.get_type_text() == folder_type && !QFileInfo(path).isSymLink() && pending < limits.max_pending) {
            // A listing puts its folders in front of the list it fills: list apart, then append.
            std::list<DK_Files> level;
            DirListing(path).list_folder_into(level);
            // Counted before the splice, which leaves level empty. Appending at the end gives the
            // level-by-level order and keeps the reference to the front entry valid.
            pending += level.size();
            work.splice(work.end(), level);
        }
        if (from_gbk(entry.get_name()).contains(keyword, Qt::CaseInsensitive))
            found.push_back(entry);
        // Destroys the node that entry refers to, so the match above had to be copied into found
        // first.
        work.pop_front();
        --pending;
        // Checked after each entry, so whatever was found so far is returned. With a limit of 20
        // seconds, an elapsed 20 goes on and 21 stops.
        if (found.size() >= limits.max_results || clock() - start > limits.seconds)
            break;
    }
    return found;
}

std::uint32_t modified_time(const QString& path)
{
    struct stat st;
    // stat follows links, so a link reports its target's time and a dangling one counts as
    // missing.
    if (::stat(local(path).c_str(), &st) != 0)
        return 4294967295u;
    return static_cast<std::uint32_t>(st.st_mtime);
}

} // namespace PeerFileOps
