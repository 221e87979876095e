#pragma once
// The detached workers of the printer dialogs. They work on copies, so a dialog may close (and delete itself)
// while one still waits on the web API; the count tells a caller when every one has ended.

#include <functional>

namespace printer_dialogs {

// Runs work on a new detached thread; false (and nothing runs) when no thread could be made.
bool run_worker(std::function<void()> work, const char* who);
int workers_running();

} // namespace printer_dialogs
