/*
 * Keeps the process-wide values behind two mutexes, one for the identity and one for the callbacks
 * and path. The getters return copies made under the lock, so a caller can go on using a result
 * after another thread has replaced the value. The exported setters at the end write the same
 * State object.
 */
#include "LibraryState.h"

#include <cstring>
#include <mutex>

namespace vlcont {
namespace {

struct State {
    std::mutex own_id_mutex;
    std::string own_id;
    std::mutex settings_mutex;
    ReportCallbacks callbacks;
    std::string app_path;
};

State& state()
{
    static State s;
    return s;
}

} // namespace

std::string get_own_id()
{
    std::lock_guard<std::mutex> lock(state().own_id_mutex);
    return state().own_id;
}

void set_own_id(const std::string& id)
{
    std::lock_guard<std::mutex> lock(state().own_id_mutex);
    state().own_id = id;
}

ReportCallbacks report_callbacks()
{
    std::lock_guard<std::mutex> lock(state().settings_mutex);
    return state().callbacks;
}

std::string app_path()
{
    std::lock_guard<std::mutex> lock(state().settings_mutex);
    return state().app_path;
}

Text1025 text1025(const char* text)
{
    Text1025 out{};
    // The limit of size() - 1 keeps the last byte zero: a 2000-byte text gives 1024 bytes and a
    // terminator.
    if (text != nullptr)
        std::memcpy(out.data(), text, strnlen(text, out.size() - 1));
    return out;
}

} // namespace vlcont

int DLL_Set_All_CallBack(TransferFinishedCallback finished, FileReceivedCallback received,
                         TransferProgressCallback progress, TransferErrorCallback error)
{
    std::lock_guard<std::mutex> lock(vlcont::state().settings_mutex);
    // All four change under one lock, so a reader cannot get a mix of old and new callbacks.
    vlcont::state().callbacks = {finished, received, progress, error};
    return 0;
}

int DLL_SetAppPath(const char* path)
{
    std::lock_guard<std::mutex> lock(vlcont::state().settings_mutex);
    vlcont::state().app_path = path != nullptr ? path : "";
    return 0;
}
