#pragma once
// Hooks through which the tests of the whole program drive a running copy, installed only when the environment
// holds VARBOLINTE_TEST_HOOKS=1: SIGUSR1 asks for the restart of an update, as the title bar's update link
// does; SIGUSR2 makes the GUI thread fault on a protected page, so the crash handler runs as for a real fault.

#include <functional>

// False when the hooks are off or could not be set up.
bool install_test_hooks(std::function<void()> restart);
