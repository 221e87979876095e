#include "ProgramLauncher.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// After fork only async-signal-safe calls are made.
[[noreturn]] void exec_grandchild(const char* path, char* const* argv)
{
    ::setsid();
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

} // namespace

bool start_detached(const std::string& path, const std::vector<std::string>& arguments)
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

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            exec_grandchild(path.c_str(), argv.data());
        ::_exit(grandchild < 0 ? 1 : 0);
    }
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
