#pragma once
// A private X server (Xvfb) with a real window manager (openbox) on it, for tests of what a user's desktop does
// with our windows: stacking, raising, activation. Started before the test program's QApplication, which then
// draws on it (the xcb platform); both processes are ended by their ids when it goes. Where either program is
// missing or does not come up, available() is false and why() says what was missing.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

class WindowManagerScreen {
public:
    WindowManagerScreen();
    ~WindowManagerScreen();
    WindowManagerScreen(const WindowManagerScreen&) = delete;
    WindowManagerScreen& operator=(const WindowManagerScreen&) = delete;

    bool available() const { return available_; }
    const std::string& why() const { return why_; }
    // ":<n>", for DISPLAY.
    const std::string& display() const { return display_; }
    // Points Qt's X11 platform at this screen, without its GL integration; before the QApplication is made.
    void use_for_qt() const;
    // The GL drivers this process has mapped (a vendor's GLX or EGL library, Mesa's GL table, anything of a dri/
    // folder, Qt's X11 GL integration), one path each.
    static std::vector<std::string> gl_drivers_mapped();

    // The window manager's stacking order of the managed windows, bottom first (_NET_CLIENT_LIST_STACKING);
    // empty when it cannot be read.
    std::vector<std::uint32_t> stacking() const;
    // The window the manager says is active (_NET_ACTIVE_WINDOW); 0 for none.
    std::uint32_t active_window() const;
    // Where the X server has the window's top-left on the screen (its content, without a frame); false when
    // it cannot be read.
    bool screen_origin(std::uint32_t window, int& x, int& y) const;

private:
    bool start_server();
    bool start_manager();
    std::vector<std::uint32_t> root_windows(const char* atom_name) const;

    pid_t server_ = -1;
    pid_t manager_ = -1;
    std::string display_;
    std::string why_;
    bool available_ = false;
};
