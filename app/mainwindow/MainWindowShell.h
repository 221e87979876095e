#pragma once
// The program shell over the running main window, for the engine's helpers (network manager, data refresh,
// personal window, cursor message, busy bar, screen area). Installed by the main window's init unless a shell is
// already installed; it forwards to whichever main window runs, and to nothing when none does.

void install_main_window_shell();
