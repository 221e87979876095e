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
