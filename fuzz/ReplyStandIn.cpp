// A stand-in for libVL_cont.so that answers the facade's server calls with the fuzz input: the replies are the
// pieces of the input cut at each NUL byte, one per call in order, the last one repeated. Every call succeeds
// (result 0) and writes its reply, bounded as the library bounds it, with its length.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// Plays a script of canned server replies. fuzz_set_replies loads the script and rewinds it; each
// DLL_ function then ignores its request arguments and hands its output pointers to answer, which
// copies out the current reply and steps forward. The script and its position are shared by all
// the exports, so the order of calls alone decides who gets which reply. Nothing locks them, so
// loading and calling must not overlap between threads.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Counts the closing NUL, so at most 65534 bytes of text are written and a caller's buffer needs
// 65535.
constexpr std::size_t kReplySize = 65535;
std::vector<std::string> replies;
std::size_t next_reply = 0;

int answer(char* reply, int* length)
{
    // The index stops at the last reply while next_reply keeps counting: with 3 replies, the fifth
    // call has next_reply 4 and reads index 2. The empty check comes first because size() - 1
    // would wrap around on an empty vector.
    std::string text = replies.empty() ? std::string() : replies[std::min(next_reply, replies.size() - 1)];
    ++next_reply;
    text.resize(std::min(text.size(), kReplySize - 1));
    if (reply != nullptr) {
        std::memcpy(reply, text.data(), text.size());
        reply[text.size()] = '\0';
    }
    if (length != nullptr)
        *length = static_cast<int>(text.size());
    return 0;
}

} // namespace

STAND_IN_EXPORT void fuzz_set_replies(const char* data, std::size_t size)
{
    // Dropping the old script and position makes each input start from its own first reply,
    // whatever the previous run consumed.
    replies.clear();
    next_reply = 0;
    const char* at = data;
    const char* end = data + size;
    for (;;) {
        const char* nul = static_cast<const char*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
        // The piece after the last NUL is kept even when empty, so there is at least one reply:
        // "ab\0\0c" gives "ab", "" and "c", while a size of 0 gives one empty reply.
        replies.emplace_back(at, nul ? nul : end);
        if (!nul)
            break;
        at = nul + 1;
    }
}

STAND_IN_EXPORT int DLL_login_user(const char*, const char*, const char*)
{
    // Writes nothing, yet still uses up one reply, so a login shifts what the following calls
    // receive.
    return answer(nullptr, nullptr);
}
STAND_IN_EXPORT int DLL_getinfor_user(const char*, char* reply) { return answer(reply, nullptr); }
STAND_IN_EXPORT int DLL_getuserAllMac(const char*, char* reply) { return answer(reply, nullptr); }
STAND_IN_EXPORT int DLL_getFriendList(const char*, int, char* reply, int* length) { return answer(reply, length); }
STAND_IN_EXPORT int DLL_UserGroupID(const char*, char* reply, int* length) { return answer(reply, length); }
STAND_IN_EXPORT int DLL_GroupMembers(int, char* reply, int* length) { return answer(reply, length); }
STAND_IN_EXPORT int DLL_GetUserUndeterminedFriends(const char*, char* reply, int* length)
{
    return answer(reply, length);
}
STAND_IN_EXPORT int DLL_userAddBatchFriends(const char*, const char*, const char*, char* reply, int* length)
{
    return answer(reply, length);
}
STAND_IN_EXPORT int DLL_Client_GetShares(const char*, char* reply, int* length, int) { return answer(reply, length); }
STAND_IN_EXPORT int DLL_Client_GetShareFollower(const char*, const char*, char* reply, int* length)
{
    return answer(reply, length);
}
STAND_IN_EXPORT int DLL_Client_GetShareComments(const char*, const char*, char* reply, int* length, int, int, int, int)
{
    return answer(reply, length);
}
STAND_IN_EXPORT int DLL_Client_SetShareDiscussion(const char*, const char*, int, char* reply, int* length)
{
    return answer(reply, length);
}
STAND_IN_EXPORT int DLL_Client_CreateStoreSyncFolder(const char*, const char*, const char*, const char*, const char*,
                                                     const char*, int, char* reply, int* length)
{
    return answer(reply, length);
}
STAND_IN_EXPORT int DLL_Client_SelectStoreHouse(const char*, char* reply, int* length, int)
{
    return answer(reply, length);
}
