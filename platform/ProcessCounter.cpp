/*
 * Goes through the numbered entries of the proc tree once, in the constructor, and counts those
 * that pass three tests: same owner, same executable name, same home. The tests run from cheap to
 * costly, so the environment is read only for processes that already matched by owner and name.
 * The result is a snapshot: a process started or ended later does not change count(). If the tree
 * cannot be opened, the count stays 0.
 */
#include "ProcessCounter.h"

#include "ProgramPaths.h"
#include "TextHelpers.h"

#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string executable_basename(const std::string& proc_dir)
{
    char buffer[PATH_MAX];
    // readlink writes no closing zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink((proc_dir + "/exe").c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    std::string path(buffer, static_cast<std::size_t>(n));
    // Linux adds this suffix to the link once the running file has been removed or replaced.
    // Without the cut, "/opt/app/Tool (deleted)" would give "Tool (deleted)" and not match "Tool".
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The HOME of another process, from its environment block (bounded read).
std::string process_home(const std::string& proc_dir)
{
    const int fd = ::open((proc_dir + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string environ;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The size is tested before the append, so the text can pass 1 MiB by at most one buffer.
        if (n <= 0 || environ.size() > (1u << 20))
            break;
        environ.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::string::size_type pos = 0;
    while (pos < environ.size()) {
        // Entries are separated by zero bytes; the last one may lack its zero, and the first HOME
        // found is used.
        const std::string::size_type end = environ.find('\0', pos);
        const std::string entry = environ.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (entry.compare(0, 5, "HOME=") == 0)
            return entry.substr(5);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return std::string();
}

} // namespace

std::string ProcessCounter::linux_name(const std::string& windows_name)
{
    const std::string suffix = ".exe";
    if (windows_name.size() > suffix.size()
        && windows_name.compare(windows_name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return windows_name.substr(0, windows_name.size() - suffix.size());
    return windows_name;
}

ProcessCounter::ProcessCounter(const std::string& executable_name, const std::string& proc_root)
{
    char name_buffer[kBlockSize];
    bounded_append(name_buffer, executable_name.c_str(), sizeof name_buffer);
    const std::string wanted = linux_name(name_buffer);
    const std::string own_home = home_folder();
    const uid_t own_uid = ::getuid();

    DIR* proc = ::opendir(proc_root.c_str());
    if (proc == nullptr)
        return;
    while (const dirent* entry = ::readdir(proc)) {
        // Process folders are named by their number; "self", "meminfo" and the like are passed
        // over.
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        const std::string dir = proc_root + "/" + entry->d_name;
        struct stat info{};
        if (::stat(dir.c_str(), &info) != 0 || info.st_uid != own_uid)
            continue;
        if (executable_basename(dir) != wanted)
            continue;
        if (process_home(dir) != own_home)
            continue;
        ++count_;
    }
    ::closedir(proc);
}
