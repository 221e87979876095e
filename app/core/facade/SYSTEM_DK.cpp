#include "core/facade/SYSTEM_DK.h"

#include "core/facade/FacadeBuffers.h"

#include <system_error>
#include <thread>
#include <utility>

namespace {

// The binding's stand-in for a missing export is no connection and no job to the facade's callers, who test
// for null: passing -1 on would report a failed call as an open connection or a started job.
void* null_when_missing(void* handle)
{
    return handle == ContBinding::missing_handle() ? nullptr : handle;
}

// A worker runs detached; when no thread can be started the call is made on the caller's thread rather than
// lost (a lost close would leave the job's connection open).
template <class Work>
void run_detached(Work work)
{
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work();
    }
}

// A transfer record's eight texts, in the order the transfer exports take them, and the job key, each in a
// buffer of its own and not converted (paths and ids travel as the program holds them).
struct RecordTexts {
    RecordTexts(const VL_File_Transfer_Data& record, const std::string& job_key)
        : local_ip(record.local_ip()), local_instance(record.local_instance()), peer_ips(record.peer_ip()),
          peer_id(record.peer_instance()), text3(record.text3()), text4(record.text4()), text5(record.text5()),
          text6(record.text6()), key(job_key)
    {
    }

    const ArgumentText local_ip;
    const ArgumentText local_instance;
    const ArgumentText peer_ips;
    const ArgumentText peer_id;
    const ArgumentText text3;
    const ArgumentText text4;
    const ArgumentText text5;
    const ArgumentText text6;
    const ArgumentText key;
};

} // namespace

bool SYSTEM_DK::add_socket_list(VL_ContHandle connection) const
{
    return DLL_add_socket_list(connection);
}

VL_ContHandle SYSTEM_DK::cont_connect(const std::string& ip_list, const std::string& peer_id,
                                      const std::string& message_type) const
{
    const ArgumentText ips(ip_list);
    const ArgumentText id(peer_id);
    const ArgumentText type(message_type);
    return null_when_missing(DLL_Cont_connect(ips.c_str(), id.c_str(), type.c_str()));
}

int SYSTEM_DK::cont_send(VL_ContHandle connection, const char* data, int length) const
{
    return DLL_Cont_send(connection, data, length) ? 0 : 1;
}

int SYSTEM_DK::cont_recv(VL_ContHandle connection, char* buffer, int length, int* received) const
{
    return DLL_Cont_recv(connection, buffer, length, received) ? 0 : 1;
}

int SYSTEM_DK::cont_flush(VL_ContHandle connection, int timeout_ms) const
{
    return DLL_Cont_flush(connection, timeout_ms) == 0 ? 1 : 0;
}

int SYSTEM_DK::cont_close(VL_ContHandle& connection) const
{
    if (connection == nullptr)
        return 1;
    VL_ContHandle closing = connection;
    connection = nullptr;
    return DLL_Cont_close(closing) ? 1 : 0;
}

VL_JobHandle SYSTEM_DK::file_send_or_recv(const char* local_ip, const char* local_instance, const char* peer_ips,
                                          const char* peer_id, const char* local_path, const char* peer_path,
                                          const char* text5, const char* text6, bool flag1, bool flag2,
                                          int job_type, const char* job_key, VL_ContHandle connection,
                                          int extra) const
{
    return null_when_missing(DLL_FileSendorRecv(local_ip, local_instance, peer_ips, peer_id, local_path,
                                                peer_path, text5, text6, flag1, flag2, job_type, job_key,
                                                connection, extra));
}

VL_JobHandle SYSTEM_DK::file_send_or_recv_data(VL_File_Transfer_Data record, const std::string& job_key,
                                               VL_ContHandle connection) const
{
    const RecordTexts texts(record, job_key);
    return null_when_missing(DLL_FileSendorRecv(texts.local_ip.c_str(), texts.local_instance.c_str(),
                                                texts.peer_ips.c_str(), texts.peer_id.c_str(), texts.text3.c_str(),
                                                texts.text4.c_str(), texts.text5.c_str(), texts.text6.c_str(),
                                                record.flag1(), record.flag2(), record.type(), texts.key.c_str(),
                                                connection, 0));
}

int SYSTEM_DK::close_socket_in_thread(const std::string& job_key) const
{
    // The worker owns its copy of the key and of the binding; nothing of the caller is used after the start.
    ContBinding binding = *this;
    std::string key = job_key;
    run_detached([binding, key = std::move(key)]() mutable { close_socket(binding, std::move(key)); });
    return 0;
}

void SYSTEM_DK::close_socket(ContBinding binding, std::string job_key)
{
    const ArgumentText key(job_key);
    binding.DLL_Close_socket(key.c_str());
}

int SYSTEM_DK::reconnect_record_in_thread(VL_File_Transfer_Data record, const std::string& job_key,
                                          VL_ContHandle connection) const
{
    ContBinding binding = *this;
    std::string key = job_key;
    run_detached([binding, record = std::move(record), key = std::move(key), connection]() mutable {
        reconnect(binding, std::move(record), std::move(key), connection);
    });
    return 0;
}

void SYSTEM_DK::reconnect(ContBinding binding, VL_File_Transfer_Data record, std::string job_key,
                          VL_ContHandle connection)
{
    const RecordTexts texts(record, job_key);
    binding.DLL_Reconnect(texts.local_ip.c_str(), texts.local_instance.c_str(), texts.peer_ips.c_str(),
                          texts.peer_id.c_str(), texts.text3.c_str(), texts.text4.c_str(), texts.text5.c_str(),
                          texts.text6.c_str(), record.flag1(), record.flag2(), record.type(), texts.key.c_str(),
                          connection);
}
