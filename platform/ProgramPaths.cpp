/*
 * Asks the system for each folder at every call and keeps no result. A lookup that fails gives an
 * empty string, so callers that append "/name" to it would get a path at the root.
 */
#include "ProgramPaths.h"

#include <cstdlib>
#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string parent_of(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // A slash at position 0 is kept: "/tool" gives "/", while "/opt/app/tool" gives "/opt/app".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

std::string program_folder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    return parent_of(std::string(buffer, static_cast<std::size_t>(n)));
}

std::string module_folder(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    char resolved[PATH_MAX];
    // Links are resolved first, so a linked library gives the folder of its real file.
    if (::realpath(info.dli_fname, resolved) == nullptr)
        return parent_of(info.dli_fname);
    return parent_of(resolved);
}

std::string home_folder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? std::string(entry->pw_dir) : std::string();
}
