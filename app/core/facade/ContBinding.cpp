/*
 * Forwards each call to an export of a dynamically loaded module, looked up by name at the moment
 * of the call. A method declares the export's function type in its Export alias, asks find for the
 * address and calls it, or returns a fallback when there is none. The fallback depends on the
 * result: false for a bool, missing_handle() for a handle, and -1 for a number, except for the one
 * call that gives 0. Some methods check an argument first and return -2 without any lookup.
 * Addresses are not kept between calls; the binding holds just a pointer to the module.
 */
#include "core/facade/ContBinding.h"

#include "DynamicLibrary.h"
#include "core/ProgramStatics.h"

// Takes only the address of the program's module object, so the library need not be loaded when
// the binding is made.
ContBinding::ContBinding() : module_(&vl_cont_module) {}

// The module is not owned and must outlive the binding. A temporary would also fit the const
// reference, but would leave a dangling pointer behind.
ContBinding::ContBinding(const DynamicLibrary& module) : module_(&module) {}

namespace {

// The transfer exports take their two flags as single bytes.
char as_byte(bool flag)
{
    // True becomes exactly 1, so the receiving side may test for 1 or for non-zero.
    return flag ? 1 : 0;
}

} // namespace

// A symbol carries no type, so nothing checks that Function matches the export: a wrong parameter
// list or return type still compiles and goes wrong only at run time. A null address stays null
// through the cast, and the callers test for it.
template <class Function>
Function* ContBinding::find(const char* name) const
{
    return reinterpret_cast<Function*>(module_->symbol(name));
}

bool ContBinding::DLL_LoadDll() const
{
    using Export = bool();
    if (auto* call = find<Export>("DLL_LoadDll"))
        return call();
    // False covers an absent export as well as a false answer from the export, so the caller can't
    // tell the two apart.
    return false;
}

bool ContBinding::DLL_Cont_listening(AcceptCallback on_accept, int port) const
{
    using Export = bool(AcceptCallback, int);
    if (auto* call = find<Export>("DLL_Cont_listening"))
        return call(on_accept, port);
    return false;
}

bool ContBinding::DLL_add_socket_list(VL_ContHandle connection) const
{
    using Export = bool(VL_ContHandle);
    if (auto* call = find<Export>("DLL_add_socket_list"))
        return call(connection);
    return false;
}

bool ContBinding::DLL_Cont_send(VL_ContHandle connection, const char* data, int length) const
{
    using Export = int(VL_ContHandle, const char*, int);
    // The export returns an int, so the whole number is compared with 0. Declaring it as bool in
    // Export could look at one byte only and read 256 as false.
    if (auto* call = find<Export>("DLL_Cont_send"))
        return call(connection, data, length) != 0;
    return false;
}

bool ContBinding::DLL_Cont_recv(VL_ContHandle connection, char* buffer, int length, int* received) const
{
    using Export = int(VL_ContHandle, char*, int, int*);
    // The result is turned into a bool as in DLL_Cont_send. Without the export neither buffer nor
    // received is written, so the caller must test the result before reading them.
    if (auto* call = find<Export>("DLL_Cont_recv"))
        return call(connection, buffer, length, received) != 0;
    return false;
}

int ContBinding::DLL_Cont_flush(VL_ContHandle connection, int timeout_ms) const
{
    using Export = int(VL_ContHandle, int);
    if (auto* call = find<Export>("DLL_Cont_flush"))
        return call(connection, timeout_ms);
    // The export's number is otherwise passed on unchanged, so 0 is never this method's own way of
    // saying that the export is absent.
    return -1;
}

bool ContBinding::DLL_Cont_close(VL_ContHandle connection) const
{
    using Export = bool(VL_ContHandle);
    if (auto* call = find<Export>("DLL_Cont_close"))
        return call(connection);
    return false;
}

VL_ContHandle ContBinding::DLL_Cont_setsocket(int socket, int mode) const
{
    using Export = VL_ContHandle(int, int);
    if (auto* call = find<Export>("DLL_Cont_setsocket"))
        return call(socket, mode);
    // The calls that return a handle, for connections and jobs alike, mark an absent export with
    // this value, so their callers must compare with it and not with the -1 of the number calls.
    return missing_handle();
}

// The three texts go to the export as they are, null included; nothing is checked or copied on the
// way.
VL_ContHandle ContBinding::DLL_Cont_connect(const char* ip_list, const char* peer_id,
                                            const char* message_type) const
{
    using Export = VL_ContHandle(const char*, const char*, const char*);
    if (auto* call = find<Export>("DLL_Cont_connect"))
        return call(ip_list, peer_id, message_type);
    return missing_handle();
}

// The eight texts share one type, so the compiler won't notice two of them swapped; their order
// has to be kept by hand here, in the Export type and at the callers.
VL_JobHandle ContBinding::DLL_FileSendorRecv(const char* text1, const char* text2, const char* text3,
                                             const char* text4, const char* text5, const char* text6,
                                             const char* text7, const char* text8, bool flag1, bool flag2,
                                             int job_type, const char* job_key, VL_ContHandle connection,
                                             int extra) const
{
    using Export = VL_JobHandle(const char*, const char*, const char*, const char*, const char*, const char*,
                                const char*, const char*, char, char, int, const char*, VL_ContHandle, int);
    // The flags are bool for callers but char in the Export type, so as_byte converts them at the
    // call.
    if (auto* call = find<Export>("DLL_FileSendorRecv"))
        return call(text1, text2, text3, text4, text5, text6, text7, text8, as_byte(flag1), as_byte(flag2),
                    job_type, job_key, connection, extra);
    return missing_handle();
}

// Takes the arguments of DLL_FileSendorRecv without the last one, extra. The two Export types
// differ in just that parameter, so a change to the shared part has to be made in both.
VL_JobHandle ContBinding::DLL_Reconnect(const char* text1, const char* text2, const char* text3, const char* text4,
                                        const char* text5, const char* text6, const char* text7, const char* text8,
                                        bool flag1, bool flag2, int job_type, const char* job_key,
                                        VL_ContHandle connection) const
{
    using Export = VL_JobHandle(const char*, const char*, const char*, const char*, const char*, const char*,
                                const char*, const char*, char, char, int, const char*, VL_ContHandle);
    if (auto* call = find<Export>("DLL_Reconnect"))
        return call(text1, text2, text3, text4, text5, text6, text7, text8, as_byte(flag1), as_byte(flag2),
                    job_type, job_key, connection);
    return missing_handle();
}

// The six output buffers are passed without any length, so the caller has to make them large
// enough. When the export is absent they stay as they were, so the result must be tested before
// they are read.
int ContBinding::DLL_LOG_in(const char* email, const char* password, const char* ip, const char* machine,
                            char* machine_id_out, char* user_info_out, char* friends_out, char* messages_out,
                            char* pending_out, char* machines_out) const
{
    using Export = int(const char*, const char*, const char*, const char*, char*, char*, char*, char*, char*,
                       char*);
    if (auto* call = find<Export>("DLL_LOG_in"))
        return call(email, password, ip, machine, machine_id_out, user_info_out, friends_out, messages_out,
                    pending_out, machines_out);
    return -1;
}

// Has no output buffer, unlike DLL_LOG_in: the number returned is all that the caller gets back.
int ContBinding::DLL_login_user(const char* email, const char* password, const char* ip) const
{
    using Export = int(const char*, const char*, const char*);
    if (auto* call = find<Export>("DLL_login_user"))
        return call(email, password, ip);
    return -1;
}

int ContBinding::DLL_userClientLogout(const char* id, const char* second, int flag) const
{
    using Export = void(const char*, const char*, int);
    auto* call = find<Export>("DLL_userClientLogout");
    // The export returns nothing, so there is no status to pass on: 0 says only that it was
    // called, and -1 that it was not found.
    if (call == nullptr)
        return -1;
    call(id, second, flag);
    return 0;
}

int ContBinding::DLL_DeliveringPort() const
{
    using Export = int();
    if (auto* call = find<Export>("DLL_DeliveringPort"))
        return call();
    // The other number calls give -1 here, so a caller has to test this one against 0.
    return 0;
}

// reply has no length beside it, in contrast to the calls that take an int* length, so the size of
// the buffer is entirely the caller's concern.
int ContBinding::DLL_getinfor_user(const char* email, char* reply) const
{
    using Export = int(const char*, char*);
    if (auto* call = find<Export>("DLL_getinfor_user"))
        return call(email, reply);
    return -1;
}

int ContBinding::DLL_setinfor_user(const char* email, const char* nickname, const char* mobile,
                                   const char* department) const
{
    using Export = int(const char*, const char*, const char*, const char*);
    if (auto* call = find<Export>("DLL_setinfor_user"))
        return call(email, nickname, mobile, department);
    return -1;
}

// data is a block of bytes, not a text: its length goes with it, so a zero byte inside doesn't end
// it on this side.
int ContBinding::DLL_upimagedata(const char* email, const char* data, int length) const
{
    using Export = int(const char*, const char*, int);
    if (auto* call = find<Export>("DLL_upimagedata"))
        return call(email, data, length);
    return -1;
}

namespace {

// Null is tested first, so text[0] is read only through a real pointer. A text of blanks doesn't
// count as empty.
bool empty_text(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

} // namespace

int ContBinding::DLL_getuserAllMac(const char* email, char* reply) const
{
    // -2 keeps a refused argument apart from the -1 of an absent export. The export's own numbers
    // pass through unchanged, so either value may also come from there.
    if (empty_text(email))
        return -2;
    using Export = int(const char*, char*);
    if (auto* call = find<Export>("DLL_getuserAllMac"))
        return call(email, reply);
    return -1;
}

// When -1 comes from an absent export, or -2 from the check, neither reply nor length has been
// written. A caller that reads length without testing the result must have set it beforehand.
int ContBinding::DLL_getFriendList(const char* email, int list_type, char* reply, int* length) const
{
    if (empty_text(email))
        return -2;
    using Export = int(const char*, int, char*, int*);
    if (auto* call = find<Export>("DLL_getFriendList"))
        return call(email, list_type, reply, length);
    return -1;
}

// operation is passed on without a range check, so any int reaches the export.
int ContBinding::DLL_sendAddfriend(const char* from, const char* to, const char* note, int operation) const
{
    using Export = int(const char*, const char*, const char*, int);
    if (auto* call = find<Export>("DLL_sendAddfriend"))
        return call(from, to, note, operation);
    return -1;
}

int ContBinding::DLL_UserGroupID(const char* email, char* reply, int* length) const
{
    if (empty_text(email))
        return -2;
    using Export = int(const char*, char*, int*);
    if (auto* call = find<Export>("DLL_UserGroupID"))
        return call(email, reply, length);
    return -1;
}

int ContBinding::DLL_GroupMembers(int group_id, char* reply, int* length) const
{
    // Group ids count from 1 here: 0 and negative numbers give -2, so an id left at zero never
    // reaches the export.
    if (group_id <= 0)
        return -2;
    using Export = int(int, char*, int*);
    if (auto* call = find<Export>("DLL_GroupMembers"))
        return call(group_id, reply, length);
    return -1;
}

// The texts aren't tested as in DLL_getuserAllMac; null and empty ones go to the export unchanged.
int ContBinding::DLL_sendmessagetoMac(const char* first, const char* peer_machine, const char* message) const
{
    using Export = int(const char*, const char*, const char*);
    if (auto* call = find<Export>("DLL_sendmessagetoMac"))
        return call(first, peer_machine, message);
    return -1;
}

// The answer stays a number, because a bool couldn't keep an absent export apart from the export's
// own answers. A caller that merely tests for non-zero would take -1 for a yes.
int ContBinding::DLL_isHaveThisEML(const char* email) const
{
    using Export = int(const char*);
    if (auto* call = find<Export>("DLL_isHaveThisEML"))
        return call(email);
    return -1;
}

int ContBinding::DLL_userAddBatchFriends(const char* email, const char* list, const char* third, char* reply,
                                         int* length) const
{
    using Export = int(const char*, const char*, const char*, char*, int*);
    if (auto* call = find<Export>("DLL_userAddBatchFriends"))
        return call(email, list, third, reply, length);
    return -1;
}

// Makes no check for an empty email, unlike DLL_getFriendList, so the one code this method adds by
// itself is -1.
int ContBinding::DLL_GetUserUndeterminedFriends(const char* email, char* reply, int* length) const
{
    using Export = int(const char*, char*, int*);
    if (auto* call = find<Export>("DLL_GetUserUndeterminedFriends"))
        return call(email, reply, length);
    return -1;
}

// The job is given by its key text, as passed to DLL_FileSendorRecv in job_key, and not by the
// handle which that call returned.
int ContBinding::DLL_Close_socket(const char* job_key) const
{
    using Export = int(const char*);
    if (auto* call = find<Export>("DLL_Close_socket"))
        return call(job_key);
    return -1;
}

// size travels as text while kind is a number. Six texts in a row have the same type, so a swapped
// pair would compile unnoticed.
int ContBinding::DLL_Client_UploadShare(const char* owner, const char* text2, const char* share_id,
                                        const char* path, const char* size, const char* text6, int kind,
                                        char* reply, int* length) const
{
    using Export = int(const char*, const char*, const char*, const char*, const char*, const char*, int, char*,
                       int*);
    if (auto* call = find<Export>("DLL_Client_UploadShare"))
        return call(owner, text2, share_id, path, size, text6, kind, reply, length);
    return -1;
}

int ContBinding::DLL_Client_DeleteShare(const char* owner, const char* share_id, char* reply, int* length) const
{
    using Export = int(const char*, const char*, char*, int*);
    if (auto* call = find<Export>("DLL_Client_DeleteShare"))
        return call(owner, share_id, reply, length);
    return -1;
}

// followers is handed over as one text; its layout is a matter between the caller and the export.
int ContBinding::DLL_Client_AddShareFollower(const char* owner, const char* share_id, const char* followers,
                                             char* reply, int* length) const
{
    using Export = int(const char*, const char*, const char*, char*, int*);
    if (auto* call = find<Export>("DLL_Client_AddShareFollower"))
        return call(owner, share_id, followers, reply, length);
    return -1;
}

// kind comes after the outputs here but before them in DLL_Client_UploadShare; the order has to
// follow the Export type of each call.
int ContBinding::DLL_Client_GetShares(const char* email, char* reply, int* length, int kind) const
{
    using Export = int(const char*, char*, int*, int);
    if (auto* call = find<Export>("DLL_Client_GetShares"))
        return call(email, reply, length, kind);
    return -1;
}

// The outputs stand in the middle of the list, with four more numbers behind them, so the argument
// order of the other share calls can't be copied here.
int ContBinding::DLL_Client_GetShareComments(const char* email, const char* share_id, char* reply, int* length,
                                             int a, int b, int c, int d) const
{
    using Export = int(const char*, const char*, char*, int*, int, int, int, int);
    if (auto* call = find<Export>("DLL_Client_GetShareComments"))
        return call(email, share_id, reply, length, a, b, c, d);
    return -1;
}

// Has the same parameter types as DLL_Client_DeleteShare. A wrong name in the lookup would
// therefore compile and call the other export, so the name has to be checked by eye.
int ContBinding::DLL_Client_GetShareFollower(const char* email, const char* share_id, char* reply,
                                             int* length) const
{
    using Export = int(const char*, const char*, char*, int*);
    if (auto* call = find<Export>("DLL_Client_GetShareFollower"))
        return call(email, share_id, reply, length);
    return -1;
}

// flag stays an int all the way, while the two flags of the transfer calls are narrowed to single
// bytes.
int ContBinding::DLL_Client_SetShareDiscussion(const char* email, const char* share_id, int flag, char* reply,
                                               int* length) const
{
    using Export = int(const char*, const char*, int, char*, int*);
    if (auto* call = find<Export>("DLL_Client_SetShareDiscussion"))
        return call(email, share_id, flag, reply, length);
    return -1;
}

// folder_name comes before folder_id, and both are plain texts, so swapping them would raise no
// compile error.
int ContBinding::DLL_Client_CreateStoreSyncFolder(const char* email, const char* machine, const char* store_id,
                                                  const char* local_path, const char* folder_name,
                                                  const char* folder_id, int value, char* reply,
                                                  int* length) const
{
    using Export = int(const char*, const char*, const char*, const char*, const char*, const char*, int, char*,
                       int*);
    if (auto* call = find<Export>("DLL_Client_CreateStoreSyncFolder"))
        return call(email, machine, store_id, local_path, folder_name, folder_id, value, reply, length);
    return -1;
}

// Takes its arguments in the order of DLL_Client_GetShares, with kind after the outputs.
int ContBinding::DLL_Client_SelectStoreHouse(const char* email, char* reply, int* length, int kind) const
{
    using Export = int(const char*, char*, int*, int);
    if (auto* call = find<Export>("DLL_Client_SelectStoreHouse"))
        return call(email, reply, length, kind);
    return -1;
}

int ContBinding::DLL_Client_AddStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path,
                                                            const char* followers, int flag, char* reply,
                                                            int* length) const
{
    using Export = int(const char*, const char*, const char*, const char*, int, char*, int*);
    if (auto* call = find<Export>("DLL_Client_AddStoreHouseSyncFolderFollower"))
        return call(email, id, path, followers, flag, reply, length);
    return -1;
}

// The four callbacks are handed over in a single call, so changing one means passing the other
// three again. A -1 from an absent export means that none of them was registered.
int ContBinding::DLL_Set_All_CallBack(TransferFinishedCallback finished, FileReceivedCallback received,
                                      TransferProgressCallback progress, TransferErrorCallback error) const
{
    using Export = int(TransferFinishedCallback, FileReceivedCallback, TransferProgressCallback,
                       TransferErrorCallback);
    if (auto* call = find<Export>("DLL_Set_All_CallBack"))
        return call(finished, received, progress, error);
    return -1;
}

// Nothing on this side keeps path or copies it; the pointer is simply passed through for the
// length of the call.
int ContBinding::DLL_SetAppPath(const char* path) const
{
    using Export = int(const char*);
    if (auto* call = find<Export>("DLL_SetAppPath"))
        return call(path);
    return -1;
}
