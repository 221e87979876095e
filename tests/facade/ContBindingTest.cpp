#include "StubLibrary.h"
#include "core/facade/ContBinding.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// This and the four callbacks below only supply addresses to hand over; no test here looks at what
// they do.
int accept_connection(VL_ContHandle, const char*)
{
    return 0;
}
void transfer_finished(int, int, const char*, const char*, const char*, const char*, int) {}
void file_received(const char*) {}
void transfer_progress(const char*, std::int64_t, const char*, int) {}
void transfer_error(const char*, int) {}

// Turns a handle into a number so that operations returning handles fit the same row type as the
// others. Null becomes 0 and an all-ones handle becomes -1.
long long as_number(void* handle)
{
    return static_cast<long long>(reinterpret_cast<std::intptr_t>(handle));
}

struct Row {
    const char* name;
    long long failure;      // when the export is missing
    long long stub_default; // what the full stand-in answers unscripted
    std::function<long long(const ContBinding&)> call;
};

// The handle that the four handle-returning operations give back when nothing is scripted.
constexpr long long kStubHandle = 0x5150;

// Every operation of the binding, called with ordinary arguments.
std::vector<Row> binding_table()
{
    // Static, so the buffers outlive this function and the lambdas can use them without a capture.
    // All rows share them and nothing clears them in between, so no row may count on their
    // content.
    static char reply[65535];
    static int length;
    static char out[6][65535];
    return {
        {"DLL_LoadDll", 0, 1, [](const ContBinding& b) { return b.DLL_LoadDll(); }},
        {"DLL_Cont_listening", 0, 1,
         [](const ContBinding& b) { return b.DLL_Cont_listening(accept_connection, 9765); }},
        {"DLL_add_socket_list", 0, 1, [](const ContBinding& b) { return b.DLL_add_socket_list(&length); }},
        {"DLL_Cont_send", 0, 1, [](const ContBinding& b) { return b.DLL_Cont_send(&length, "x", 1); }},
        {"DLL_Cont_recv", 0, 1,
         [](const ContBinding& b) { return b.DLL_Cont_recv(&length, reply, 1025, &length); }},
        {"DLL_Cont_close", 0, 1, [](const ContBinding& b) { return b.DLL_Cont_close(&length); }},
        {"DLL_Cont_flush", -1, 1, [](const ContBinding& b) { return b.DLL_Cont_flush(&length, 5000); }},
        {"DLL_Cont_setsocket", -1, kStubHandle,
         [](const ContBinding& b) { return as_number(b.DLL_Cont_setsocket(7, 2)); }},
        {"DLL_Cont_connect", -1, kStubHandle,
         [](const ContBinding& b) { return as_number(b.DLL_Cont_connect("127.0.0.2", "peer", "1000")); }},
        {"DLL_FileSendorRecv", -1, kStubHandle,
         [](const ContBinding& b) {
             // A missing export gives a handle of value -1 here, not null; null is what the
             // library itself returns for a job it could not start.
             return as_number(b.DLL_FileSendorRecv("a", "b", "c", "d", "e", "f", "g", "h", true, false, 100, "k",
                                                   nullptr, 0));
         }},
        {"DLL_Reconnect", -1, kStubHandle,
         [](const ContBinding& b) {
             return as_number(
                 b.DLL_Reconnect("a", "b", "c", "d", "e", "f", "g", "h", true, false, 100, "k", nullptr));
         }},
        {"DLL_LOG_in", -1, 0,
         [](const ContBinding& b) {
             return b.DLL_LOG_in("a@b.c", "pw", "1.2.3.4", "m", out[0], out[1], out[2], out[3], out[4], out[5]);
         }},
        {"DLL_login_user", -1, 0, [](const ContBinding& b) { return b.DLL_login_user("a@b.c", "", ""); }},
        {"DLL_userClientLogout", -1, 0,
         [](const ContBinding& b) { return b.DLL_userClientLogout("id", "", 0); }},
        {"DLL_getinfor_user", -1, 0, [](const ContBinding& b) { return b.DLL_getinfor_user("a@b.c", reply); }},
        {"DLL_setinfor_user", -1, 0,
         [](const ContBinding& b) { return b.DLL_setinfor_user("a@b.c", "n", "m", "d"); }},
        {"DLL_upimagedata", -1, 0, [](const ContBinding& b) { return b.DLL_upimagedata("a@b.c", "png", 3); }},
        {"DLL_getuserAllMac", -1, 0, [](const ContBinding& b) { return b.DLL_getuserAllMac("a@b.c", reply); }},
        {"DLL_getFriendList", -1, 0,
         [](const ContBinding& b) { return b.DLL_getFriendList("a@b.c", 1, reply, &length); }},
        {"DLL_sendAddfriend", -1, 0,
         [](const ContBinding& b) { return b.DLL_sendAddfriend("a@b.c", "x@y.z", "hi", 2); }},
        {"DLL_UserGroupID", -1, 0, [](const ContBinding& b) { return b.DLL_UserGroupID("a@b.c", reply, &length); }},
        {"DLL_GroupMembers", -1, 0, [](const ContBinding& b) { return b.DLL_GroupMembers(1, reply, &length); }},
        {"DLL_sendmessagetoMac", -1, 0,
         [](const ContBinding& b) { return b.DLL_sendmessagetoMac("a@b.c", "@C++3381|K1a", "hello"); }},
        {"DLL_isHaveThisEML", -1, 0, [](const ContBinding& b) { return b.DLL_isHaveThisEML("a@b.c"); }},
        {"DLL_userAddBatchFriends", -1, 0,
         [](const ContBinding& b) { return b.DLL_userAddBatchFriends("a@b.c", "x,y", "", reply, &length); }},
        {"DLL_GetUserUndeterminedFriends", -1, 0,
         [](const ContBinding& b) { return b.DLL_GetUserUndeterminedFriends("a@b.c", reply, &length); }},
        {"DLL_Close_socket", -1, 0, [](const ContBinding& b) { return b.DLL_Close_socket("key"); }},
        {"DLL_Client_UploadShare", -1, 0,
         [](const ContBinding& b) {
             return b.DLL_Client_UploadShare("a@b.c", "t", "id", "/p", "1", "t6", 1, reply, &length);
         }},
        {"DLL_Client_DeleteShare", -1, 0,
         [](const ContBinding& b) { return b.DLL_Client_DeleteShare("a@b.c", "id", reply, &length); }},
        {"DLL_Client_AddShareFollower", -1, 0,
         [](const ContBinding& b) { return b.DLL_Client_AddShareFollower("a@b.c", "id", "x,+1", reply, &length); }},
        {"DLL_Client_GetShares", -1, 0,
         [](const ContBinding& b) { return b.DLL_Client_GetShares("a@b.c", reply, &length, 0); }},
        {"DLL_Client_GetShareComments", -1, 0,
         [](const ContBinding& b) {
             return b.DLL_Client_GetShareComments("a@b.c", "id", reply, &length, 1, 2, 3, 4);
         }},
        {"DLL_Client_GetShareFollower", -1, 0,
         [](const ContBinding& b) { return b.DLL_Client_GetShareFollower("a@b.c", "id", reply, &length); }},
        {"DLL_Client_SetShareDiscussion", -1, 0,
         [](const ContBinding& b) { return b.DLL_Client_SetShareDiscussion("a@b.c", "id", 1, reply, &length); }},
        {"DLL_Client_CreateStoreSyncFolder", -1, 0,
         [](const ContBinding& b) {
             return b.DLL_Client_CreateStoreSyncFolder("a@b.c", "m", "s", "/p", "n", "f", 0, reply, &length);
         }},
        {"DLL_Client_SelectStoreHouse", -1, 0,
         [](const ContBinding& b) { return b.DLL_Client_SelectStoreHouse("a@b.c", reply, &length, 1); }},
        {"DLL_Client_AddStoreHouseSyncFolderFollower", -1, 0,
         [](const ContBinding& b) {
             return b.DLL_Client_AddStoreHouseSyncFolderFollower("a@b.c", "id", "/p", "x,+1", 0, reply, &length);
         }},
        {"DLL_Set_All_CallBack", -1, 0,
         [](const ContBinding& b) {
             return b.DLL_Set_All_CallBack(transfer_finished, file_received, transfer_progress, transfer_error);
         }},
        {"DLL_SetAppPath", -1, 0, [](const ContBinding& b) { return b.DLL_SetAppPath("/data/"); }},
    };
}

// The four guarded operations with the arguments that must be refused before any look-up.
std::vector<Row> guarded_table()
{
    static char reply[65535];
    static int length;
    // Six rows for four operations, as the group id is tried at 0, just below it and at the lowest
    // 32-bit value. The tests compare with -2 directly and do not read the third column.
    return {
        {"DLL_getuserAllMac", -2, 0, [](const ContBinding& b) { return b.DLL_getuserAllMac("", reply); }},
        {"DLL_getFriendList", -2, 0,
         [](const ContBinding& b) { return b.DLL_getFriendList("", 1, reply, &length); }},
        {"DLL_UserGroupID", -2, 0, [](const ContBinding& b) { return b.DLL_UserGroupID("", reply, &length); }},
        {"DLL_GroupMembers", -2, 0, [](const ContBinding& b) { return b.DLL_GroupMembers(0, reply, &length); }},
        {"DLL_GroupMembers", -2, 0, [](const ContBinding& b) { return b.DLL_GroupMembers(-5, reply, &length); }},
        {"DLL_GroupMembers", -2, 0,
         [](const ContBinding& b) { return b.DLL_GroupMembers(INT32_MIN, reply, &length); }},
    };
}

} // namespace

TEST(ContBinding, TheTableCoversEveryBoundExport)
{
    // Counts rows, so dropping one by accident is noticed, as the loops below would simply run
    // shorter.
    EXPECT_EQ(binding_table().size(), 39u);
}

TEST(ContBinding, WithoutTheLibraryEveryCallGivesItsFailureValue)
{
    const StubLibrary& none = StubLibrary::get("none");
    // Makes sure the variant really has no library; otherwise the loops would test something else.
    ASSERT_FALSE(none.module().loaded());
    const ContBinding binding(none.module());
    for (const Row& row : binding_table())
        EXPECT_EQ(row.call(binding), row.failure) << row.name;
    // The argument check comes before the look-up: these answer -2 even with no library, where
    // good arguments give -1.
    for (const Row& row : guarded_table())
        EXPECT_EQ(row.call(binding), -2) << row.name;
}

TEST(ContBinding, EveryCallReachesItsExportAndReturnsItsResult)
{
    const StubLibrary& full = StubLibrary::get("full");
    ASSERT_TRUE(full.module().loaded()) << full.module().error();
    const ContBinding binding(full.module());
    for (const Row& row : binding_table()) {
        // Clears the log so that it holds this row's call alone.
        full.reset();
        EXPECT_EQ(row.call(binding), row.stub_default) << row.name;
        const std::vector<std::string> calls = full.calls();
        ASSERT_EQ(calls.size(), 1u) << row.name;
        // A log line is the export's name, a bar and the arguments, so the text before the first
        // bar is the name. Without a bar, find gives npos and the whole line is taken.
        EXPECT_EQ(calls[0].substr(0, calls[0].find('|')), row.name);
    }
}

TEST(ContBinding, ALibraryLackingOneExportFailsThatCallOnly)
{
    const std::vector<std::pair<std::string, std::string>> variants = {
        {"without_send", "DLL_Cont_send"},
        {"without_userinfo", "DLL_getinfor_user"},
        {"without_groupmembers", "DLL_GroupMembers"},
        {"without_flush", "DLL_Cont_flush"},
    };
    for (const auto& [variant, missing] : variants) {
        const StubLibrary& stub = StubLibrary::get(variant);
        ASSERT_TRUE(stub.module().loaded()) << stub.module().error();
        const ContBinding binding(stub.module());
        for (const Row& row : binding_table()) {
            stub.reset();
            const long long result = row.call(binding);
            // Compares text, not addresses, because missing is a std::string.
            if (missing == row.name) {
                EXPECT_EQ(result, row.failure) << variant << " " << row.name;
                // The empty log shows that the failure value came from the binding and that no
                // other export was called in its place.
                EXPECT_TRUE(stub.calls().empty()) << variant << " " << row.name;
            } else {
                EXPECT_EQ(result, row.stub_default) << variant << " " << row.name;
                EXPECT_EQ(stub.calls().size(), 1u) << variant << " " << row.name;
            }
        }
    }
}

TEST(ContBinding, GuardsAnswerMinusTwoWithoutCallingTheLibrary)
{
    const StubLibrary& full = StubLibrary::get("full");
    const ContBinding binding(full.module());
    full.reset();
    for (const Row& row : guarded_table())
        EXPECT_EQ(row.call(binding), -2) << row.name;
    // Checked after all six rows, so a single call getting through would show.
    EXPECT_TRUE(full.calls().empty());

    // A group id of 1 is a group; a null e-mail is as empty as "".
    char reply[65535] = {};
    int length = 0;
    // Scripts a result of 1, which differs from the default 0, so the answer below must come from
    // the export.
    full.script("DLL_GroupMembers", 1, "-1#");
    EXPECT_EQ(binding.DLL_GroupMembers(1, reply, &length), 1);
    // The log names only the id; the reply buffer and the length pointer do not appear in it.
    EXPECT_EQ(full.calls_of("DLL_GroupMembers"), std::vector<std::string>{"DLL_GroupMembers|1"});
    EXPECT_EQ(binding.DLL_getFriendList(nullptr, 1, reply, &length), -2);
}

TEST(ContBinding, LogoutAnswersZeroWhenTheExportExists)
{
    // The export gives no result; the binding's 0 tells only that it was found.
    const StubLibrary& full = StubLibrary::get("full");
    const ContBinding binding(full.module());
    full.reset();
    EXPECT_EQ(binding.DLL_userClientLogout("@C++3381|K1a", "x", 3), 0);
    // Texts are logged in quotes and numbers bare, so the bar inside the first argument can be
    // told from the separators. With the export missing, the same call answers -1.
    EXPECT_EQ(full.calls(), std::vector<std::string>{"DLL_userClientLogout|'@C++3381|K1a'|'x'|3"});
}

TEST(ContBinding, WithoutTheLibraryNoBufferIsTouched)
{
    const ContBinding binding(StubLibrary::get("none").module());
    char reply[65535];
    // The fill byte and the 77 below are marks: a binding that cleared its outputs on failure
    // would change them.
    std::memset(reply, 0x5A, sizeof reply);
    int received = 77;
    int connection = 0;
    EXPECT_FALSE(binding.DLL_Cont_send(&connection, reply, 1025));
    EXPECT_FALSE(binding.DLL_Cont_recv(&connection, reply, 1025, &received));
    EXPECT_EQ(binding.DLL_getinfor_user("a@b.c", reply), -1);
    EXPECT_EQ(received, 77);
    // Goes through the whole buffer, not just the 1025 bytes named in the calls, and stops at the
    // first changed byte instead of reporting thousands.
    for (char c : reply)
        ASSERT_EQ(c, 0x5A);
}

TEST(ContBinding, ArgumentsReachTheExportUnchangedAndInOrder)
{
    const StubLibrary& full = StubLibrary::get("full");
    const ContBinding binding(full.module());
    full.reset();
    // A made-up handle that is only passed along; it appears in the log as h42.
    VL_ContHandle connection = reinterpret_cast<VL_ContHandle>(std::intptr_t{42});
    // Replaces the default handle with null, so the null below is the library's answer passed
    // through; a missing export would give -1.
    full.script("DLL_FileSendorRecv", 0);
    EXPECT_EQ(binding.DLL_FileSendorRecv("ip", "me", "p1|p2", "peer", "/here", "/there", "t5", "t6", true, false,
                                         201, "0123abcd", connection, 9),
              nullptr)
        << "a job the library could not start is null";
    // The results of these three calls are left aside; the log checks them.
    binding.DLL_sendAddfriend("from@x", "to@y", "note", 4);
    binding.DLL_Cont_listening(accept_connection, 9765);
    // One callback is null on purpose: the log shows "cb" or "null" for each position, so a
    // callback dropped or moved would be seen.
    binding.DLL_Set_All_CallBack(transfer_finished, nullptr, transfer_progress, transfer_error);
    EXPECT_EQ(full.calls(),
              (std::vector<std::string>{
                  "DLL_FileSendorRecv|'ip'|'me'|'p1|p2'|'peer'|'/here'|'/there'|'t5'|'t6'|b1|b0|201|"
                  "'0123abcd'|h42|9",
                  "DLL_sendAddfriend|'from@x'|'to@y'|'note'|4",
                  "DLL_Cont_listening|cb|9765",
                  "DLL_Set_All_CallBack|cb|null|cb|cb",
              }));
}
