#include "ProgramLauncher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// After fork only async-signal-safe calls are made. With wait_fd set, the grandchild first reads it until the
// end of file, which comes when the last holder of its write end, the caller, has ended.
[[noreturn]] void exec_grandchild(const char* path, char* const* argv, int wait_fd)
{
    ::setsid();
    if (wait_fd >= 0) {
        char byte;
        for (;;) {
            const ssize_t n = ::read(wait_fd, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
    }
    if (::close_range(3, ~0U, 0) != 0) {
        const long max_fd = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < max_fd && fd < 65536; ++fd)
            ::close(static_cast<int>(fd));
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, argv);
    ::_exit(127);
}

bool start(const std::string& path, const std::vector<std::string>& arguments, bool after_exit)
{
    if (path.empty() || ::access(path.c_str(), X_OK) != 0)
        return false;

    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    owned.push_back(path);
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& item : owned)
        argv.push_back(&item[0]);
    argv.push_back(nullptr);

    // The write end stays only with the caller (close-on-exec keeps it from other programs it starts).
    int ends[2] = {-1, -1};
    if (after_exit && ::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        if (after_exit) {
            ::close(ends[0]);
            ::close(ends[1]);
        }
        return false;
    }
    if (child == 0) {
        if (after_exit)
            ::close(ends[1]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            exec_grandchild(path.c_str(), argv.data(), ends[0]);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    if (after_exit)
        ::close(ends[0]);
    // Only an interrupted wait is retried. With SIGCHLD ignored (inherited through exec) the kernel reaps the
    // child itself and waitpid fails with ECHILD: the start is then unknown, and the launcher does not wait.
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0)
        return errno == ECHILD;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool start_detached(const std::string& path, const std::vector<std::string>& arguments)
{
    return start(path, arguments, false);
}

bool start_detached_after_exit(const std::string& path, const std::vector<std::string>& arguments)
{
    return start(path, arguments, true);
}
