// The exports that relay one call each to svcbridge. A missing svcbridge function gives -1 without a call.

#include "VL_cont.h"

#include "Bridge.h"
#include "Trace.h"

#include <memory>
#include <string>

namespace {

// A zero-filled reply buffer and length of the export's own, dropped after the call.
struct OwnReply {
    // The trailing () fills the buffer with zeros, so a call that writes no reply leaves an empty
    // text, which some exports below test for.
    explicit OwnReply(int size = 65535) : buffer(new char[size]()) {}
    std::unique_ptr<char[]> buffer;
    int len = 0;
};

// Calls again while the reply is a refusal ('-' first), up to attempts calls: 0 accepted, 1 still refused.
template <typename Call>
int retried(int attempts, const char* reply, Call call)
{
    // call must write to the buffer that reply points to, since that is what gets tested. There is
    // no pause between attempts. With three attempts, a "-1#" followed by "1#" gives 0 after the
    // second call. An empty reply also ends the loop with 0, because only a leading '-' counts as
    // a refusal.
    for (int i = 0; i < attempts; ++i) {
        call();
        if (reply[0] != '-')
            return 0;
    }
    return 1;
}

} // namespace

// Declares fn in the function that uses it and returns -1 from that function when it is null. It
// expands to several statements, so it has to stand on its own in a function body and cannot be
// the single statement of an if. The semicolon after its use completes the return.
#define RESOLVE(name)                                                                                              \
    auto fn = VL_BRIDGE(name);                                                                                     \
    if (fn == nullptr)                                                                                             \
    return -1

int DLL_getinfor_user(const char* email, char* reply)
{
    RESOLVE(Client_getuserinfo);
    OwnReply own;
    // The reply goes straight to the caller's buffer; only its length is dropped.
    return fn(email, reply, &own.len);
}

int DLL_setinfor_user(const char* email, const char* nickname, const char* mobile, const char* department)
{
    RESOLVE(Client_updateuserinfo);
    OwnReply own(65536);
    // The reply text is dropped here, so the returned number is all the caller learns.
    return fn(email, nickname, mobile, department, own.buffer.get(), &own.len);
}

int DLL_upimagedata(const char* email, const char* data, int length)
{
    RESOLVE(Client_UploadPictures);
    OwnReply own;
    fn(email, data, length, own.buffer.get(), &own.len);
    // The upload call returns 0 whatever happened; a server that was not reached leaves the reply empty, and the
    // caller would tell the user the picture was stored.
    return own.buffer[0] != '\0' ? 0 : 1;
}

int DLL_getuserAllMac(const char* email, char* reply)
{
    RESOLVE(Client_SelectUserMac);
    OwnReply own;
    // The call's result is ignored: the 0 below says only that the call was made, and the caller
    // has to judge the reply text.
    fn(email, reply, &own.len, 1);
    return 0;
}

int DLL_getGetUserMsg(const char* email, char* reply)
{
    RESOLVE(Client_GetUserMsg);
    OwnReply own;
    fn(email, reply, &own.len);
    // The fixed value is 1 here, where DLL_getuserAllMac gives 0, so callers cannot share one
    // success test for both.
    return 1;
}

int DLL_getFriendList(const char* email, int list_type, char* reply, int* len)
{
    RESOLVE(SelectUserFriendList);
    // Each attempt writes over the same reply and len, so after a return of 1 they hold what the
    // fifth call left.
    return retried(5, reply, [&] { fn(email, list_type, reply, len); });
}

int DLL_sendAddfriend(const char* from, const char* to, const char* note, int operation)
{
    RESOLVE(user_add_group_friend);
    OwnReply own;
    // The argument order differs from the export's: operation comes before the reply buffer and
    // note goes last.
    fn(from, to, operation, own.buffer.get(), &own.len, note);
    return 0;
}

int DLL_UserGroupID(const char* email, char* reply, int* len)
{
    RESOLVE(SelectUserGroupID);
    // As in DLL_getFriendList, but with three attempts at most.
    return retried(3, reply, [&] { fn(email, reply, len); });
}

int DLL_GroupMembers(int group_id, char* reply, int* len)
{
    RESOLVE(SelectGroupMembers);
    return retried(3, reply, [&] { fn(group_id, reply, len); });
}

// The first argument is accepted but not passed on. The call's outcome is not looked at, so 0
// means only that the message was handed over.
int DLL_sendmessagetoMac(const char*, const char* peer_id, const char* message)
{
    RESOLVE(Client_SendPeerMsg);
    fn(peer_id, message);
    return 0;
}

int DLL_isHaveThisEML(const char* email)
{
    RESOLVE(Client_IsHaveEmail);
    OwnReply own;
    fn(email, own.buffer.get(), &own.len);
    const char* r = own.buffer.get();
    // Only a reply that begins with "1#0" gives 0. A refusal, any other text and an empty reply
    // give 1, so an address counts as registered unless the server says otherwise.
    if (r[0] == '1' && r[1] == '#' && r[2] == '0')
        return 0;
    if (r[0] == '\0')
        vlcont::trace("isHaveThisEML: 没有回复，按已注册处理");
    return 1;
}

int DLL_userAddBatchFriends(const char* email, const char* friends, const char* unused, char* reply, int* len)
{
    RESOLVE(user_add_batch_friends);
    // Despite its name, unused is passed on as the third argument.
    return fn(email, friends, unused, reply, len);
}

int DLL_GetUserUndeterminedFriends(const char* email, char* reply, int* len)
{
    RESOLVE(Client_GetUserUndeterminedFriends);
    return fn(email, reply, len);
}

int DLL_ClientUploadOfflineFile(const char* from, const char* to, const char* file_name, int size_low, int size_high,
                                int value, int* socket)
{
    RESOLVE(Client_UploadOfflineFile);
    // The result is returned unchanged, so a caller cannot tell a -1 of the call itself from the
    // -1 of RESOLVE.
    return fn(from, to, file_name, size_low, size_high, value, socket);
}

int DLL_Client_UploadShare(const char* owner, const char* text100, const char* share_id, const char* path,
                           const char* size, const char* text430, int kind, char* reply, int* len)
{
    RESOLVE(Client_UploadShare);
    const int result = fn(owner, text100, share_id, path, size, text430, kind, reply, len);
    // Joining reply to the text reads it up to its zero byte, so the caller must pass a buffer
    // that is not null and holds a terminated text even if the call writes nothing. Starting with
    // a zeroed buffer ensures that.
    vlcont::trace(std::string("添加共享返回结果：") + reply);
    return result;
}

int DLL_Client_DeleteShare(const char* owner, const char* share_id, char* reply, int* len)
{
    RESOLVE(Client_DeleteShare);
    const int result = fn(owner, share_id, reply, len);
    // reply is read as text here too, with the same need for a terminated buffer.
    vlcont::trace(std::string("删除共享返回结果：") + reply);
    return result;
}

int DLL_Client_AddShareFollower(const char* owner, const char* share_id, const char* followers, char* reply, int* len)
{
    RESOLVE(Client_AddShareFollower);
    const int result = fn(owner, share_id, followers, reply, len);
    // The trace again needs a terminated reply, also when the call failed.
    vlcont::trace(std::string("设置权限返回结果：") + reply);
    return result;
}

int DLL_Client_GetShares(const char* email, char* reply, int* len, int kind)
{
    RESOLVE(Client_GetShares);
    // kind follows the reply and its length here, whereas DLL_Client_UploadShare has it before
    // them.
    return fn(email, reply, len, kind);
}

int DLL_Client_GetShareComments(const char* email, const char* share_id, char* reply, int* len, int a, int b, int c,
                                int d)
{
    RESOLVE(Client_GetShareComments);
    // The four numbers go last, after the length, in the order a, b, c, d.
    return fn(email, share_id, reply, len, a, b, c, d);
}

int DLL_Client_GetShareFollower(const char* email, const char* share_id, char* reply, int* len)
{
    RESOLVE(Client_GetShareFollower);
    return fn(email, share_id, reply, len);
}

int DLL_Client_SetShareDiscussion(const char* email, const char* share_id, int flag, char* reply, int* len)
{
    RESOLVE(Client_SetShareDiscussion);
    return fn(email, share_id, flag, reply, len);
}

int DLL_Client_CreateStoreHouse(const char* owner, const char* text100, const char* id, const char* path,
                                const char* size, const char* text430, int kind, char* reply, int* len)
{
    RESOLVE(Client_CreateStoreHouse);
    // Takes the same argument list as DLL_Client_UploadShare but does not trace the reply, so
    // reply is not read here.
    return fn(owner, text100, id, path, size, text430, kind, reply, len);
}

int DLL_Client_UpdateStoreHouse(const char* owner, const char* id, const char* path, const char* size,
                                const char* text430, char* reply, int* len)
{
    RESOLVE(Client_UpdateStoreHouse);
    // Unlike the create call, this one has neither text100 nor kind, so the id comes second.
    return fn(owner, id, path, size, text430, reply, len);
}

int DLL_Client_AddStoreHouseFollower(const char* email, const char* id, const char* followers, char* reply, int* len)
{
    RESOLVE(Client_AddStoreHouseFollower);
    return fn(email, id, followers, reply, len);
}

int DLL_Client_SelectStoreHouseFollower(const char* email, const char* id, char* reply, int* len)
{
    RESOLVE(Client_SelectStoreHouseFollower);
    return fn(email, id, reply, len);
}

int DLL_Client_CreateStoreSyncFolder(const char* email, const char* text100, const char* id3, const char* path4,
                                     const char* path5, const char* id6, int value, char* reply, int* len)
{
    RESOLVE(Client_CreateStoreSyncFolder);
    // The digits in id3, path4, path5 and id6 match their positions in the call. Keep that order:
    // these are all const char*, so swapping two of them would still compile.
    return fn(email, text100, id3, path4, path5, id6, value, reply, len);
}

int DLL_Client_SelectStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path, char* reply,
                                                  int* len)
{
    RESOLVE(Client_SelectStoreHouseSyncFolderFollower);
    return fn(email, id, path, reply, len);
}

int DLL_Client_SelectStoreHouse(const char* email, char* reply, int* len, int kind)
{
    RESOLVE(Client_SelectStoreHouse);
    return fn(email, reply, len, kind);
}

int DLL_Client_SelectStoreHouseSyncFolder(const char* email, char* reply, int* len, int kind)
{
    RESOLVE(Client_SelectStoreHouseSyncFolder);
    return fn(email, reply, len, kind);
}

int DLL_Client_AddStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path,
                                               const char* followers, int flag, char* reply, int* len)
{
    RESOLVE(Client_AddStoreHouseSyncFolderFollower);
    // followers and flag stand between the path and the reply; path and followers have the same
    // type, so the compiler would not notice an exchange.
    return fn(email, id, path, followers, flag, reply, len);
}

int DLL_Test()
{
    // RESOLVE is not used here because it would return before the trace; this way an unavailable
    // function is traced as -1 too.
    auto fn = VL_BRIDGE(Client_Test);
    const int result = fn != nullptr ? fn() : -1;
    vlcont::trace("测试按钮44返回值：" + std::to_string(result));
    return result;
}
