// A stand-in for libVL_cont.so with the exports the main program binds. Every call is recorded as one line
// "name|arg|arg..." and answered from a per-export script (result and reply text), or with a default: true for
// the connection calls, 0 for the others, the handle 0x5150 for handles and jobs. Built in several copies, each
// in its own folder; STUB_WITHOUT_<export> leaves that export out.

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps each name unmangled so it can be looked up by its plain text, and default
// visibility keeps it exported even in a build that hides symbols.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One scripted answer. has_reply tells an empty reply, which is still written as a lone NUL, from
// no reply, which leaves the caller's buffer as it was.
struct Answer {
    long long result = 0;
    bool has_reply = false;
    std::string reply;
};

// Guards both containers below, since exports are called from several threads at once.
std::mutex state_mutex;
std::vector<std::string> calls;
// Queues by export name. An export without an entry here gets the default its own wrapper passes
// to called().
std::map<std::string, std::deque<Answer>> scripts;

// Recorded in decimal when a caller hands it back: 0x5150 shows as "h20816".
constexpr long long kStubHandle = 0x5150;

// The show() overloads are picked by the static type of each argument, so the type decides how it
// looks in the line. Text is quoted, which keeps a null pointer (null) apart from the word 'null';
// quotes and bars inside the text are not escaped.
std::string show(const char* text)
{
    return text == nullptr ? "null" : "'" + std::string(text) + "'";
}
std::string show(int value)
{
    return std::to_string(value);
}
// Flags arrive as char; the cast prints their number, so a set flag reads "b1" and not an
// unprintable byte.
std::string show(char byte)
{
    return "b" + std::to_string(static_cast<int>(byte));
}
// The handle is printed as a number and not followed, so tests may use made-up values: 77 gives
// "h77" and a null handle gives "h0", not "null".
std::string show(void* handle)
{
    return "h" + std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}
// Only the presence of an output pointer is recorded, because its address would differ from run to
// run and could not be compared.
std::string show(int* out)
{
    return out == nullptr ? "null" : "out";
}
// Function pointers do not convert to void*, so callbacks need this template. They are recorded as
// present or null and not invoked.
template <class R, class... A>
std::string show(R (*callback)(A...))
{
    return callback == nullptr ? "null" : "cb";
}

// Records one call and picks its answer. The arguments are shown in the order given: handle 5 and
// timeout 2500 for DLL_Cont_flush give "DLL_Cont_flush|h5|2500". Text pointers are read here, so
// they must be null or NUL-terminated, and need not outlive the call.
template <class... Args>
Answer called(const char* name, long long default_result, Args... args)
{
    std::string line = name;
    ((line += "|" + show(args)), ...);
    // The line is built before locking. Recording and choosing the answer then share one lock, so
    // a reset cannot fall between them.
    std::lock_guard<std::mutex> lock(state_mutex);
    calls.push_back(line);
    auto script = scripts.find(name);
    // The check for an empty queue must come before front(), which is undefined on an empty deque.
    if (script == scripts.end() || script->second.empty()) {
        Answer answer;
        answer.result = default_result;
        return answer;
    }
    // Copied out first, because pop_front() destroys the element. With 1 and then 0 queued,
    // successive calls get 1, 0, 0, 0.
    Answer answer = script->second.front();
    // The last scripted answer stays for every later call.
    if (script->second.size() > 1)
        script->second.pop_front();
    return answer;
}

// Writes the scripted text as a C string; the caller's buffer must have room for it and its NUL.
// Without a scripted reply neither the buffer nor the length is touched.
void write_reply(const Answer& answer, char* reply, int* length)
{
    if (!answer.has_reply || reply == nullptr)
        return;
    // The NUL is copied but not counted: "abc" writes 4 bytes and reports a length of 3.
    std::memcpy(reply, answer.reply.c_str(), answer.reply.size() + 1);
    if (length != nullptr)
        *length = static_cast<int>(answer.reply.size());
}

// Goes through an integer as wide as a pointer before the cast. A scripted 0 becomes a null
// handle, which is how a test plays a failed connect.
void* handle_result(const Answer& answer)
{
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(answer.result));
}

} // namespace

// Test control.
STUB_EXPORT void stub_reset()
{
    // Drops the scripts along with the log, so afterwards every export is back to its default
    // answer.
    std::lock_guard<std::mutex> lock(state_mutex);
    calls.clear();
    scripts.clear();
}

// Queues an answer for the export: its result and, unless reply is null, the reply text it writes.
STUB_EXPORT void stub_script(const char* name, long long result, const char* reply)
{
    // The reply is copied into the answer, so the caller's text may go away once this returns.
    Answer answer;
    answer.result = result;
    answer.has_reply = reply != nullptr;
    if (reply != nullptr)
        answer.reply = reply;
    std::lock_guard<std::mutex> lock(state_mutex);
    // Indexing creates the queue on first use; later answers line up behind those already there,
    // so an earlier answer is given at least once more before a new one.
    scripts[name].push_back(answer);
}

// The recorded calls, one a line; returns the full length.
STUB_EXPORT int stub_log(char* out, int size)
{
    std::string text;
    {
        // The log is joined into a local text under the lock, and the copy to the caller happens
        // after it is released.
        std::lock_guard<std::mutex> lock(state_mutex);
        for (const std::string& line : calls)
            text += line + "\n";
    }
    // A null buffer or a size of 0 only asks for the length. Otherwise at most size - 1 bytes are
    // copied and a NUL follows: a log of 10 bytes with size 5 yields 4 bytes, while the return
    // value is still 10.
    if (out != nullptr && size > 0) {
        const std::size_t copied = text.size() < static_cast<std::size_t>(size - 1) ? text.size() : size - 1;
        std::memcpy(out, text.data(), copied);
        out[copied] = '\0';
    }
    // The terminating NUL is not counted, so a buffer for the whole log needs one byte more than
    // this.
    return static_cast<int>(text.size());
}

// The exports.
typedef int (*AcceptCallback)(void*, const char*);
// The callback signatures matter only for binding and for show(); the stub does not call back into
// the program.
typedef void (*FinishedCallback)(int, int, const char*, const char*, const char*, const char*, int);
typedef void (*ReceivedCallback)(const char*);
typedef void (*ProgressCallback)(const char*, std::int64_t, const char*, int);
typedef void (*ErrorCallback)(const char*, int);

// Any nonzero result counts as true; a test scripts 0 to get false.
STUB_EXPORT bool DLL_LoadDll()
{
    return called("DLL_LoadDll", 1).result != 0;
}

STUB_EXPORT bool DLL_Cont_listening(AcceptCallback callback, int port)
{
    return called("DLL_Cont_listening", 1, callback, port).result != 0;
}

STUB_EXPORT bool DLL_add_socket_list(void* connection)
{
    return called("DLL_add_socket_list", 1, connection).result != 0;
}

#ifndef STUB_WITHOUT_DLL_Cont_send
// The data is recorded as text up to its first NUL, whatever the length says: a 1025-byte block
// holding "x" gives "'x'|1025".
STUB_EXPORT int DLL_Cont_send(void* connection, const char* data, int length)
{
    return static_cast<int>(called("DLL_Cont_send", 1, connection, data, length).result);
}
#endif

// The buffer is an output and stays out of the line; a call looks like
// "DLL_Cont_recv|h5|1025|out".
STUB_EXPORT int DLL_Cont_recv(void* connection, char* buffer, int length, int* received)
{
    const Answer answer = called("DLL_Cont_recv", 1, connection, length, received);
    // Unlike write_reply(), this hands over a raw block: no NUL is added and the size is cut to
    // length. A 10-byte reply with length 4 gives 4 bytes and *received = 4, and the other 6 are
    // not kept for the next call. Once a reply is scripted, received must be a valid pointer.
    if (answer.has_reply && length > 0) {
        const int n = static_cast<int>(answer.reply.size()) < length ? static_cast<int>(answer.reply.size())
                                                                     : length;
        std::memcpy(buffer, answer.reply.data(), static_cast<std::size_t>(n));
        *received = n;
    }
    return static_cast<int>(answer.result);
}

#ifndef STUB_WITHOUT_DLL_Cont_flush
STUB_EXPORT int DLL_Cont_flush(void* connection, int timeout_ms)
{
    return static_cast<int>(called("DLL_Cont_flush", 1, connection, timeout_ms).result);
}
#endif

STUB_EXPORT bool DLL_Cont_close(void* connection)
{
    return called("DLL_Cont_close", 1, connection).result != 0;
}

STUB_EXPORT void* DLL_Cont_setsocket(int socket, int mode)
{
    return handle_result(called("DLL_Cont_setsocket", kStubHandle, socket, mode));
}

STUB_EXPORT void* DLL_Cont_connect(const char* ips, const char* peer, const char* type)
{
    return handle_result(called("DLL_Cont_connect", kStubHandle, ips, peer, type));
}

// The eight texts come first, then flags, type, key, handle and extra, so a job without a
// connection ends in "|h0|0".
STUB_EXPORT void* DLL_FileSendorRecv(const char* t1, const char* t2, const char* t3, const char* t4, const char* t5,
                                     const char* t6, const char* t7, const char* t8, char f1, char f2, int type,
                                     const char* key, void* connection, int extra)
{
    return handle_result(called("DLL_FileSendorRecv", kStubHandle, t1, t2, t3, t4, t5, t6, t7, t8, f1, f2, type, key,
                                connection, extra));
}

// Records the same order as DLL_FileSendorRecv but without the trailing extra, so a test can share
// the middle part of the expected line.
STUB_EXPORT void* DLL_Reconnect(const char* t1, const char* t2, const char* t3, const char* t4, const char* t5,
                                const char* t6, const char* t7, const char* t8, char f1, char f2, int type,
                                const char* key, void* connection)
{
    return handle_result(
        called("DLL_Reconnect", kStubHandle, t1, t2, t3, t4, t5, t6, t7, t8, f1, f2, type, key, connection));
}

// Only the four inputs are recorded and only machine_id can receive the scripted text; the other
// five buffers stay as the caller left them.
STUB_EXPORT int DLL_LOG_in(const char* email, const char* password, const char* ip, const char* machine,
                           char* machine_id, char* user_info, char* friends, char* messages, char* pending,
                           char* machines)
{
    const Answer answer = called("DLL_LOG_in", 0, email, password, ip, machine);
    write_reply(answer, machine_id, nullptr);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_login_user(const char* email, const char* password, const char* ip)
{
    return static_cast<int>(called("DLL_login_user", 0, email, password, ip).result);
}

// Nothing is returned, yet a queued answer is still used up by the call.
STUB_EXPORT void DLL_userClientLogout(const char* id, const char* second, int flag)
{
    called("DLL_userClientLogout", 0, id, second, flag);
}

#ifndef STUB_WITHOUT_DLL_getinfor_user
// There is no length output here, so the caller can find the end of the reply only by its NUL.
STUB_EXPORT int DLL_getinfor_user(const char* email, char* reply)
{
    const Answer answer = called("DLL_getinfor_user", 0, email);
    write_reply(answer, reply, nullptr);
    return static_cast<int>(answer.result);
}
#endif

STUB_EXPORT int DLL_setinfor_user(const char* email, const char* nickname, const char* mobile,
                                  const char* department)
{
    return static_cast<int>(called("DLL_setinfor_user", 0, email, nickname, mobile, department).result);
}

// The data itself is left out of the line, so it needs no terminating NUL; only its length shows.
STUB_EXPORT int DLL_upimagedata(const char* email, const char* data, int length)
{
    return static_cast<int>(called("DLL_upimagedata", 0, email, length).result);
}

STUB_EXPORT int DLL_getuserAllMac(const char* email, char* reply)
{
    const Answer answer = called("DLL_getuserAllMac", 0, email);
    write_reply(answer, reply, nullptr);
    return static_cast<int>(answer.result);
}

// Output parameters are not recorded: list type 2 for 'a' gives "DLL_getFriendList|'a'|2".
STUB_EXPORT int DLL_getFriendList(const char* email, int list_type, char* reply, int* length)
{
    const Answer answer = called("DLL_getFriendList", 0, email, list_type);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_sendAddfriend(const char* from, const char* to, const char* note, int operation)
{
    return static_cast<int>(called("DLL_sendAddfriend", 0, from, to, note, operation).result);
}

STUB_EXPORT int DLL_UserGroupID(const char* email, char* reply, int* length)
{
    const Answer answer = called("DLL_UserGroupID", 0, email);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

#ifndef STUB_WITHOUT_DLL_GroupMembers
STUB_EXPORT int DLL_GroupMembers(int group_id, char* reply, int* length)
{
    const Answer answer = called("DLL_GroupMembers", 0, group_id);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}
#endif

STUB_EXPORT int DLL_sendmessagetoMac(const char* first, const char* machine, const char* message)
{
    return static_cast<int>(called("DLL_sendmessagetoMac", 0, first, machine, message).result);
}

STUB_EXPORT int DLL_isHaveThisEML(const char* email)
{
    return static_cast<int>(called("DLL_isHaveThisEML", 0, email).result);
}

STUB_EXPORT int DLL_userAddBatchFriends(const char* email, const char* list, const char* third, char* reply,
                                        int* length)
{
    const Answer answer = called("DLL_userAddBatchFriends", 0, email, list, third);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_GetUserUndeterminedFriends(const char* email, char* reply, int* length)
{
    const Answer answer = called("DLL_GetUserUndeterminedFriends", 0, email);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_Close_socket(const char* key)
{
    return static_cast<int>(called("DLL_Close_socket", 0, key).result);
}

STUB_EXPORT int DLL_Client_UploadShare(const char* owner, const char* t2, const char* id, const char* path,
                                       const char* size, const char* t6, int kind, char* reply, int* length)
{
    const Answer answer = called("DLL_Client_UploadShare", 0, owner, t2, id, path, size, t6, kind);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_Client_DeleteShare(const char* owner, const char* id, char* reply, int* length)
{
    const Answer answer = called("DLL_Client_DeleteShare", 0, owner, id);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_Client_AddShareFollower(const char* owner, const char* id, const char* followers, char* reply,
                                            int* length)
{
    const Answer answer = called("DLL_Client_AddShareFollower", 0, owner, id, followers);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

// kind comes after the outputs in the signature, but in the recorded line it directly follows the
// email.
STUB_EXPORT int DLL_Client_GetShares(const char* email, char* reply, int* length, int kind)
{
    const Answer answer = called("DLL_Client_GetShares", 0, email, kind);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

// The four trailing numbers are recorded right after the id, as the outputs between them are
// skipped.
STUB_EXPORT int DLL_Client_GetShareComments(const char* email, const char* id, char* reply, int* length, int a,
                                            int b, int c, int d)
{
    const Answer answer = called("DLL_Client_GetShareComments", 0, email, id, a, b, c, d);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_Client_GetShareFollower(const char* email, const char* id, char* reply, int* length)
{
    const Answer answer = called("DLL_Client_GetShareFollower", 0, email, id);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_Client_SetShareDiscussion(const char* email, const char* id, int flag, char* reply, int* length)
{
    const Answer answer = called("DLL_Client_SetShareDiscussion", 0, email, id, flag);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_Client_CreateStoreSyncFolder(const char* email, const char* machine, const char* store,
                                                 const char* path, const char* name, const char* folder, int value,
                                                 char* reply, int* length)
{
    const Answer answer =
        called("DLL_Client_CreateStoreSyncFolder", 0, email, machine, store, path, name, folder, value);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_Client_SelectStoreHouse(const char* email, char* reply, int* length, int kind)
{
    const Answer answer = called("DLL_Client_SelectStoreHouse", 0, email, kind);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

STUB_EXPORT int DLL_Client_AddStoreHouseSyncFolderFollower(const char* email, const char* id, const char* path,
                                                           const char* followers, int flag, char* reply,
                                                           int* length)
{
    const Answer answer = called("DLL_Client_AddStoreHouseSyncFolderFollower", 0, email, id, path, followers, flag);
    write_reply(answer, reply, length);
    return static_cast<int>(answer.result);
}

// A call with all four callbacks set is recorded as "DLL_Set_All_CallBack|cb|cb|cb|cb"; the
// pointers are not stored.
STUB_EXPORT int DLL_Set_All_CallBack(FinishedCallback finished, ReceivedCallback received, ProgressCallback progress,
                                     ErrorCallback error)
{
    return static_cast<int>(called("DLL_Set_All_CallBack", 0, finished, received, progress, error).result);
}

STUB_EXPORT int DLL_SetAppPath(const char* path)
{
    return static_cast<int>(called("DLL_SetAppPath", 0, path).result);
}
