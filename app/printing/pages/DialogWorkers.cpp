/*
 * Starts detached threads for dialog work and keeps one process-wide atomic count of those not yet
 * finished.
 */
#include "printing/pages/DialogWorkers.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace printer_dialogs {

namespace {
std::atomic<int> running{0};
}

bool run_worker(std::function<void()> work, const char* who)
{
    // Raised before the thread starts, so the count cannot read zero while a new worker is about
    // to begin; a failed start takes it back.
    ++running;
    try {
        std::thread([work = std::move(work), who] {
            try {
                work();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s: worker failed: %s\n", who, error.what());
            }
            --running;
        }).detach();
        return true;
    } catch (const std::system_error& error) {
        --running;
        std::fprintf(stderr, "%s: no worker: %s\n", who, error.what());
        return false;
    }
}

int workers_running() { return running.load(); }

} // namespace printer_dialogs
