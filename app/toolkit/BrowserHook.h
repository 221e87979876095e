#pragma once
// How toolkit widgets ask the local file browser to show a folder. The main window registers the browser of
// its page stack here once it has one; until then a request reaches nothing and says so.

#include <functional>
#include <string>

// path: 8-bit text in the program's code page, as the browser takes it.
using BrowserOpener = std::function<void(const std::string& path)>;

void set_browser_opener(BrowserOpener opener);
// False when no browser is registered.
bool open_in_browser(const std::string& path);
