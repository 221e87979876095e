#pragma once
// The exports of libVL_cont.so. Callers resolve them by name (dlopen/dlsym); texts are NUL-terminated 8-bit
// strings in caller-owned buffers, reply buffers hold 65535 bytes unless a comment says otherwise.
//
// A connection handle is an opaque, pointer-sized id, never an address: a handle that was closed is simply
// unknown afterwards, so a stale handle can never reach another connection.

#include <cstdint>

#define VL_CONT_EXPORT extern "C" __attribute__((visibility("default")))

typedef void* VL_ContHandle;

// Called on the accepting thread with a connection (unlisted, taken over by the callee) and the request
// text, valid for the call only. The result is ignored.
typedef int (*AcceptCallback)(VL_ContHandle connection, const char* request);

// Transfer reports; texts are valid for the call only.
typedef void (*TransferFinishedCallback)(int status, int job_type, const char* text5, const char* text6,
                                         const char* display_name, const char* job_key, int extra);
typedef void (*FileReceivedCallback)(const char* job_key);
typedef void (*TransferProgressCallback)(const char* job_key, std::int64_t total, const char* speed, int percent);
typedef void (*TransferErrorCallback)(const char* job_key, int code);

// Connections and the listening server.
VL_CONT_EXPORT bool DLL_LoadDll();
VL_CONT_EXPORT bool DLL_Cont_listening(AcceptCallback callback, int port);
VL_CONT_EXPORT VL_ContHandle DLL_Cont_connect(const char* ip_list, const char* peer_id, const char* message_type);
// Mode 2 takes only a socket that svcbridge's punch answer linked and has not handed over yet (null otherwise).
VL_CONT_EXPORT VL_ContHandle DLL_Cont_setsocket(int socket, int mode);
VL_CONT_EXPORT bool DLL_add_socket_list(VL_ContHandle connection);
// Who is at the other end of a connection, listed or not. address gets the peer's dotted address (the socket's
// UDT peer name); for a connection that the call server paired, account and machine_id get the caller as the
// hole-punching server named it (its address is then its NAT endpoint). Buffers of 1025 bytes, may be null;
// they are emptied first. 1 for a direct connection, 2 for a paired one, 0 for an unknown or closed handle.
VL_CONT_EXPORT int DLL_Cont_peer(VL_ContHandle connection, char* address, char* account, char* machine_id);
VL_CONT_EXPORT int DLL_Cont_send(VL_ContHandle connection, const char* data, int length);
VL_CONT_EXPORT int DLL_Cont_recv(VL_ContHandle connection, char* buffer, int length, int* received);
VL_CONT_EXPORT bool DLL_Cont_close(VL_ContHandle connection);
// A send returns once the bytes are buffered; this waits at most timeout_ms until the peer has acknowledged
// everything sent on the connection: 1 then, 0 when the connection failed or was closed first, the time ran out
// or the handle is unknown; the same for a relayed connection.
VL_CONT_EXPORT int DLL_Cont_flush(VL_ContHandle connection, int timeout_ms);

// Login.
VL_CONT_EXPORT int DLL_LOG_in(const char* email, const char* password, const char* ip, const char* local_machine,
                              char* machine_id, char* user_info, char* friends, char* messages, char* pending,
                              char* machines);
VL_CONT_EXPORT int DLL_login_user(const char* email, const char* password, const char* ip);
VL_CONT_EXPORT void DLL_userClientLogout(const char* id, const char* text, int flag);
// The port on 127.0.0.1 that the texts for the program's text-message listener leave from: a datagram from there
// came from this library. 0 when there is none.
VL_CONT_EXPORT int DLL_DeliveringPort();

// Transfer jobs. Each runs on a thread of its own; the job is named by its key in every later call and report
// (keys match [A-Za-z0-9_-]{1,64}; another key fails the job with error code 3 before any path is touched).
// DLL_FileSendorRecv and DLL_Reconnect return an opaque, non-null job id (never an address), or null when the
// job could not be started or the connection handle is unknown. A second job under a key that is still
// registered runs, but DLL_Close_socket and DLL_Recv_add_socket reach only the first.
// A connection handed in goes to the job: an unlisted handle is unknown afterwards and its connection ends with
// the job; a listed handle stays listed and its lister closes it (DLL_Cont_close) once the job has ended.
// Texts and paths are 8-bit GB18030, as in the job record.
// The answering side trusts its caller for the root: for the mirrored types (1001 and up) text 3 comes from
// the peer's job record, so the caller (the peer engine) must have checked that it lies inside a share the
// requesting account may use (write for receiving, read for sending) before it starts the job. The library
// then keeps every name of the transfer below that root.
// DLL_Close_socket ends the job's registration and closes its connection. A job that has ended (finished or
// failed) closes its connections and leaves the registration by itself before its last callback, so closing its
// key afterwards returns 1 and changes nothing; the job and its connections are freed when its thread ends.
// Resume records lie in LOG_TEXT/ below the folder given to DLL_SetAppPath (created when missing); the callbacks
// of DLL_Set_All_CallBack are called from job threads and never while a lock of the library is held.
VL_CONT_EXPORT void* DLL_FileSendorRecv(const char* own_ip, const char* own_id, const char* peer_ips,
                                        const char* peer_id, const char* own_path, const char* peer_path,
                                        const char* text5, const char* text6, char folder, char unused, int job_type,
                                        const char* job_key, VL_ContHandle connection, int extra);
VL_CONT_EXPORT void* DLL_Reconnect(const char* own_ip, const char* own_id, const char* peer_ips,
                                   const char* peer_id, const char* own_path, const char* peer_path,
                                   const char* text5, const char* text6, char folder, char unused, int job_type,
                                   const char* job_key, VL_ContHandle connection);
VL_CONT_EXPORT int DLL_Close_socket(const char* job_key);
VL_CONT_EXPORT int DLL_Recv_add_socket(const char* job_key, VL_ContHandle connection);
VL_CONT_EXPORT int DLL_Set_All_CallBack(TransferFinishedCallback finished, FileReceivedCallback received,
                                        TransferProgressCallback progress, TransferErrorCallback error);
VL_CONT_EXPORT int DLL_SetAppPath(const char* path);

// Relays to svcbridge (-1 when svcbridge lacks the call).
VL_CONT_EXPORT int DLL_getinfor_user(const char* email, char* reply);
VL_CONT_EXPORT int DLL_setinfor_user(const char* email, const char* nickname, const char* mobile,
                                     const char* department);
VL_CONT_EXPORT int DLL_upimagedata(const char* email, const char* data, int length);
VL_CONT_EXPORT int DLL_getuserAllMac(const char* email, char* reply);
VL_CONT_EXPORT int DLL_getGetUserMsg(const char* email, char* reply);
VL_CONT_EXPORT int DLL_getFriendList(const char* email, int list_type, char* reply, int* len);
VL_CONT_EXPORT int DLL_sendAddfriend(const char* from, const char* to, const char* note, int operation);
VL_CONT_EXPORT int DLL_UserGroupID(const char* email, char* reply, int* len);
VL_CONT_EXPORT int DLL_GroupMembers(int group_id, char* reply, int* len);
VL_CONT_EXPORT int DLL_sendmessagetoMac(const char* unused, const char* peer_id, const char* message);
VL_CONT_EXPORT int DLL_isHaveThisEML(const char* email);
VL_CONT_EXPORT int DLL_userAddBatchFriends(const char* email, const char* friends, const char* unused, char* reply,
                                           int* len);
VL_CONT_EXPORT int DLL_GetUserUndeterminedFriends(const char* email, char* reply, int* len);
VL_CONT_EXPORT int DLL_ClientUploadOfflineFile(const char* from, const char* to, const char* file_name,
                                               int size_low, int size_high, int value, int* socket);
VL_CONT_EXPORT int DLL_Client_UploadShare(const char* owner, const char* text100, const char* share_id,
                                          const char* path, const char* size, const char* text430, int kind,
                                          char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_DeleteShare(const char* owner, const char* share_id, char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_AddShareFollower(const char* owner, const char* share_id, const char* followers,
                                               char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_GetShares(const char* email, char* reply, int* len, int kind);
VL_CONT_EXPORT int DLL_Client_GetShareComments(const char* email, const char* share_id, char* reply, int* len,
                                               int a, int b, int c, int d);
VL_CONT_EXPORT int DLL_Client_GetShareFollower(const char* email, const char* share_id, char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_SetShareDiscussion(const char* email, const char* share_id, int flag, char* reply,
                                                 int* len);
VL_CONT_EXPORT int DLL_Client_CreateStoreHouse(const char* owner, const char* text100, const char* id,
                                               const char* path, const char* size, const char* text430, int kind,
                                               char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_UpdateStoreHouse(const char* owner, const char* id, const char* path,
                                               const char* size, const char* text430, char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_AddStoreHouseFollower(const char* email, const char* id, const char* followers,
                                                    char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_SelectStoreHouseFollower(const char* email, const char* id, char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_CreateStoreSyncFolder(const char* email, const char* text100, const char* id3,
                                                    const char* path4, const char* path5, const char* id6, int value,
                                                    char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_SelectStoreHouseSyncFolderFollower(const char* email, const char* id,
                                                                 const char* path, char* reply, int* len);
VL_CONT_EXPORT int DLL_Client_SelectStoreHouse(const char* email, char* reply, int* len, int kind);
VL_CONT_EXPORT int DLL_Client_SelectStoreHouseSyncFolder(const char* email, char* reply, int* len, int kind);
VL_CONT_EXPORT int DLL_Client_AddStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path,
                                                              const char* followers, int flag, char* reply,
                                                              int* len);
VL_CONT_EXPORT int DLL_Test();
