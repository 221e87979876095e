/*
 * Keeps one std::function in a function-local static, built on first use, so registering works at
 * any point of start-up, and forwards requests to it.
 */
#include "toolkit/BrowserHook.h"

#include <cstdio>

namespace {

BrowserOpener& opener()
{
    static BrowserOpener instance;
    return instance;
}

} // namespace

void set_browser_opener(BrowserOpener value) { opener() = std::move(value); }

bool open_in_browser(const std::string& path)
{
    if (!opener()) {
        std::fputs("open_in_browser: no file browser registered\n", stderr);
        return false;
    }
    opener()(path);
    return true;
}
