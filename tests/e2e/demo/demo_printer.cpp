// The demo's printer: a print service backend that keeps each document in a folder as job<id>-<time>.<kind>. The
// folder is the device address's path, "vldemo:/<folder>" with its bytes percent-encoded, which any member of the
// print service's admin group may set. So the backend needs and takes no root: scripts/demo installs it with
// mode 0755, and the service runs such a backend as its own user (lp); run as root it refuses the job.
// It takes a folder only when it is that user's own and closed to others, reaches it through no link, and
// writes relative to it, following no link and replacing no file: nowhere an admin points it gains him more
// than the print service's user already has.

#include "PercentCode.h"
#include "WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The print service's backend statuses.
constexpr int kOk = 0;
constexpr int kFailed = 1;

// The folder of "vldemo:/path", decoded; empty when the address is not one.
std::string folder_of(const char* uri)
{
    const std::string prefix = "vldemo:";
    std::string folder;
    if (uri == nullptr || std::strncmp(uri, prefix.c_str(), prefix.size()) != 0 ||
        !percent_decode(uri + prefix.size(), folder))
        return std::string();
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos)
        return std::string();
    return folder;
}

// The folder opened from the root down, each part a real folder: a link anywhere on the way is refused.
int open_folder(const std::string& folder)
{
    int at = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 1;
    while (at >= 0 && start < folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos)
            end = folder.size();
        const std::string part = folder.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            ::close(at);
            errno = EINVAL;
            return -1;
        }
        const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(at);
        errno = saved;
        at = next;
    }
    return at;
}

bool copy(int from, int to)
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!write_all(to, buffer.data(), static_cast<std::size_t>(got)))
            return false;
    }
}

int fail(const std::string& what)
{
    std::fprintf(stderr, "ERROR: %s\n", what.c_str());
    return kFailed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1) {
        std::printf("direct vldemo \"Unknown\" \"Varbolinte demo printer\"\n");
        return kOk;
    }
    // A root install (mode 0700) would write as root wherever an admin points the queue.
    if (::geteuid() == 0)
        return fail("runs as the print service's user, never as root (install it with mode 0755)");
    if (argc != 6 && argc != 7)
        return fail("usage: vldemo job-id user title copies options [file]");
    const std::string job = argv[1];
    if (job.empty() || job.size() > 12 || job.find_first_not_of("0123456789") != std::string::npos)
        return fail("the job id is not a number: " + job);
    const char* uri = std::getenv("DEVICE_URI");
    const std::string folder = folder_of(uri != nullptr ? uri : argv[0]);
    if (folder.empty())
        return fail("the device address names no folder (vldemo:/<folder>)");

    const int dir = open_folder(folder);
    if (dir < 0)
        return fail(folder + " cannot be opened as a folder without a link: " + std::strerror(errno));
    struct stat status{};
    if (::fstat(dir, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(folder + " is not a folder of the print service's user closed to others; no document is written there");

    int in = STDIN_FILENO;
    if (argc == 7 && (in = ::open(argv[6], O_RDONLY | O_CLOEXEC)) < 0)
        return fail(std::string("the document cannot be read: ") + std::strerror(errno));

    // A part of this job left by an earlier service with the same job numbers is removed: the link itself, if
    // it is one (unlinkat follows none).
    const std::string part = ".job" + job;
    int out = ::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno == EEXIST && ::unlinkat(dir, part.c_str(), 0) == 0)
        out = ::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return fail(folder + "/" + part + " cannot be made: " + std::strerror(errno));
    if (!copy(in, out) || ::fchmod(out, 0644) != 0 || ::fsync(out) != 0 || ::close(out) != 0) {
        ::unlinkat(dir, part.c_str(), 0);
        return fail(folder + "/" + part + " cannot be written: " + std::strerror(errno));
    }

    const char* type = std::getenv("CONTENT_TYPE");
    const std::string content = type != nullptr ? type : "";
    const char* kind = content == "application/pdf" ? "pdf" : content == "application/postscript" ? "ps" : "prn";
    // Job numbers start again with a new print service: the time keeps earlier documents, and a name already
    // taken gets a number.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    for (int n = 1; n <= 100; ++n) {
        const std::string name = "job" + job + "-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + "." + kind;
        if (::renameat2(dir, part.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
            std::fprintf(stderr, "INFO: 已存入 %s/%s\n", folder.c_str(), name.c_str());
            return kOk;
        }
        if (errno != EEXIST)
            break;
    }
    const int saved = errno;
    ::unlinkat(dir, part.c_str(), 0);
    return fail(folder + "/" + part + " cannot be named: " + std::strerror(saved));
}
