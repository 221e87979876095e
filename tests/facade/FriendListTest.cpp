/*
 * Runs the facade's friend list refresh against a scripted stub library and checks the list that
 * ends up in the ManageNetObj. The fixture first stores the own record there, then a test scripts
 * the replies for friends, machines and pending accounts, calls get_friend_list and reads the list
 * back as short text lines. The list version and the stub's call log show whether the list was
 * replaced and how often the library was asked. Scripts and logged calls live in the stub, so a
 * test that refreshes repeatedly resets it in between.
 */
#include "FacadeFixture.h"

#include <list>

namespace {

constexpr const char* kOwnInstance = "@C++3381|SELF01x";

// account|instance|state|kind per entry.
std::vector<std::string> summary(ManageNetObj& net)
{
    // The check works on a copy taken through copy_friend_list, so the lines are built without
    // touching the list that net holds.
    std::list<UserInformation_Model> list;
    net.copy_friend_list(list);
    std::vector<std::string> lines;
    for (const UserInformation_Model& entry : list)
        lines.push_back(entry.account() + "|" + entry.instance_id() + "|" + std::to_string(entry.state()) + "|" +
                        std::to_string(entry.friend_kind()));
    return lines;
}

class FriendList : public FacadeTest {
protected:
    // The base set-up runs first because the own record is stored in the net object that the base
    // class provides. The record must be there before a refresh, as the rebuilt list starts with
    // it.
    void SetUp() override
    {
        FacadeTest::SetUp();
        UserInformation_Model own;
        own.set_account("me@x.cn");
        own.set_instance_id(kOwnInstance);
        own.set_state(1);
        net->set_my_user_info(own);
    }

    // Queues one result and reply for each library call that a refresh makes. Without a pending
    // text that call stays unscripted, and the tests that leave it out expect no pending entries.
    void script(const char* friends, const char* machines, const char* pending = nullptr)
    {
        stub.script("DLL_getFriendList", 0, friends);
        stub.script("DLL_getuserAllMac", 0, machines);
        if (pending != nullptr)
            stub.script("DLL_GetUserUndeterminedFriends", 0, pending);
    }
};

} // namespace

TEST_F(FriendList, RebuiltInOrderOwnOnlineOwnClientsOfflinePending)
{
    // A friend record has ten fields: account, instance, nickname, avatar, department, mobile,
    // address, network key, role code and web uid. An empty instance, as in f2 and f4, marks an
    // offline friend. The machine record with SELF01x names this client, so it yields OWNKEY and
    // no entry of its own.
    script("1#f1,@C++3381|F1x,小明,f1.png,部门,139,10.1.1.1,NK1,3,uid1#f2,,Nick2,,,,,,,#"
           "f3,@C++3381|F3x,N3,,,,10.1.1.3,NK3,,#f4,,N4,,,,,,,#",
           "1#@C++3381|OTHER1x,10.0.0.2,KB#@C++3381|SELF01x,10.0.0.1,OWNKEY#@C++3381|OTHER2x,10.0.0.3,KC#",
           "1#x,p1@x.cn,p2@x.cn#y,u1@x.cn#");
    // Taken before the refresh, so the later check depends on the difference and not on how often
    // set-up has already changed the version.
    const int version = net->list_version();

    ASSERT_TRUE(facade.get_friend_list("me@x.cn", 1, *net));

    EXPECT_EQ(summary(*net), (std::vector<std::string>{
                                 "me@x.cn|" + std::string(kOwnInstance) + "|1|2",
                                 "f3|@C++3381|F3x|1|2",       // online friends, reverse reply order
                                 "f1|@C++3381|F1x|1|2",
                                 "me@x.cn|@C++3381|OTHER2x|1|2", // other own clients, reverse list order
                                 "me@x.cn|@C++3381|OTHER1x|1|2",
                                 "f2||0|2",                   // offline friends, reply order
                                 "f4||0|2",
                                 "p1@x.cn||0|0",              // unconfirmed, then unregistered
                                 "p2@x.cn||0|0",
                                 "u1@x.cn||0|1",
                             }));
    // One refresh raises the version by one, although ten entries were put in the list.
    EXPECT_EQ(net->list_version(), version + 1);

    std::list<UserInformation_Model> list;
    net->copy_friend_list(list);
    const UserInformation_Model& own = list.front();
    EXPECT_EQ(own.network_key(), "OWNKEY");
    EXPECT_EQ(net->my_user_info_copy().network_key(), "OWNKEY") << "the own record itself gets its key";
    // Position 2 is f1, because f3 came later in the reply and therefore stands ahead of it, right
    // after the own record.
    const UserInformation_Model& f1 = *std::next(list.begin(), 2);
    EXPECT_EQ(f1.nickname(), gbk(u8"小明")) << "user-visible texts come back in the 8-bit code page";
    EXPECT_EQ(f1.department(), gbk(u8"部门"));
    EXPECT_EQ(f1.avatar(), "f1.png");
    EXPECT_EQ(f1.mobile(), "139");
    EXPECT_EQ(f1.ip(), "10.1.1.1");
    EXPECT_EQ(f1.network_key(), "NK1");
    EXPECT_EQ(f1.role_code(), "3");
    EXPECT_EQ(f1.web_uid(), "uid1");
    const UserInformation_Model& other = *std::next(list.begin(), 3);
    EXPECT_EQ(other.ip(), "10.0.0.3");
    EXPECT_EQ(other.network_key(), "KC");
    // The last three entries are p1, p2 and u1, so three steps back from the end is p1, an
    // unconfirmed one. Pending entries get a fixed text as nickname, which differs between the two
    // kinds.
    EXPECT_EQ(std::prev(list.end(), 3)->nickname(), gbk(u8"未确认好友"));
    EXPECT_EQ(list.back().nickname(), gbk(u8"未注册好友"));

    // The account goes to every call as it is; the list type is handed on.
    EXPECT_EQ(stub.calls_of("DLL_getFriendList"), std::vector<std::string>{"DLL_getFriendList|'me@x.cn'|1"});
    // The machine request carries the account alone; the list type 1 goes only to the friend
    // request.
    EXPECT_EQ(stub.calls_of("DLL_getuserAllMac"), std::vector<std::string>{"DLL_getuserAllMac|'me@x.cn'"});
}

TEST_F(FriendList, QuestionMarkClientsDropOutOrShowOffline)
{
    struct Case {
        const char* name;
        const char* friends;
        std::vector<std::string> expected_after_own;
    };
    // The machine reply is "1#" in all of these cases, so nothing but the friend's entries can
    // follow the own record. A client with "?" in its instance is never listed as online: it
    // vanishes if the same account has another entry, otherwise it becomes an offline line such as
    // g||0|2 with an empty instance.
    const std::vector<Case> cases = {
        {"one of two clients has ?", "1#g,@C++3381|G1?x,N,,,,,,,#g,@C++3381|G2x,N,,,,,,,#",
         {"g|@C++3381|G2x|1|2"}},
        {"the only client has ?", "1#g,@C++3381|G1?x,N,,,,,,,#", {"g||0|2"}},
        // Walked in list order: the first is dropped while the second still counts, the second then stands alone.
        {"both clients have ?", "1#g,@C++3381|G1?x,N,,,,,,,#g,@C++3381|G2?x,N,,,,,,,#", {"g||0|2"}},
        {"? in another friend does not count", "1#g,@C++3381|G1?x,N,,,,,,,#h,@C++3381|H1x,N,,,,,,,#",
         {"h|@C++3381|H1x|1|2", "g||0|2"}},
    };
    for (const Case& c : cases) {
        // Clears the scripts and the call log of the case before, so this refresh gets its own
        // replies.
        stub.reset();
        script(c.friends, "1#");
        ASSERT_TRUE(facade.get_friend_list("me@x.cn", 1, *net)) << c.name;
        std::vector<std::string> expected{"me@x.cn|" + std::string(kOwnInstance) + "|1|2"};
        expected.insert(expected.end(), c.expected_after_own.begin(), c.expected_after_own.end());
        EXPECT_EQ(summary(*net), expected) << c.name;
    }
}

TEST_F(FriendList, AnEmptyButSuccessfulReplyEmptiesTheList)
{
    script("1#f1,@C++3381|F1x,N,,,,,,,#", "1#@C++3381|SELF01x,10.0.0.1,K#");
    ASSERT_TRUE(facade.get_friend_list("me@x.cn", 1, *net));
    // Own record plus f1. This makes sure there is a friend to lose before the second reply
    // arrives without any.
    ASSERT_EQ(summary(*net).size(), 2u);

    // The last friend was deleted on the server: the list must not keep showing him.
    stub.reset();
    script("1#", "1#@C++3381|SELF01x,10.0.0.1,K#", "1#x#y,acc3@x.cn,#");
    EXPECT_TRUE(facade.get_friend_list("me@x.cn", 1, *net));
    EXPECT_EQ(summary(*net), (std::vector<std::string>{"me@x.cn|" + std::string(kOwnInstance) + "|1|2",
                                                        "acc3@x.cn||0|1"}))
        << "pending entries stay, and an empty account makes none";
}

TEST_F(FriendList, AFailedReplyKeepsTheListAsItWas)
{
    // Fills the list with a good reply first, since a list that was empty from the start could not
    // show that a failure leaves it alone.
    script("1#f1,@C++3381|F1x,N,,,,,,,#", "1#");
    ASSERT_TRUE(facade.get_friend_list("me@x.cn", 1, *net));
    const std::vector<std::string> before = summary(*net);
    const int version = net->list_version();

    struct Case {
        const char* name;
        const char* reply;
        std::size_t calls;
    };
    // One scripted "-1#" is enough for five refusals, because the stub goes on giving its last
    // scripted answer. Only a refusal is tried again; an empty reply or the status 0 ends the
    // refresh after one call, even though "0#" is followed by a well-formed friend record.
    for (const Case& c : {Case{"refused five times", "-1#", 5}, Case{"nothing came back", "", 1},
                          Case{"status other than 1", "0#f9,,N,,,,,,,#", 1}}) {
        stub.reset();
        script(c.reply, "1#@C++3381|OTHER1x,10.0.0.2,KB#");
        EXPECT_FALSE(facade.get_friend_list("me@x.cn", 1, *net)) << c.name;
        EXPECT_EQ(stub.calls_of("DLL_getFriendList").size(), c.calls) << c.name;
        EXPECT_EQ(summary(*net), before) << c.name;
        // The version must stay too, or readers that watch it would take a failed refresh for a
        // new list.
        EXPECT_EQ(net->list_version(), version) << c.name;
    }

    // An empty account is turned down before the library is called at all.
    stub.reset();
    EXPECT_FALSE(facade.get_friend_list("", 1, *net));
    EXPECT_TRUE(stub.calls().empty());
}

TEST_F(FriendList, RetriesUntilTheReplyIsNotRefused)
{
    // Scripted answers are used up in the order they were queued: two refusals, then the good
    // reply on the third call. The refusal is "-2#" here, so retrying is not tied to "-1#".
    stub.script("DLL_getFriendList", 0, "-2#");
    stub.script("DLL_getFriendList", 0, "-2#");
    stub.script("DLL_getFriendList", 0, "1#f1,,N,,,,,,,#");
    stub.script("DLL_getuserAllMac", 0, "1#");
    ASSERT_TRUE(facade.get_friend_list("me@x.cn", 2, *net));
    EXPECT_EQ(stub.calls_of("DLL_getFriendList").size(), 3u);
    EXPECT_EQ(summary(*net).back(), "f1||0|2");
}
