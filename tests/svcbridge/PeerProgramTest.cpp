// The call server in another process: a session of calls against the demo seed, then, with the server gone,
// every export's connect-failure result.

#include "PeerProcess.h"
#include "UdtIo.h"
#include "svcbridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// One server process for this test process; the configuration is read once, so the address stays.
testpeers::PeerProcess& server()
{
    // Both statics live until the test process ends, so all callers share one server. The flag
    // limits the environment and the 3000 ms limit to the first call. A test has to call server()
    // before its first svcbridge call, or the bridge could read its configuration without the
    // address.
    static testpeers::PeerProcess process(VL_PROGRAM_DIR "/testpeers", VL_TEST_SOURCE_DIR "/../peers/demo-seed.json");
    static bool configured = false;
    if (!configured) {
        setenv("VARBOLINTE_SERVER", process.address().c_str(), 1);
        dknet::set_io_timeout_ms(3000);
        configured = true;
    }
    return process;
}

std::unique_ptr<char[]> buffer()
{
    return std::unique_ptr<char[]>(new char[65535]());
}

} // namespace

// Walks one account through a session whose later steps depend on earlier ones: step 1 checks the
// password, step 2 registers the machine that Client_SelectUserMac then lists, and the upload
// creates the share whose follower is added and read back. A result of 0 says the exchange went
// through; the server's own verdict is in the text, here the leading "1#".
TEST(PeerProgram, ServesASessionOfTheDemoAccounts)
{
    ASSERT_TRUE(server().running());
    auto login = buffer(), machines = buffer();
    int login_len = 0, machines_len = 0;
    // alice's password is "alice123"; the client sends its MD5 hex.
    ASSERT_EQ(Client_UserLogin_Integrate_step1("alice@example.com", "7abdccbea8473767e91378e37850d296", "127.0.0.1",
                                               login.get(), &login_len, machines.get(), &machines_len),
              0);
    EXPECT_STREQ(login.get(), "1#");
    EXPECT_STREQ(machines.get(), "1#");

    // A writable array, since step 2 writes the address back through it: the mixed-case spelling
    // goes in and the account's lower-case one comes out.
    char email[1025] = "Alice@Example.com";
    auto info = buffer(), friends = buffer(), messages = buffer(), pending = buffer();
    int il = 0, fl = 0, ml = 0, pl = 0;
    ASSERT_EQ(Client_UserLogin_Integrate_step2(email, "@C++3381|00000A11CE00000AA", info.get(), &il, friends.get(),
                                               &fl, messages.get(), &ml, pending.get(), &pl),
              0);
    EXPECT_STREQ(email, "alice@example.com");
    EXPECT_STREQ(info.get(), "1#Alice,13800000001,Design,default.png,0,0,1001");
    const std::string friend_list = friends.get();
    EXPECT_EQ(friend_list.rfind("1#", 0), 0u);
    // Bob's machine is registered in the seed, but no client of it is signed in: he is listed offline.
    EXPECT_NE(friend_list.find("bob@example.com,,Bob,"), std::string::npos);
    EXPECT_NE(friend_list.find("carol@example.com,"), std::string::npos);
    EXPECT_STREQ(pending.get(), "1#x,dave@example.com#y#");

    // The machine registered in step 2 is listed now.
    auto mine = buffer();
    int mine_len = 0;
    EXPECT_EQ(Client_SelectUserMac("alice@example.com", mine.get(), &mine_len, 0), 0);
    EXPECT_NE(std::string(mine.get()).find("@C++3381|00000A11CE00000AA,"), std::string::npos);

    // Shares offered to alice, then a share of her own with a follower.
    auto shares = buffer();
    int sl = 0;
    EXPECT_EQ(Client_GetShares("alice@example.com", shares.get(), &sl, 0), 0);
    EXPECT_NE(std::string(shares.get()).find("5f1c0a9e8d7b4c3a2b1e0f9d8c7b6a59,/home/bob/Pictures,12.5MB,"),
              std::string::npos);
    auto reply = buffer();
    int rl = 0;
    EXPECT_EQ(Client_UploadShare("alice@example.com", "00000A11CE00000A", "1234", "/home/alice/Music", "3MB", "", 1,
                                 reply.get(), &rl),
              0);
    EXPECT_STREQ(reply.get(), "1#");
    EXPECT_EQ(Client_AddShareFollower("alice@example.com", "1234", "bob@example.com,+1", reply.get(), &rl), 0);
    EXPECT_EQ(Client_GetShareFollower("alice@example.com", "1234", reply.get(), &rl), 0);
    EXPECT_STREQ(reply.get(), "1#bob@example.com,1,0#");
}

TEST(NothingListening, EveryExportReturnsItsConnectFailureResult)
{
    ASSERT_TRUE(server().running());
    std::unique_ptr<char[]> login(new char[65535]());
    int login_len = 0;
    // This login has to run while the server is still up, because svcbridge learns the server's
    // address from it. The 0 says only that an answer came, not that a@x was let in.
    ASSERT_EQ(Client_UserLogin("a@x", "p", "ip", login.get(), &login_len), 0);
    // stop() acts on the one static process and server() does not start it again, so a test that
    // needs the demo server has to run before this one.
    server().stop(); // the server address stays; nothing answers there now

    struct Case {
        const char* name;
        std::function<int(char*, int*)> call;
        int result;
        bool touches_len = false;
    };
    char email[1025] = "a@x";
    // The failure value belongs to the export: Client_getuserinfo returns 1 here, while
    // Client_GetUserMsg returns 0 although no server answered, so its caller has to look at the
    // reply as well. A row with touches_len set leaves the length unchecked.
    const std::vector<Case> cases = {
        {"getuserinfo", [](char* b, int* l) { return Client_getuserinfo("a@x", b, l); }, 1},
        {"updateuserinfo", [](char* b, int* l) { return Client_updateuserinfo("a@x", "n", "m", "d", b, l); }, 1},
        {"SelectUserMac", [](char* b, int* l) { return Client_SelectUserMac("a@x", b, l, 0); }, 0},
        {"GetUserMsg", [](char* b, int* l) { return Client_GetUserMsg("a@x", b, l); }, 0},
        {"IsHaveEmail", [](char* b, int* l) { return Client_IsHaveEmail("a@x", b, l); }, 0},
        {"Undetermined", [](char* b, int* l) { return Client_GetUserUndeterminedFriends("a@x", b, l); }, 1},
        {"createlist", [&](char* b, int* l) { return userlogin_createlist(email, "m", b, l); }, 0},
        {"FriendList", [](char* b, int* l) { return SelectUserFriendList("a@x", 1, b, l); }, 1},
        {"batch friends", [](char* b, int* l) { return user_add_batch_friends("a@x", "b@x", "", b, l); }, 0, true},
        {"GroupID", [](char* b, int* l) { return SelectUserGroupID("a@x", b, l); }, 0},
        {"GroupMembers", [](char* b, int* l) { return SelectGroupMembers(3, b, l); }, 0},
        {"MembersFromEmail", [](char* b, int* l) { return Client_SelectGroupMembersFromEmail("a@x", b, l); }, 0},
        {"creategroup", [](char* b, int* l) { return creategroup("a@x", "g", 0, b, l); }, 0},
        {"friend op 2", [](char* b, int* l) { return user_add_group_friend("a@x", "b@x", 2, b, l, ""); }, 0},
        {"agree", [](char* b, int* l) { return agree_join_group("a@x", 3, b, l); }, 0},
        {"refuse", [](char* b, int* l) { return refuse_join_group("a@x", 3, b, l); }, 0},
        {"DeleteGroup", [](char* b, int* l) { return Client_DeleteGroup("a@x", 3, b, l); }, 0},
        {"UpdateGroupInfo", [](char* b, int* l) { return Client_UpdateGroupInfo("a@x", 1, "t", b, l); }, 0},
        {"UploadShare", [](char* b, int* l) { return Client_UploadShare("a@x", "", "s", "p", "1", "", 1, b, l); }, 1},
        {"DeleteShare", [](char* b, int* l) { return Client_DeleteShare("a@x", "s", b, l); }, 1},
        {"AddShareFollower", [](char* b, int* l) { return Client_AddShareFollower("a@x", "s", "b,1", b, l); }, 0,
         true},
        {"GetShares", [](char* b, int* l) { return Client_GetShares("a@x", b, l, 0); }, 1},
        {"GetShareComments", [](char* b, int* l) { return Client_GetShareComments("a@x", "s", b, l, 0, 0, 0, 0); },
         1},
        {"GetShareFollower", [](char* b, int* l) { return Client_GetShareFollower("a@x", "s", b, l); }, 1},
        {"SetShareDiscussion", [](char* b, int* l) { return Client_SetShareDiscussion("a@x", "s", 1, b, l); }, 1},
        {"CreateStoreHouse",
         [](char* b, int* l) { return Client_CreateStoreHouse("a@x", "", "s", "p", "1", "", 1, b, l); }, 1},
        {"UpdateStoreHouse", [](char* b, int* l) { return Client_UpdateStoreHouse("a@x", "s", "p", "1", "", b, l); },
         1},
        {"AddStoreHouseFollower", [](char* b, int* l) { return Client_AddStoreHouseFollower("a@x", "s", "b,1", b, l); },
         0, true},
        {"SelectStoreHouse", [](char* b, int* l) { return Client_SelectStoreHouse("a@x", b, l, 0); }, 1},
        {"StoreHouseFollower", [](char* b, int* l) { return Client_SelectStoreHouseFollower("a@x", "s", b, l); }, 1},
        {"CreateStoreSyncFolder",
         [](char* b, int* l) { return Client_CreateStoreSyncFolder("a@x", "", "i", "p", "p", "i", 0, b, l); }, 1},
        {"SyncFolderFollower 88",
         [](char* b, int* l) { return Client_AddStoreHouseSyncFolderFollower("a@x", "i", "p", "b,1", 0, b, l); }, 1,
         true},
        {"SyncFolderFollower 97",
         [](char* b, int* l) { return Client_AddStoreHouseSyncFolderFollower("a@x", "i", "p", "b,1", 1, b, l); }, 1,
         true},
        {"SelectSyncFolder", [](char* b, int* l) { return Client_SelectStoreHouseSyncFolder("a@x", b, l, 0); }, 1},
        {"SyncFolderFollowers",
         [](char* b, int* l) { return Client_SelectStoreHouseSyncFolderFollower("a@x", "i", "p", b, l); }, 1},
        {"UploadPictures", [](char* b, int* l) { return Client_UploadPictures("a@x", "x", 1, b, l); }, 0, true},
        {"GetUserPictures", [](char* b, int* l) { return Client_GetUserPictures("a@x", b, l); }, 1, true},
        {"UserLogin", [](char* b, int* l) { return Client_UserLogin("a@x", "p", "ip", b, l); }, 1},
        {"UploadOfflineFile",
         [](char*, int*) {
             int socket = -1;
             return Client_UploadOfflineFile("a@x", "b@x", "f", 1, 0, 0, &socket);
         },
         1},
        {"step1",
         [](char* b, int* l) {
             char machines[8] = "";
             int machines_len = -9;
             return Client_UserLogin_Integrate_step1("a@x", "p", "ip", b, l, machines, &machines_len);
         },
         1},
        {"older login",
         [](char* b, int* l) {
             // All five reply arguments are the same buffer, so text written to the start of any
             // of them shows in the one byte checked afterwards. Only the first length is held to
             // -9; the others share n, which is not checked.
             char mail[16] = "a@x";
             int n = -9;
             return Client_UserLogin_Integrate(mail, "p", "ip", "m", b, l, b, &n, b, &n, b, &n, b, &n, nullptr,
                                               nullptr);
         },
         1},
        {"peer e-mail message",
         [](char*, int*) {
             // The result comes through the out parameter, so the row returns that instead of the
             // call's own value. Starting at 7 makes the expected -1 appear only if the call
             // really wrote it.
             int outcome = 7;
             Client_SendPeerEmailMsg("a@x", "hi", &outcome);
             return outcome;
         },
         -1},
    };

    // -100 is no row's expected result, so a missing result shows, and -9 marks a length the call
    // left alone. The vectors get their full size now because each thread writes its own element,
    // and growing them later would move the storage under it.
    std::vector<int> results(cases.size(), -100), lens(cases.size(), -9);
    std::vector<std::unique_ptr<char[]>> replies;
    for (std::size_t i = 0; i < cases.size(); ++i)
        replies.emplace_back(new char[65535]());
    const auto start = std::chrono::steady_clock::now();
    // 42 rows at one 3 s wait each would take 126 s in a row. Started together they end in about
    // the time of the slowest, which the 15 s bound below relies on.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < cases.size(); ++i)
        threads.emplace_back([&, i] { results[i] = cases[i].call(replies[i].get(), &lens[i]); });
    for (std::thread& t : threads)
        t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(results[i], cases[i].result);
        EXPECT_EQ(replies[i][0], '\0');
        if (!cases[i].touches_len) {
            EXPECT_EQ(lens[i], -9);
        }
    }
}

// A test that dies without its clean-up (a sanitizer's report ends it at once) must not leave its server
// running: the runner would wait on the output the server inherited until its time limit.
TEST(PeerProgram, EndsOnceItsParentIsGone)
{
    // Derives a loopback address from the process id so that test processes running side by side
    // rarely meet. With pid 12345, v / 250 is 49 and v % 250 is 95, giving 127.59.96.6. The
    // modulus keeps the second number within 10 to 249 and the third within 1 to 250.
    const int v = static_cast<int>(getpid()) % 60000;
    const std::string address = "127." + std::to_string(10 + v / 250) + "." + std::to_string(1 + v % 250) + ".6";
    // The shell starts the server as its child and leaves at once.
    const std::string command = "sh -c '\"$0\" --address " + address + " --parent $$ >/dev/null 2>&1 & echo $!' "
        VL_PROGRAM_DIR "/testpeers";
    // The inner shell gets the program path as $0, passes its own pid ($$) as the parent and
    // prints the server's pid ($!). The single quotes keep the outer shell from expanding these
    // first. The server's output is redirected, so the pid is the only line in the pipe and the
    // server does not hold the pipe open.
    FILE* shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof line, shell), nullptr);
    pclose(shell);
    const pid_t server_pid = static_cast<pid_t>(std::atol(line));
    // atol gives 0 for text that is no number, and kill() with 0 would signal this test's whole
    // process group, so the pid must be positive before it is used below.
    ASSERT_GT(server_pid, 0);
    // Gone, or a zombie that nobody reaped yet.
    auto ended = [server_pid] {
        std::ifstream stat("/proc/" + std::to_string(server_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state letter follows the program name, which stands in parentheses and may itself
        // contain one, hence the search from the end. "77 (testpeers) Z 1" matches ") Z " and
        // counts as ended; an S in that place does not. A process that vanishes before the read
        // leaves no parenthesis to find.
        const auto close = text.rfind(')');
        return !stat || close == std::string::npos || text.compare(close, 4, ") Z ") == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked once more after the loop, so an exit right at the deadline still counts. The answer is
    // stored before the kill, which keeps a stuck server from outliving the test without turning
    // the failure into a pass.
    const bool gone = ended();
    if (!gone)
        kill(server_pid, SIGKILL);
    EXPECT_TRUE(gone);
}
