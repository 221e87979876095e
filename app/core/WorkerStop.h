#pragma once
// The stop request of the work a thread does for one sign-in. The thread's owner binds the flag of the work's
// round to the thread; long work checks it between its calls, and whatever the work would hand over after it
// was set (a list for the pages, a report) belongs to a sign-in that has ended and is dropped.

#include <atomic>
#include <memory>

class WorkerStop {
public:
    using Flag = std::shared_ptr<const std::atomic<bool>>;

    // Whether the calling thread's round was asked to stop; false on a thread that has no round.
    static bool requested();
    // The calling thread's flag (null on a thread without one): kept by what the work posts elsewhere, so
    // that the receiving side can drop it.
    static Flag current();
    static bool is_set(const Flag& flag) { return flag != nullptr && flag->load(); }
    // The calling thread's round; null: none.
    static void bind(Flag flag);
};
