// The login codes, the machine-identity choice and the relays' retry and result rules, with a svcbridge of the
// test's own put in place of the module (a function missing from it is a function svcbridge lacks).

#include "Bridge.h"
#include "LibraryState.h"
#include "MachineIdentity.h"
#include "VL_cont.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace vlcont;

namespace {

// What the fake svcbridge answers and what it saw.
struct Fake {
    // The defaults describe a login that succeeds with no machine listed, so a test sets only the
    // fields it is about.
    int step1_result = 0;
    std::string login_reply = "1#";
    std::string machines = "1#";
    int step2_result = 0;
    std::string step2_id;
    int step2_calls = 0;
    std::string friend_reply = "1#";
    int friend_calls = 0;
    std::string group_reply = "1#";
    int group_calls = 0;
    std::string user_login_reply;
    int user_login_result = 0;
    std::string is_have_reply;
    std::string picture_reply;
    std::string add_friend_args;
    int logout_calls = 0;
    // Only the presence of a name counts, not its value: an entry set to false would hide the
    // function just the same.
    std::map<std::string, bool> missing;
};
// The fake functions are handed over as plain function pointers and cannot carry a fixture with
// them, so they find the running test's Fake here. It is null between tests, and they must not be
// called then.
Fake* fake = nullptr;

// Copies the closing zero as well but leaves it out of the length, so "1#" takes three bytes and
// reports 2. The caller's buffer must have room for both.
void put(char* out, int* len, const std::string& text)
{
    std::memcpy(out, text.c_str(), text.size() + 1);
    if (len)
        *len = static_cast<int>(text.size());
}

// Writes both texts whatever the result is, so a test can pair a failing result with any reply.
int step1(const char*, const char*, const char*, char* reply, int* len, char* machines, int* mlen)
{
    put(reply, len, fake->login_reply);
    put(machines, mlen, fake->machines);
    return fake->step1_result;
}

int step2(char*, const char* id, char* info, int* il, char* fr, int* fl, char* msg, int* ml, char* pend, int* pl)
{
    ++fake->step2_calls;
    fake->step2_id = id;
    put(info, il, "1#info");
    put(fr, fl, "1#friends");
    put(msg, ml, "1#messages");
    put(pend, pl, "1#pending");
    return fake->step2_result;
}

int user_login(const char*, const char*, const char*, char* reply, int* len)
{
    put(reply, len, fake->user_login_reply);
    return fake->user_login_result;
}

// Leaves the buffer alone when the reply is empty, unlike the other fakes, which would write an
// empty string. The constant 5 shows up in no expected code, so a relay passing on this result
// would fail its test.
int friend_list(const char*, int, char* reply, int* len)
{
    ++fake->friend_calls;
    if (!fake->friend_reply.empty())
        put(reply, len, fake->friend_reply);
    return 5;
}

int group_id(const char*, char* reply, int* len)
{
    ++fake->group_calls;
    put(reply, len, fake->group_reply);
    return 0;
}

int is_have(const char*, char* reply, int* len)
{
    put(reply, len, fake->is_have_reply);
    return 0;
}

int upload_picture(const char*, const char*, int, char* reply, int* len)
{
    put(reply, len, fake->picture_reply);
    return 0;
}

// Records the order in which the arguments arrive: the operation comes third and the note last,
// while the export takes the note before the operation. The 7 must not reach the export's caller,
// who gets 0.
int add_friend(const char* from, const char* to, int operation, char*, int*, const char* note)
{
    fake->add_friend_args = std::string(from) + "|" + to + "|" + std::to_string(operation) + "|" + note;
    return 7;
}

int logout(const char*, const char*, const char*, const char*, int)
{
    ++fake->logout_calls;
    return 0;
}

// The pointers lose their types here, so the compiler cannot check them: each fake's signature has
// to match the one its caller casts back to. Names marked missing and names not in the table both
// give null.
void* lookup(const char* name)
{
    static const std::map<std::string, void*> functions = {
        {"Client_UserLogin_Integrate_step1", reinterpret_cast<void*>(&step1)},
        {"Client_UserLogin_Integrate_step2", reinterpret_cast<void*>(&step2)},
        {"Client_UserLogin", reinterpret_cast<void*>(&user_login)},
        {"SelectUserFriendList", reinterpret_cast<void*>(&friend_list)},
        {"SelectUserGroupID", reinterpret_cast<void*>(&group_id)},
        {"Client_IsHaveEmail", reinterpret_cast<void*>(&is_have)},
        {"Client_UploadPictures", reinterpret_cast<void*>(&upload_picture)},
        {"user_add_group_friend", reinterpret_cast<void*>(&add_friend)},
        {"DBuserlogout", reinterpret_cast<void*>(&logout)},
    };
    if (fake->missing.count(name))
        return nullptr;
    auto it = functions.find(name);
    return it == functions.end() ? nullptr : it->second;
}

struct Buffers {
    std::unique_ptr<char[]> id{new char[1025]()}, info{new char[65535]()}, friends{new char[65535]()},
        messages{new char[65535]()}, pending{new char[65535]()}, machines{new char[65535]()};
};

// googletest builds a new fixture for each test, so the fake's counters and replies start fresh.
// The lookup and the own identity live outside the fixture and have to be set and cleared by hand.
class LoginTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = &f;
        Bridge::set_lookup(&lookup);
        // An earlier login in this process may have left its identity behind.
        set_own_id("");
    }
    void TearDown() override
    {
        // The lookup goes first because it reads through the fake pointer, which is cleared next.
        Bridge::set_lookup(nullptr);
        fake = nullptr;
    }
    // With the defaults the base text is "PC-abcd", the same one the choice table uses.
    int log_in(Buffers& b, const char* email = "a.b@c.d", const char* local = "PC-")
    {
        return DLL_LOG_in(email, "pw", "127.0.0.1", local, b.id.get(), b.info.get(), b.friends.get(),
                          b.messages.get(), b.pending.get(), b.machines.get());
    }
    Fake f;
};

} // namespace

TEST(MachineIdentity, BaseTextDropsAtSignsAndFullStops)
{
    EXPECT_EQ(base_text("PC-", "j.r.r@mail.example.com"), "PC-jrrmailexamplecom");
    EXPECT_EQ(base_text("", ".a@@b."), "ab");
}

// A list is "1#" followed by entries that each end in "#", with the identity before the comma. In
// these rows an entry with a question mark is of the other kind and only takes up its final
// letter, while a foreign entry without one blocks the login.
TEST(MachineIdentity, ChoiceTable)
{
    const std::string B = "PC-abcd";
    // In "1#X?B,1#X?A,1#" A is taken by the second entry, so B is tried next; the first entry
    // holds it, and a scan that did not go back would miss that. The result is C. In the last row
    // the list has an entry, though an empty one, so the suffix is A and not 0.
    struct Case {
        const char* name;
        std::string list;
        std::string identity;
        int others;
    } cases[] = {
        {"no entries", "1#", B + "0", 0},
        {"no separator at all", "1", B + "0", 0},
        {"own entry listed", "1#" + B + "A,x#", B + "A", 0},
        {"own entry among others of the other kind", "1#P?C-zzB,1#" + B + "C,2#", B + "C", 0},
        {"another machine of the same kind", "1#PC-otherA,x#", "", 1},
        {"another machine of the other kind takes the letter", "1#PC?otherA,x#", B + "B", 0},
        {"letters scan again from the first entry", "1#X?B,1#X?A,1#", B + "C", 0},
        {"entry without final separator is not read", "1#X?A,1#X?B", B + "B", 0},
        {"empty entries are skipped", "1###X?A#", B + "B", 0},
        {"entries but all empty take A", "1##", B + "A", 0},
    };
    for (const Case& c : cases) {
        const MachineChoice choice = choose_machine_id(B, c.list);
        EXPECT_EQ(choice.others, c.others) << c.name;
        // With another machine present there is no identity to use, so its text is not compared.
        if (c.others == 0) {
            EXPECT_EQ(choice.identity, c.identity) << c.name;
        }
    }
}

TEST_F(LoginTable, ChosenIdentityReachesCallerStepTwoAndOwnId)
{
    Buffers b;
    ASSERT_EQ(log_in(b), 0);
    EXPECT_STREQ(b.id.get(), "PC-abcd0");
    EXPECT_EQ(f.step2_id, "PC-abcd0");
    EXPECT_EQ(get_own_id(), "PC-abcd0");
    EXPECT_STREQ(b.friends.get(), "1#friends");
    EXPECT_STREQ(b.machines.get(), "1#");
}

TEST_F(LoginTable, AnotherMachineLeavesBufferAndOwnIdUntouched)
{
    // This entry begins with the whole base text "PC-abcd" but goes on with "zzA" instead of a
    // single letter, so it belongs to another machine. Matching the front alone is not enough.
    f.machines = "1#PC-abcdzzA,1.2.3.4#";
    set_own_id("before");
    Buffers b;
    std::strcpy(b.id.get(), "untouched");
    EXPECT_EQ(log_in(b), 11);
    EXPECT_STREQ(b.id.get(), "untouched");
    EXPECT_EQ(get_own_id(), "before");
    // The refusal has to come before step 2, or the server would be asked to sign in a machine
    // that was turned away.
    EXPECT_EQ(f.step2_calls, 0);
}

TEST_F(LoginTable, StepResultsMapToCodes)
{
    // Step 1 results 1, -1 and 3 settle the code alone; with 2 the reply text decides. "-10#" must
    // give 12 and not the 1 of "-1#", so the whole number counts, not its first characters. Once
    // step 1 gives 0, step 2 results 1, 2 and 6 turn into -4, 6 and 10, while 7 and -9 still count
    // as a successful login.
    struct Case {
        int step1;
        std::string reply;
        int step2;
        int code;
    } cases[] = {
        {1, "", 0, -2},        {-1, "", 0, -1},       {3, "1#", 0, 5},        {2, "-1#", 0, 1},
        {2, "-2#", 0, 2},      {2, "-4#", 0, 4},      {2, "-3#", 0, 0},       {2, "-5#", 0, 12},
        {2, "-10#", 0, 12},    {2, "garbage", 0, 12}, {2, "", 0, 12},         {0, "1#", 1, -4},
        {0, "1#", 2, 6},       {0, "1#", 6, 10},      {0, "1#", 7, 0},        {0, "1#", -9, 0},
    };
    for (const Case& c : cases) {
        f.step1_result = c.step1;
        f.login_reply = c.reply;
        f.step2_result = c.step2;
        Buffers b;
        EXPECT_EQ(log_in(b), c.code) << c.step1 << " " << c.reply << " " << c.step2;
    }
}

TEST_F(LoginTable, MissingStepsHaveTheirCodes)
{
    Buffers b;
    f.missing["Client_UserLogin_Integrate_step2"] = true;
    EXPECT_EQ(log_in(b), -3);
    EXPECT_EQ(get_own_id(), "PC-abcd0"); // chosen before step 2 was looked up
    // Both steps are missing now, and step 1 is needed first, so its code wins.
    f.missing["Client_UserLogin_Integrate_step1"] = true;
    EXPECT_EQ(log_in(b), -1);
}

TEST_F(LoginTable, SingleStepLoginCodes)
{
    // The function returns 9 in every row, so the codes other than 9 must come from the reply: a
    // text without a number gives -3 and an empty one -2.
    struct Case {
        std::string reply;
        int result;
        int code;
    } cases[] = {{"1#", 9, 0}, {"-2#", 9, 2}, {"-4#", 9, 4}, {"-7#", 9, 9}, {"abc", 9, -3}, {"", 9, -2}};
    for (const Case& c : cases) {
        f.user_login_reply = c.reply;
        f.user_login_result = c.result;
        EXPECT_EQ(DLL_login_user("a", "b", "c"), c.code) << c.reply;
    }
    f.missing["Client_UserLogin"] = true;
    EXPECT_EQ(DLL_login_user("a", "b", "c"), -1);
}

TEST_F(LoginTable, LogoutEmptiesOwnIdWithOrWithoutSvcbridgeCall)
{
    set_own_id("PC-x0");
    DLL_userClientLogout("PC-x0", "", 1);
    EXPECT_EQ(get_own_id(), "");
    EXPECT_EQ(f.logout_calls, 1);
    set_own_id("PC-x0");
    // The own identity must be emptied even when the server cannot be told; the call count stays
    // at 1 to show that the fake was not reached.
    f.missing["DBuserlogout"] = true;
    DLL_userClientLogout("PC-x0", "", 1);
    EXPECT_EQ(get_own_id(), "");
    EXPECT_EQ(f.logout_calls, 1);
}

TEST_F(LoginTable, RetryingRelaysCountTheirCalls)
{
    char reply[65535] = {};
    int len = 0;
    // The refusal never changes, so the relay uses up all its tries: five here, three for the
    // group below.
    f.friend_reply = "-1#";
    EXPECT_EQ(DLL_getFriendList("a", 2, reply, &len), 1);
    EXPECT_EQ(f.friend_calls, 5);
    f.group_reply = "-1#";
    EXPECT_EQ(DLL_UserGroupID("a", reply, &len), 1);
    EXPECT_EQ(f.group_calls, 3);

    // A call that writes nothing into a zero-filled buffer counts as accepted.
    std::memset(reply, 0, sizeof reply);
    f.friend_calls = 0;
    // An empty reply makes the fake skip its write, so the relay sees only the zeros set above.
    f.friend_reply.clear();
    EXPECT_EQ(DLL_getFriendList("a", 2, reply, &len), 0);
    EXPECT_EQ(f.friend_calls, 1);

    f.missing["SelectUserFriendList"] = true;
    // The marker shows that a missing function leaves the caller's buffer as it was.
    std::strcpy(reply, "keep");
    EXPECT_EQ(DLL_getFriendList("a", 2, reply, &len), -1);
    EXPECT_STREQ(reply, "keep");
}

TEST_F(LoginTable, RelayResultRules)
{
    // Only a 0 after "1#" gives 0. An empty or cut-off answer gives 1, the same as an explicit
    // "1#1".
    const struct {
        std::string reply;
        int code;
    } cases[] = {{"1#0", 0}, {"1#1", 1}, {"", 1}, {"1#", 1}};
    for (const auto& c : cases) {
        f.is_have_reply = c.reply;
        EXPECT_EQ(DLL_isHaveThisEML("a"), c.code) << c.reply;
    }
    // The picture upload's own result is always 0: only the server's answer tells a stored picture.
    f.picture_reply = "1#a@example.com.png";
    EXPECT_EQ(DLL_upimagedata("a@example.com", "PNG", 3), 0);
    f.picture_reply = "";
    EXPECT_EQ(DLL_upimagedata("a@example.com", "PNG", 3), 1);
    // The fake returned 7, yet the export reports 0: the result of the call is not passed on.
    EXPECT_EQ(DLL_sendAddfriend("from", "to", "note", 3), 0);
    EXPECT_EQ(f.add_friend_args, "from|to|3|note");
    // Not in the fake: every relay of a missing function gives -1.
    char reply[65535] = {};
    int len = 0;
    EXPECT_EQ(DLL_GroupMembers(1, reply, &len), -1);
    EXPECT_EQ(DLL_Client_GetShares("a", reply, &len, 0), -1);
    EXPECT_EQ(DLL_getGetUserMsg("a", reply), -1);
    EXPECT_EQ(DLL_Test(), -1);
}

TEST(SettingExports, CallbacksAndPathAreReplaced)
{
    // The lambda captures nothing, so + turns it into a plain function pointer that stays valid
    // after the test, while the library still holds it.
    auto error = [](const char*, int) {};
    EXPECT_EQ(DLL_Set_All_CallBack(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(DLL_Set_All_CallBack(nullptr, nullptr, nullptr, +error), 0);
    EXPECT_EQ(report_callbacks().error, +error);
    EXPECT_EQ(DLL_SetAppPath("/a/"), 0);
    // The second path must replace the first, not be added to it.
    EXPECT_EQ(DLL_SetAppPath("/b/"), 0);
    EXPECT_EQ(app_path(), "/b/");
}
