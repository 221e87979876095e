#pragma once
// The main program's only road into VL_cont: one operation per export it calls, named after the export. Every
// operation looks its export up by name at the moment of the call (nothing is cached, so a library that lacks
// an export fails that call and no other), passes the arguments on unchanged and returns the export's result,
// or the fixed failure value when the export is missing: false for the six connection calls, -1 otherwise.
// Four calls answer -2 at once for an empty account or a group id of 0 or less. Stateless apart from the
// module it reads, so an instance may be made anywhere, on any thread, as often as convenient.
//
// The exports are looked up with the signatures libVL_cont.so declares (the program never links the library,
// so it does not include its header): texts are NUL-terminated 8-bit buffers owned by the caller, handles are
// opaque pointer-sized values that only the library looks into, the transfer flags are single bytes, and
// callbacks receive texts as const char* valid for the call only.

#include <cstdint>

class DynamicLibrary;

// A connection of VL_cont (its VL_Cont_Objet); null is no connection.
using VL_ContHandle = void*;
// A transfer job of VL_cont; null is no job.
using VL_JobHandle = void*;

// An accepted connection and the request text that came with it; the result is ignored.
typedef int (*AcceptCallback)(VL_ContHandle connection, const char* request);
typedef void (*TransferFinishedCallback)(int status, int job_type, const char* text5, const char* text6,
                                         const char* display_name, const char* job_key, int extra);
typedef void (*FileReceivedCallback)(const char* job_key);
typedef void (*TransferProgressCallback)(const char* job_key, std::int64_t total, const char* speed,
                                         int percent);
typedef void (*TransferErrorCallback)(const char* job_key, int code);

class ContBinding {
public:
    // Bound to the program's VL_cont, loaded from the program folder before main.
    ContBinding();
    // Bound to another copy of the library (tests); the module must outlive every call and worker.
    explicit ContBinding(const DynamicLibrary& module);

    // The six connection calls: false when the export is missing.
    bool DLL_LoadDll() const;
    bool DLL_Cont_listening(AcceptCallback on_accept, int port) const;
    bool DLL_add_socket_list(VL_ContHandle connection) const;
    bool DLL_Cont_send(VL_ContHandle connection, const char* data, int length) const;
    bool DLL_Cont_recv(VL_ContHandle connection, char* buffer, int length, int* received) const;
    bool DLL_Cont_close(VL_ContHandle connection) const;

    // Handles and jobs: missing_handle() (the value -1), not null, when the export is missing.
    VL_ContHandle DLL_Cont_setsocket(int socket, int mode) const;
    VL_ContHandle DLL_Cont_connect(const char* ip_list, const char* peer_id, const char* message_type) const;
    VL_JobHandle DLL_FileSendorRecv(const char* local_ip, const char* local_instance, const char* peer_ips,
                                    const char* peer_id, const char* local_path, const char* peer_path,
                                    const char* text5, const char* text6,
                                    bool flag1, bool flag2, int job_type, const char* job_key,
                                    VL_ContHandle connection, int extra) const;
    VL_JobHandle DLL_Reconnect(const char* local_ip, const char* local_instance, const char* peer_ips,
                               const char* peer_id, const char* local_path, const char* peer_path,
                               const char* text5, const char* text6,
                               bool flag1, bool flag2, int job_type, const char* job_key,
                               VL_ContHandle connection) const;

    // Everything else: -1 when the export is missing.
    // 1 when the peer acknowledged everything sent on the connection within timeout_ms, else 0.
    int DLL_Cont_flush(VL_ContHandle connection, int timeout_ms) const;
    int DLL_LOG_in(const char* email, const char* password, const char* ip, const char* machine,
                   char* machine_id_out, char* user_info_out, char* friends_out, char* messages_out,
                   char* pending_out, char* machines_out) const;
    int DLL_login_user(const char* email, const char* password, const char* ip) const;
    // 0 whatever the export answers.
    int DLL_userClientLogout(const char* id, const char* second, int flag) const;
    int DLL_DeliveringPort() const;
    int DLL_getinfor_user(const char* email, char* reply) const;
    int DLL_setinfor_user(const char* email, const char* nickname, const char* mobile,
                          const char* department) const;
    int DLL_upimagedata(const char* email, const char* data, int length) const;
    // -2 for an empty e-mail, without a look-up.
    int DLL_getuserAllMac(const char* email, char* reply) const;
    // -2 for an empty e-mail, without a look-up.
    int DLL_getFriendList(const char* email, int list_type, char* reply, int* length) const;
    int DLL_sendAddfriend(const char* from, const char* to, const char* note, int operation) const;
    // -2 for an empty e-mail, without a look-up.
    int DLL_UserGroupID(const char* email, char* reply, int* length) const;
    // -2 for a group id of 0 or less, without a look-up.
    int DLL_GroupMembers(int group_id, char* reply, int* length) const;
    int DLL_sendmessagetoMac(const char* first, const char* peer_machine, const char* message) const;
    int DLL_isHaveThisEML(const char* email) const;
    int DLL_userAddBatchFriends(const char* email, const char* list, const char* third, char* reply,
                                int* length) const;
    int DLL_GetUserUndeterminedFriends(const char* email, char* reply, int* length) const;
    int DLL_Close_socket(const char* job_key) const;
    int DLL_Client_UploadShare(const char* owner, const char* text2, const char* share_id, const char* path,
                               const char* size, const char* text6, int kind, char* reply, int* length) const;
    int DLL_Client_DeleteShare(const char* owner, const char* share_id, char* reply, int* length) const;
    int DLL_Client_AddShareFollower(const char* owner, const char* share_id, const char* followers, char* reply,
                                    int* length) const;
    int DLL_Client_GetShares(const char* email, char* reply, int* length, int kind) const;
    int DLL_Client_GetShareComments(const char* email, const char* share_id, char* reply, int* length, int a,
                                    int b, int c, int d) const;
    int DLL_Client_GetShareFollower(const char* email, const char* share_id, char* reply, int* length) const;
    int DLL_Client_SetShareDiscussion(const char* email, const char* share_id, int flag, char* reply,
                                      int* length) const;
    int DLL_Client_CreateStoreSyncFolder(const char* email, const char* machine, const char* store_id,
                                         const char* local_path, const char* folder_name, const char* folder_id,
                                         int value, char* reply, int* length) const;
    int DLL_Client_SelectStoreHouse(const char* email, char* reply, int* length, int kind) const;
    int DLL_Client_AddStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path,
                                                   const char* followers, int flag, char* reply,
                                                   int* length) const;
    int DLL_Set_All_CallBack(TransferFinishedCallback finished, FileReceivedCallback received,
                             TransferProgressCallback progress, TransferErrorCallback error) const;
    int DLL_SetAppPath(const char* path) const;

    // What the handle and job calls yield when their export is missing.
    static VL_ContHandle missing_handle() { return reinterpret_cast<VL_ContHandle>(std::intptr_t{-1}); }

private:
    template <class Function>
    Function* find(const char* name) const;

    const DynamicLibrary* module_;
};
