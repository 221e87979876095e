#pragma once
// The exports of libsvcbridge.so, one call to the call server each. Text arguments are NUL-terminated
// (UTF-8, in zero-filled 1025-byte buffers); reply buffers hold at least 65535 bytes and are never written
// past that; len receives the reply's length. Results are as each call's comment says; 0 means the exchange
// was made and the reply text tells whether the server agreed.

#define SVCBRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

// Where the log files of the library go: <folder>/LOG_TEXT/... (the data folder). Until it is set they go
// below the working directory.
SVCBRIDGE_EXPORT void SetNetLogFolder(const char* folder);

// Users and login.
SVCBRIDGE_EXPORT int Client_UserLogin(const char* email, const char* password, const char* ip, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_getuserinfo(const char* email, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_updateuserinfo(const char* email, const char* nickname, const char* mobile,
                                           const char* department, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_SelectUserMac(const char* email, char* reply, int* len, int flag);
SVCBRIDGE_EXPORT int Client_GetUserMsg(const char* email, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_IsHaveEmail(const char* email, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_GetUserUndeterminedFriends(const char* email, char* reply, int* len);
SVCBRIDGE_EXPORT int userlogin_createlist(char* email, const char* machine_id, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_UserLogin_Integrate_step1(const char* email, const char* password, const char* ip,
                                                      char* login_reply, int* login_len, char* machines,
                                                      int* machines_len);
SVCBRIDGE_EXPORT int Client_UserLogin_Integrate_step2(char* email, const char* machine_id, char* user_info,
                                                      int* user_info_len, char* friends, int* friends_len,
                                                      char* messages, int* messages_len, char* pending,
                                                      int* pending_len);
SVCBRIDGE_EXPORT int Client_UserLogin_Integrate(char* email, const char* password, const char* ip,
                                                const char* machine_id, char* reply1, int* len1, char* reply2,
                                                int* len2, char* reply3, int* len3, char* reply4, int* len4,
                                                char* reply5, int* len5, const char* unused1, const char* unused2);

// Friends and groups.
SVCBRIDGE_EXPORT int SelectUserFriendList(const char* email, int list_type, char* reply, int* len);
SVCBRIDGE_EXPORT int user_add_group_friend(const char* from, const char* to, int operation, char* reply, int* len,
                                           const char* note);
SVCBRIDGE_EXPORT int user_add_batch_friends(const char* email, const char* friends, const char* unused, char* reply,
                                            int* len);
SVCBRIDGE_EXPORT int SelectUserGroupID(const char* email, char* reply, int* len);
SVCBRIDGE_EXPORT int SelectGroupMembers(int group_id, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_SelectGroupMembersFromEmail(const char* email, char* reply, int* len);
SVCBRIDGE_EXPORT int creategroup(const char* email, const char* group_name, int value, char* reply, int* len);
SVCBRIDGE_EXPORT int addgroupmember(const char* founder, const char* invitation, const char* password,
                                    const char* member, char* reply, int* len);
SVCBRIDGE_EXPORT int agree_join_group(const char* email, int group_id, char* reply, int* len);
SVCBRIDGE_EXPORT int refuse_join_group(const char* email, int group_id, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_DeleteGroup(const char* email, int group_id, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_UpdateGroupInfo(const char* email, int value, const char* text, char* reply, int* len);

// Shares.
SVCBRIDGE_EXPORT int Client_UploadShare(const char* owner, const char* text100, const char* share_id,
                                        const char* path, const char* size, const char* text430, int kind,
                                        char* reply, int* len);
SVCBRIDGE_EXPORT int Client_DeleteShare(const char* owner, const char* share_id, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_AddShareFollower(const char* owner, const char* share_id, const char* followers,
                                             char* reply, int* len);
SVCBRIDGE_EXPORT int Client_GetShares(const char* email, char* reply, int* len, int kind);
SVCBRIDGE_EXPORT int Client_GetShareComments(const char* email, const char* share_id, char* reply, int* len, int a,
                                             int b, int c, int d);
SVCBRIDGE_EXPORT int Client_GetShareFollower(const char* email, const char* share_id, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_SetShareDiscussion(const char* email, const char* share_id, int flag, char* reply,
                                               int* len);

// Store houses and sync folders.
SVCBRIDGE_EXPORT int Client_CreateStoreHouse(const char* owner, const char* text100, const char* id,
                                             const char* path, const char* size, const char* text430, int kind,
                                             char* reply, int* len);
SVCBRIDGE_EXPORT int Client_UpdateStoreHouse(const char* owner, const char* id, const char* path, const char* size,
                                             const char* text430, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_AddStoreHouseFollower(const char* owner, const char* id, const char* followers,
                                                  char* reply, int* len);
SVCBRIDGE_EXPORT int Client_SelectStoreHouse(const char* email, char* reply, int* len, int kind);
SVCBRIDGE_EXPORT int Client_SelectStoreHouseFollower(const char* email, const char* id, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_CreateStoreSyncFolder(const char* email, const char* text100, const char* id3,
                                                  const char* path4, const char* path5, const char* id6, int value,
                                                  char* reply, int* len);
SVCBRIDGE_EXPORT int Client_AddStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path,
                                                            const char* followers, int flag, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_SelectStoreHouseSyncFolder(const char* email, char* reply, int* len, int kind);
SVCBRIDGE_EXPORT int Client_SelectStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path,
                                                               char* reply, int* len);

// Sockets, messages, files and tests.
SVCBRIDGE_EXPORT int ClientSend(int socket, const char* data, int length);
SVCBRIDGE_EXPORT int ClientRecv(int socket, char* buffer, int length, int* received);
// Relayed blocks, each travelling as padded bytes of which the first block bytes are its own: waits for one whole
// block, then takes the further blocks that have begun to arrive, at most most in all; their own bytes go to
// buffer one after another, the padding is dropped. *count is the number of blocks taken. 0 ok, 1 a failure.
SVCBRIDGE_EXPORT int ClientRecvBlocks(int socket, char* buffer, int block, int padded, int most, int* count);
SVCBRIDGE_EXPORT int ClientCloseSock(int socket);
SVCBRIDGE_EXPORT int Client_UserNetHoles(const char* peer_id, const char* message, int* socket);
// Hands over a socket that a punch answer linked (announced as "sock#<socket>,..."), once: 1 with the caller's
// account and machine id as the hole-punching server named them (buffers of 1025 bytes, may be null); 0 for any
// socket not so linked or already handed over.
SVCBRIDGE_EXPORT int Client_TakeLinkedSocket(int socket, char* account, char* machine_id);
// The port on 127.0.0.1 that the texts handed to the text-message listener leave from; 0 when there is none.
SVCBRIDGE_EXPORT int Client_DeliveringPort();
SVCBRIDGE_EXPORT int DBuserlogout(const char* own_id, const char* unused1, const char* unused2, const char* unused3,
                                  int flag);
SVCBRIDGE_EXPORT int Client_SendPeerMsg(const char* peer_id, const char* text);
SVCBRIDGE_EXPORT int Client_SendPeerEmailMsg(const char* email, const char* text, int* outcome);
SVCBRIDGE_EXPORT int Client_UploadOfflineFile(const char* from, const char* to, const char* file_name, int size_low,
                                              int size_high, int value, int* socket);
SVCBRIDGE_EXPORT int Client_DownloadOfflineFile(const char* unused1, const char* file_text, const char* unused2,
                                                int* socket);
SVCBRIDGE_EXPORT int Client_UploadPictures(const char* email, const char* data, int length, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_GetUserPictures(const char* email, char* reply, int* len);
SVCBRIDGE_EXPORT int Client_Test();
