#pragma once
// The facade through which pages, workers and the peer engine call VL_cont. Stateless on top of a ContBinding:
// callers make one on the stack for each use. Around each library call it copies every text argument into a
// 1025-byte buffer of its own, converts the texts that carry names, notes, paths and messages to UTF-8, hands a
// zero-filled 65535-byte reply buffer, retries the calls that fail now and then, converts the reply back and
// parses it (FacadeBuffers.h, WireText.h, RetryRule.h, ReplyGrammar.h).
//
// Mind the result senses of the connection calls: cont_send and cont_recv give 0 for success and 1 for
// failure, cont_close gives 1 for success or for a handle that was already null.

#include "VL_File_Transfer_Data.h"
#include "core/facade/ContBinding.h"

#include <string>

class SYSTEM_DK : public ContBinding {
public:
    SYSTEM_DK() = default;
    explicit SYSTEM_DK(const DynamicLibrary& module) : ContBinding(module) {}

    // Peer connections.
    bool add_socket_list(VL_ContHandle connection) const;
    // The connection, or null when none could be opened (also when the library is missing).
    VL_ContHandle cont_connect(const std::string& ip_list, const std::string& peer_id,
                               const std::string& message_type) const;
    int cont_send(VL_ContHandle connection, const char* data, int length) const;
    int cont_recv(VL_ContHandle connection, char* buffer, int length, int* received) const;
    // Nulls the caller's handle before the library sees it, so a handle is closed once; 1 when it was null.
    int cont_close(VL_ContHandle& connection) const;

    // Transfers: the job, or null when none was started (also when the library is missing).
    VL_JobHandle file_send_or_recv(const char* local_ip, const char* local_instance, const char* peer_ips,
                                   const char* peer_id, const char* local_path, const char* peer_path,
                                   const char* text5, const char* text6, bool flag1, bool flag2, int job_type,
                                   const char* job_key, VL_ContHandle connection, int extra) const;
    VL_JobHandle file_send_or_recv_data(VL_File_Transfer_Data record, const std::string& job_key,
                                        VL_ContHandle connection) const;

    // Ending and resuming a transfer's connection on a detached worker; both return 0 at once, and the
    // outcome comes back through the library's callbacks.
    int close_socket_in_thread(const std::string& job_key) const;
    int reconnect_in_thread(const std::string& local_ip, const std::string& local_instance,
                            const std::string& peer_ips, const std::string& peer_id, const std::string& text3,
                            const std::string& text4, const std::string& text5, const std::string& text6,
                            bool flag1, bool flag2, int job_type, const std::string& job_key,
                            VL_ContHandle connection) const;
    int reconnect_record_in_thread(VL_File_Transfer_Data record, const std::string& job_key,
                                   VL_ContHandle connection) const;

private:
    static void close_socket(ContBinding binding, std::string job_key);
    static void reconnect(ContBinding binding, VL_File_Transfer_Data record, std::string job_key,
                          VL_ContHandle connection);
};
