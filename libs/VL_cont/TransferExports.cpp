// The job exports: thin over one transfer engine per process, whose connections are this library's own.

#include "VL_cont.h"

#include "ConnectionList.h"
#include "ContChannel.h"
#include "LibraryState.h"
#include "Trace.h"
#include "VL_File_Transfer.h"

#include <atomic>
#include <cstdint>

using namespace vlcont;

namespace {

// A null pointer becomes an empty string here, because constructing std::string from null is
// undefined behaviour. The exports below pass their text arguments through this, so callers may
// leave a text null.
std::string text_of(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// engine() installs this as the engine's connector. It makes one attempt at a new connection, LAN
// addresses first and then the hole-punched relay, and null tells the engine that neither worked
// or that peer_id was empty.
std::shared_ptr<BlockChannel> open_channel(const std::string& ip_list, const std::string& peer_id,
                                           const std::string& type)
{
    auto connection = std::make_shared<VL_Cont_Objet>(ip_list, peer_id, type);
    if (!connection->connect_to(ip_list, peer_id, type)) {
        // Marks the object closed right away, so the close_socket call in its destructor returns
        // at once.
        connection->close_socket();
        return nullptr;
    }
    return std::make_shared<ContChannel>(std::move(connection));
}

// The reports look the callbacks up when they are made, so callbacks set after a job started still hear of it.
TransferReports library_reports()
{
    TransferReports reports;
    // The strings are held by value for the length of the call, so the c_str() pointers die when
    // the callback returns and a receiver must copy what it keeps.
    reports.finished = [](int status, int type, std::string text5, std::string text6, std::string name,
                          std::string key, int extra) {
        // The pointer is copied into f once, so the test and the call use the same value even if
        // the callbacks are replaced in between. With no callback set the report is dropped.
        if (auto f = report_callbacks().finished)
            f(status, type, text5.c_str(), text6.c_str(), name.c_str(), key.c_str(), extra);
    };
    reports.fileReceived = [](std::string key) {
        if (auto f = report_callbacks().received)
            f(key.c_str());
    };
    reports.progress = [](std::string key, std::int64_t total, std::string speed, int percent) {
        if (auto f = report_callbacks().progress)
            f(key.c_str(), total, speed.c_str(), percent);
    };
    reports.error = [](std::string key, int code) {
        if (auto f = report_callbacks().error)
            f(key.c_str(), code);
    };
    return reports;
}

// The first caller builds the engine and concurrent callers wait for it. Reports and connector are
// set before the reference gets out, so no job can start without them.
TransferEngine& engine()
{
    // Never destroyed: job threads may still run while the process ends.
    static TransferEngine* e = [] {
        auto* made = new TransferEngine;
        made->set_reports(library_reports());
        made->set_connector(&open_channel);
        return made;
    }();
    return *e;
}

void* next_job_id()
{
    // Counting starts at 0 and increments first, so the first id is 1 and null stays free to mean
    // failure. The atomic keeps ids distinct when jobs start on several threads.
    static std::atomic<std::uintptr_t> last{0};
    return reinterpret_cast<void*>(++last);
}

// The connection of a handle handed in with a job, listed or not; null for an unknown handle.
std::shared_ptr<ContChannel> channel_of(VL_ContHandle handle, bool& listed)
{
    auto connection = ConnectionList::instance().find(handle, &listed);
    if (!connection)
        return nullptr;
    return std::make_shared<ContChannel>(std::move(connection));
}

// Both job exports end here. Null covers an unknown handle, a start the engine refused and any
// exception, which must not escape through the C interface.
void* start_job(const char* own_ip, const char* own_id, const char* peer_ips, const char* peer_id,
                const char* own_path, const char* peer_path, const char* text5, const char* text6, char folder,
                int job_type, const char* job_key, VL_ContHandle connection, int extra, bool resume)
{
    try {
        VL_File_Transfer_Data record;
        record.set_local_ip(text_of(own_ip));
        record.set_local_instance(text_of(own_id));
        record.set_peer_ip(text_of(peer_ips));
        record.set_peer_instance(text_of(peer_id));
        record.set_text3(text_of(own_path));
        record.set_text4(text_of(peer_path));
        record.set_text5(text_of(text5));
        record.set_text6(text_of(text6));
        // Any nonzero char counts as true: '\1' does, and so does the digit '0', whose value is
        // 48.
        record.set_flag1(folder != 0);
        record.set_type(job_type);
        record.set_option(extra);

        std::shared_ptr<ContChannel> channel;
        bool listed = false;
        // A null handle is valid and leaves channel empty, whereas a handle that is given but not
        // found ends the call before the engine is touched.
        if (connection != nullptr) {
            channel = channel_of(connection, listed);
            if (!channel) {
                trace("socket已经不存在了");
                return nullptr;
            }
        }
        TransferEngine& e = engine();
        e.set_app_path(app_path());
        // On refusal the handle has not been forgotten yet, so an unlisted connection is still
        // known under it and remains the caller's to close.
        if (!e.start_job(record, text_of(job_key), channel, resume))
            return nullptr;
        // An unlisted connection now belongs to the job alone; a listed one stays its lister's to close.
        if (connection != nullptr && !listed)
            ConnectionList::instance().forget_unlisted(connection);
        return next_job_id();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void* DLL_FileSendorRecv(const char* own_ip, const char* own_id, const char* peer_ips, const char* peer_id,
                         const char* own_path, const char* peer_path, const char* text5, const char* text6,
                         char folder, char, int job_type, const char* job_key, VL_ContHandle connection, int extra)
{
    return start_job(own_ip, own_id, peer_ips, peer_id, own_path, peer_path, text5, text6, folder, job_type,
                     job_key, connection, extra, false);
}

// Differs from DLL_FileSendorRecv only in resume being true and extra fixed at 0.
void* DLL_Reconnect(const char* own_ip, const char* own_id, const char* peer_ips, const char* peer_id,
                    const char* own_path, const char* peer_path, const char* text5, const char* text6, char folder,
                    char, int job_type, const char* job_key, VL_ContHandle connection)
{
    return start_job(own_ip, own_id, peer_ips, peer_id, own_path, peer_path, text5, text6, folder, job_type,
                     job_key, connection, 0, true);
}

int DLL_Close_socket(const char* job_key)
{
    try {
        return engine().close_job(text_of(job_key));
    } catch (...) {
        return 1;
    }
}

int DLL_Recv_add_socket(const char* job_key, VL_ContHandle connection)
{
    try {
        bool listed = false;
        // A null handle and an unknown one both leave channel null and give 1.
        auto channel = connection != nullptr ? channel_of(connection, listed) : nullptr;
        if (!channel)
            return 1;
        const int found = engine().add_connection(text_of(job_key), channel);
        // Only a result of 0 hands the connection over; otherwise the caller's handle stays
        // usable.
        if (found == 0 && !listed)
            ConnectionList::instance().forget_unlisted(connection);
        return found;
    } catch (...) {
        return 1;
    }
}
