/*
 * Starts two child processes with fork and exec and then watches the X display they share. The
 * constructor runs the steps in a fixed order: find Xvfb, read the display number it writes to a
 * pipe, start openbox on that display, and poll the root window until the manager shows up. A
 * failure at any step leaves a reason in why_ and ends whatever was started. The queries open an X
 * connection of their own per call and read either a root window property or a translated
 * position, so they hold no X state between calls.
 */
#include "WindowManagerScreen.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Applies to each program on its own, so a constructor that waits out both can take about a
// minute.
constexpr auto kStartBound = std::chrono::seconds(30);

// Resolved before the fork because spawn() uses execv, which does not search PATH. An empty result
// means that no folder holds an executable of that name.
std::string in_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison admits start == size, so a trailing colon still yields its last, empty entry.
    // An empty entry means the current folder: "/a::/b" tries /a/Xvfb, ./Xvfb and /b/Xvfb.
    while (start <= folders.size()) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::string();
}

// The child's output goes nowhere but keep_fd, which stays open across the exec.
pid_t spawn(const std::vector<std::string>& args, const std::string& display, int keep_fd = -1)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Gone with the test program, also when it crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    // The pipe was made close-on-exec; clearing the flag here, after the fork, affects the child's
    // copy alone.
    if (keep_fd >= 0)
        ::fcntl(keep_fd, F_SETFD, 0);
    if (!display.empty())
        ::setenv("DISPLAY", display.c_str(), 1);
    // The pointers borrow the strings in args, which stay alive until execv replaces the process
    // image.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Asks with SIGTERM, kills after ten seconds, and reaps the child either way so that no zombie
// stays. Setting pid to -1 makes a second call do nothing.
void end_process(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Zero means the child is still running; its id or an error ends the loop.
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

// The third request argument, 0, has the server create a name it does not know yet. Without a
// reply the result is XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

} // namespace

WindowManagerScreen::WindowManagerScreen()
{
    // The manager needs display_, which start_server() fills in, so the short circuit matters as
    // well as the order.
    available_ = start_server() && start_manager();
    if (!available_) {
        end_process(manager_);
        end_process(server_);
    }
}

WindowManagerScreen::~WindowManagerScreen()
{
    // The manager is a client of the server, so it goes first.
    end_process(manager_);
    end_process(server_);
}

bool WindowManagerScreen::start_server()
{
    const std::string server = in_path("Xvfb");
    if (server.empty()) {
        why_ = "no Xvfb (scripts/install-deps installs it)";
        return false;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        why_ = "no pipe for Xvfb's display number";
        return false;
    }
    // Xvfb picks a free display and writes its number: no clash with another test's server.
    server_ = spawn({server, "-displayfd", std::to_string(ends[1]), "-screen", "0", "1280x800x24", "-nolisten",
                     "tcp", "-noreset"},
                    std::string(), ends[1]);
    ::close(ends[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    // The number may come in pieces; the newline is what marks it complete.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{ends[0], POLLIN, 0};
        // A short poll brings the loop back to its deadline while the server is silent.
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        char buffer[16];
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        // Zero means that the write end is closed everywhere, as when Xvfb exits early. It can be
        // seen because this process closed its own copy above.
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    if (number.find('\n') == std::string::npos) {
        why_ = "Xvfb did not start";
        return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

bool WindowManagerScreen::start_manager()
{
    const std::string manager = in_path("openbox");
    if (manager.empty()) {
        why_ = "no openbox (scripts/install-deps installs it)";
        return false;
    }
    manager_ = spawn({manager, "--sm-disable"}, display_);
    // The manager is there once it has named itself on the root window.
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!root_windows("_NET_SUPPORTING_WM_CHECK").empty())
            return true;
        // An early exit ends the wait at once. The child is reaped here, so its id is forgotten:
        // end_process() must not signal a number the system may hand out again.
        if (::waitpid(manager_, nullptr, WNOHANG) == manager_) {
            manager_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why_ = "openbox did not start on " + display_;
    return false;
}

void WindowManagerScreen::use_for_qt() const
{
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Our widgets never draw with GL. With Qt's GL integration the machine's GL driver (Mesa's) comes into the
    // process, and what it still holds when it is unloaded at the end reads as leaked from an unknown module.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
}

std::vector<std::string> WindowManagerScreen::gl_drivers_mapped()
{
    // libGL.so.1 and libGLX.so.0 are not among them: Qt's GUI library links those dispatchers, which load a
    // driver only when a window asks for GL.
    static const char* const kDrivers[] = {"libGLX_", "libEGL_", "libglapi", "/dri/", "/xcbglintegrations/"};
    std::vector<std::string> mapped;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The path is the last column of a maps line; a mapping without a slash has no file behind
        // it.
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        const bool driver = std::any_of(std::begin(kDrivers), std::end(kDrivers), [&](const char* part) {
            return path.find(part) != std::string::npos;
        });
        // One library is mapped in several segments and so appears on several lines.
        if (driver && std::find(mapped.begin(), mapped.end(), path) == mapped.end())
            mapped.push_back(path);
    }
    return mapped;
}

// Gives an empty list when the connection, the request or the property fails, so callers cannot
// tell these cases apart.
std::vector<std::uint32_t> WindowManagerScreen::root_windows(const char* atom_name) const
{
    std::vector<std::uint32_t> windows;
    // xcb_connect returns an object even on failure, which is why the disconnect below is done on
    // both paths.
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, root, atom(connection, atom_name), XCB_ATOM_WINDOW, 0, 4096),
                nullptr),
            &std::free);
        // A property that does not exist comes back with format 0.
        if (reply && reply->format == 32) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
            // The length is in bytes: 12 bytes are three window ids.
            windows.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
        }
    }
    xcb_disconnect(connection);
    return windows;
}

std::vector<std::uint32_t> WindowManagerScreen::stacking() const
{
    return root_windows("_NET_CLIENT_LIST_STACKING");
}

// Translates the window's own point (0, 0) into root coordinates. On false, x and y keep what the
// caller had in them.
bool WindowManagerScreen::screen_origin(std::uint32_t window, int& x, int& y) const
{
    bool read = false;
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> reply(
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0),
                                            nullptr),
            &std::free);
        if (reply) {
            x = reply->dst_x;
            y = reply->dst_y;
            read = true;
        }
    }
    xcb_disconnect(connection);
    return read;
}

std::uint32_t WindowManagerScreen::active_window() const
{
    const std::vector<std::uint32_t> active = root_windows("_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
}
