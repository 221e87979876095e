/*
 * Keeps one stop flag per thread, so binding one leaves other threads unaffected.
 */
#include "core/WorkerStop.h"

namespace {

thread_local WorkerStop::Flag bound;

} // namespace

bool WorkerStop::requested()
{
    return is_set(bound);
}

WorkerStop::Flag WorkerStop::current()
{
    return bound;
}

void WorkerStop::bind(Flag flag)
{
    bound = std::move(flag);
}
