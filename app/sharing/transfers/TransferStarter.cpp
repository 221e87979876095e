/*
 * Turns a requested transfer into a listed record and a running job, off the calling thread.
 * start() spawns a worker for run(), which asks about automatic sync, lists and saves the record,
 * then hands over the job and marks the record if it was not taken. The worker and the thread that
 * answers share the atomic answer_, which ask_auto_sync() polls. A mutex guards the one installed
 * starter that program() gives out.
 */
#include "sharing/transfers/TransferStarter.h"

#include "GuidText.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "qt/PrivateFolder.h"
#include "qt/ProgramFolders.h"
#include "core/records/TransferRecord.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// At most 1024 bytes and a terminating NUL, as the library's buffers take them.
std::string bounded_wire_text(const std::string& text)
{
    return text.substr(0, 1024);
}

std::mutex& installed_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Callers hold installed_mutex() for as long as they use the returned reference.
std::shared_ptr<TransferStarter>& installed()
{
    static std::shared_ptr<TransferStarter> starter;
    return starter;
}

} // namespace

// net is kept as a plain pointer, so the manager has to outlive the starter and its workers.
TransferStarter::TransferStarter(ManageNetObj* net, Hooks hooks)
    : net_(net)
    , hooks_(std::move(hooks))
{
    if (!hooks_.remembered_choice) {
        hooks_.remembered_choice = [net] {
            DK_Stting* setting = net != nullptr ? net->get_setting() : nullptr;
            return setting != nullptr ? setting->auto_sync_choice() : 0;
        };
    }
    if (!hooks_.sleep)
        hooks_.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    if (!hooks_.new_key)
        hooks_.new_key = [] { return make_guid_text(); };
    if (!hooks_.start) {
        hooks_.start = [](const VL_File_Transfer_Data& job, const std::string& key) {
            // The cut strings are temporaries that live until this whole expression ends, so their
            // pointers hold for the length of the call.
            return SYSTEM_DK().file_send_or_recv(bounded_wire_text(job.local_ip()).c_str(), bounded_wire_text(job.local_instance()).c_str(),
                                                 bounded_wire_text(job.peer_ip()).c_str(), bounded_wire_text(job.peer_instance()).c_str(),
                                                 bounded_wire_text(job.text3()).c_str(), bounded_wire_text(job.text4()).c_str(),
                                                 bounded_wire_text(job.text5()).c_str(), bounded_wire_text(job.text6()).c_str(),
                                                 job.flag1(), job.flag2(), job.type(), bounded_wire_text(key).c_str(), nullptr,
                                                 0)
                   != nullptr;
        };
    }
    if (!hooks_.spawn)
        hooks_.spawn = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

// The lambda holds a copy of the job and a shared pointer to this object, so both last until the
// worker is done. shared_from_this() needs a shared_ptr to own the starter already. ok tells only
// that the worker was launched.
TransferStarter::Result TransferStarter::start(const VL_File_Transfer_Data& job)
{
    Result result;
    std::shared_ptr<TransferStarter> self = shared_from_this();
    try {
        hooks_.spawn([self, job] { self->run(job); });
        result.ok = true;
    } catch (const std::system_error& error) {
        result.error = error.what();
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    if (!result.ok)
        std::fprintf(stderr, "transfer job not started: %s\n", result.error.c_str());
    return result;
}

// A remembered 2 gives 1 and any other non-zero choice gives 0, both without a question. Otherwise
// the worker sleeps a second before each look, so 10 tries take about ten seconds; silence counts
// as no.
int TransferStarter::ask_auto_sync()
{
    const int choice = hooks_.remembered_choice();
    if (choice == 2)
        return 1;
    if (choice != 0 || !hooks_.ask)
        return 0;
    // An answer that came after an earlier question gave up belongs to that question.
    answer_.store(0);
    hooks_.ask();
    int answer = 0;
    for (int i = 0; i < kAskTries; ++i) {
        hooks_.sleep(1000);
        answer = answer_.load();
        if (answer > 0)
            break;
    }
    answer_.store(0);
    return answer == 2 ? 1 : 0;
}

std::string TransferStarter::run(const VL_File_Transfer_Data& asked)
{
    VL_File_Transfer_Data job = asked;
    // A friend's file that is opened here is a temporary copy: it goes to the program's own temporary folder,
    // which the watchdog clears once the program has gone, never to a folder of the user's.
    if (job.type() == 201 || job.type() == 202) {
        const QString folder = program_temp_folder(data_folder);
        make_private_path(folder);
        // Changed before the record is made, so the list and the library get the same folder.
        job.set_text3(to_gbk(folder));
    }
    if (hooks_.count_transfer)
        hooks_.count_transfer();
    TransferRecord record(true);
    record.set_transfer_data(job);
    record.set_key(hooks_.new_key());
    record.set_auto_sync(ask_auto_sync());
    // Listed and saved before the job starts, so a failed start has a record to mark under this
    // key.
    if (net_ != nullptr) {
        net_->lock_transfer_list();
        net_->transfer_list().push_back(record);
        net_->unlock_transfer_list();
        net_->save_transfer_list();
    }
    bool started = false;
    try {
        // A throwing hook counts as a refusal; an exception that left a detached thread's function
        // would end the program.
        started = hooks_.start(job, record.key());
    } catch (...) {
    }
    if (!started)
        mark_not_started(record.key());
    return record.key();
}

void TransferStarter::mark_not_started(const std::string& key)
{
    if (net_ != nullptr)
        net_->mark_transfer_not_started(key);
}

std::shared_ptr<TransferStarter> TransferStarter::program()
{
    std::lock_guard<std::mutex> hold(installed_mutex());
    return installed();
}

void TransferStarter::install(std::shared_ptr<TransferStarter> starter)
{
    std::lock_guard<std::mutex> hold(installed_mutex());
    installed() = std::move(starter);
}

// Compares addresses, so an owner that goes away late does not remove a starter installed after
// its own.
void TransferStarter::uninstall(const TransferStarter* starter)
{
    std::lock_guard<std::mutex> hold(installed_mutex());
    if (installed().get() == starter)
        installed().reset();
}
