/*
 * Holds the installed shell in one atomic pointer, which threads can read without a lock and which
 * owns nothing.
 */
#include "core/ProgramShell.h"

#include <atomic>

namespace {
std::atomic<ProgramShell*> installed{nullptr};
}

ProgramShell* ProgramShell::current()
{
    return installed.load();
}

void ProgramShell::install(ProgramShell* shell)
{
    installed.store(shell);
}

ManageNetObj* ProgramShell::current_network()
{
    // Loaded once, so the null test and the call use the same pointer even if install() runs in
    // between.
    ProgramShell* shell = installed.load();
    return shell != nullptr ? shell->network() : nullptr;
}
