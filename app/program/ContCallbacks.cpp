/*
 * Turns the library's raw callback arguments into owned strings and passes them on, letting no
 * exception out. on_accept swaps the connection pointer for a number from ContHandles and starts
 * the engine's thread with it; the other callbacks report to TransferReports. One mutex guards the
 * engine pointer, so an engine must be cleared here before it is destroyed.
 */
#include "program/ContCallbacks.h"

#include "peer/ClientAction.h"
#include "program/ContHandles.h"
#include "program/TransferReports.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

// A function-local static is built on first use, and thread-safely, so a callback does not depend
// on the order of static initialisation.
std::mutex& engine_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Gives out the slot itself, so callers must hold engine_mutex() while they read or write it.
ClientAction*& accepting_engine()
{
    static ClientAction* engine = nullptr;
    return engine;
}

// Texts from the library: NUL-terminated, at most 1024 bytes taken.
std::string bounded(const char* text)
{
    return text != nullptr ? std::string(text, ::strnlen(text, 1024)) : std::string();
}

} // namespace

void ContCallbacks::set_accepting_engine(ClientAction* engine)
{
    std::lock_guard<std::mutex> lock(engine_mutex());
    accepting_engine() = engine;
}

void ContCallbacks::clear_accepting_engine(const ClientAction* engine)
{
    std::lock_guard<std::mutex> lock(engine_mutex());
    // If engine B has already replaced A, a late clear for A leaves B in service.
    if (accepting_engine() == engine)
        accepting_engine() = nullptr;
}

// Returns 0 on every path, so the result does not tell whether the connection was served.
int ContCallbacks::on_accept(VL_ContHandle connection, const char* request)
{
    if (connection == nullptr)
        return 0;
    try {
        const std::string text = bounded(request);
        // Held until start_connection_thread returns; otherwise clear_accepting_engine could
        // return while the engine is still in use. The mutex is not recursive, so the engine must
        // not set or clear itself from inside that call.
        std::lock_guard<std::mutex> lock(engine_mutex());
        if (accepting_engine() == nullptr) {
            // The connection is ours to close: nobody serves it yet.
            ContBinding().DLL_Cont_close(connection);
            return 0;
        }
        accepting_engine()->start_connection_thread(ContHandles::instance().add(connection), text);
    } catch (...) {
        // Nothing may throw back into the library.
    }
    return 0;
}

// The report callbacks: copies of the library's texts go on; nothing may throw back into the library.

void ContCallbacks::on_transfer_result(int status, int job_type, const char* text5, const char* text6,
                                       const char* display_name, const char* job_key, int extra)
{
    // The copies are made inside the try as well, because allocating a string can throw.
    try {
        const std::string user1 = bounded(text5);
        const std::string user2 = bounded(text6);
        const std::string name = bounded(display_name);
        const std::string key = bounded(job_key);
        TransferReports::with_installed([&](TransferReports& reports) {
            reports.transfer_result(status, job_type, user1, user2, name, key, extra);
        });
    } catch (...) {
    }
}

void ContCallbacks::on_file_received(const char* job_key)
{
    try {
        const std::string key = bounded(job_key);
        TransferReports::with_installed([&](TransferReports& reports) { reports.file_received(key); });
    } catch (...) {
    }
}

void ContCallbacks::on_transfer_progress(const char* job_key, std::int64_t total, const char* speed, int percent)
{
    try {
        const std::string key = bounded(job_key);
        const std::string speed_text = bounded(speed);
        TransferReports::with_installed([&](TransferReports& reports) {
            reports.transfer_progress(key, total, speed_text, percent);
        });
    } catch (...) {
    }
}

void ContCallbacks::on_link_state(const char* job_key, int code)
{
    try {
        const std::string key = bounded(job_key);
        TransferReports::with_installed([&](TransferReports& reports) { reports.link_state(key, code); });
    } catch (...) {
    }
}
