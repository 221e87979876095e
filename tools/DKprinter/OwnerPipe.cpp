/*
 * Finds the path of a per-user local socket and writes one message to it under a time limit. Both
 * path functions trim the home folder's trailing slashes and leave the choice of folder to
 * pipe_path. The sender uses a non-blocking socket, so connecting and sending wait only in poll,
 * against one shared deadline.
 */
#include "OwnerPipe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait for ever"; 0 makes it look once and
// return.
int remaining_ms(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

std::string own_pipe_path()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string home;
    // An empty HOME counts as unset; the account database is then asked.
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
        home = entry->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return pipe_path(runtime != nullptr ? runtime : "", ::geteuid(), home + "/DuvrekData/");
}

std::string owner_pipe_path(uid_t uid, const std::string& home)
{
    std::string base = home;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return pipe_path("/run/user/" + std::to_string(uid), uid, base + "/DuvrekData/");
}

bool send_pipe_message(const std::string& path, const std::string& bytes, int timeout_ms)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The closing NUL must fit as well, hence >=: where sun_path has 108 bytes, the longest path
    // is 107.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool connected = false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connected = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
            connected = ::poll(&wait, 1, remaining_ms(deadline)) == 1
                        && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
            break;
        }
        // A server whose queue of waiting clients is full: try again until the bound.
        if (errno == EAGAIN && remaining_ms(deadline) > 0) {
            ::poll(nullptr, 0, std::min(20, remaining_ms(deadline)));
            continue;
        }
        break; // nobody listens (no socket, refused) or no right to it
    }
    std::size_t sent = 0;
    while (connected && sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that would end the
        // process. A short send moves sent on, and the loop offers the rest.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd wait{fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && ::poll(&wait, 1, remaining_ms(deadline)) == 1)
            continue;
        break;
    }
    ::close(fd);
    // An empty message succeeds as soon as the connection stands.
    return connected && sent == bytes.size();
}
