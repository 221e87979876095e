/*
 * Runs the facade's user calls against a stub library and checks the filled records, the return
 * values and the exact text of the calls that reached the library. A test scripts replies under a
 * function name, makes the facade call, then reads the log back with calls_of. Scripted replies
 * are used in order and the last one keeps answering, so a single entry is enough to watch a retry
 * loop run to its end. The cache test puts a counting function in the server's place instead.
 */
#include "FacadeFixture.h"
#include "core/UserModelCache.h"
#include "core/User_NetInformation.h"
#include "core/records/UserInformation_Model.h"

#include <atomic>

using Users = FacadeTest;

TEST_F(Users, ProfileReplyFillsTheRecord)
{
    struct Case {
        const char* reply;
        std::string nickname;
        std::string mobile;
        std::string avatar;
        std::string web_uid;
    };
    // Fields after "1#" are taken by position between commas: in the first row field 0 is the
    // nickname, 1 the mobile, 3 the avatar and 6 the web_uid 77. "1#" with nothing behind it gives
    // empty fields, and a bare "1" gives the placeholder nickname; both still count as success.
    const std::vector<Case> cases = {
        {"1#小红,139,部门,a.png,x,y,77", gbk(u8"小红"), "139", "a.png", "77"},
        {"1#", "", "", "", ""},
        {"1", gbk(u8"未获取到"), "", "", ""},
    };
    for (const Case& c : cases) {
        stub.reset();
        stub.script("DLL_getinfor_user", 0, c.reply);
        UserInformation_Model user;
        user.set_account("u@x.cn");
        EXPECT_TRUE(user.refresh_from_server(facade)) << c.reply;
        EXPECT_EQ(user.nickname(), c.nickname) << c.reply;
        EXPECT_EQ(user.mobile(), c.mobile) << c.reply;
        EXPECT_EQ(user.avatar(), c.avatar) << c.reply;
        EXPECT_EQ(user.web_uid(), c.web_uid) << c.reply;
    }
    UserInformation_Model first;
    first.set_account("u@x.cn");
    stub.reset();
    stub.script("DLL_getinfor_user", 0, "1#小红,139,部门,a.png,x,y,77");
    ASSERT_EQ(facade.get_user_info(first), 0);
    EXPECT_EQ(first.department(), gbk(u8"部门"));
}

TEST_F(Users, ProfileFailsAfterFourTriesAndLeavesTheRecord)
{
    // The reply text is well formed and names another user, but the return value 1 marks the call
    // as failed. The nickname "kept" shows that such a text must not reach the record.
    stub.script("DLL_getinfor_user", 1, "1#other,1,2,3");
    UserInformation_Model user;
    user.set_account("nobody@x.cn");
    user.set_nickname("kept");
    EXPECT_FALSE(user.refresh_from_server(facade));
    EXPECT_EQ(user.nickname(), "kept");
    EXPECT_EQ(stub.calls_of("DLL_getinfor_user").size(), 4u);

    const SYSTEM_DK absent(StubLibrary::get("without_userinfo").module());
    EXPECT_EQ(absent.get_user_info(user), 1);
}

TEST_F(Users, TextsThatCarryNamesGoOutInUtf8AndAccountsAsTheyAre)
{
    UserInformation_Model user;
    user.set_account("u@x.cn");
    user.set_nickname(gbk(u8"小红"));
    user.set_mobile("139");
    user.set_department(gbk(u8"北京"));
    facade.set_user_info(user);
    EXPECT_EQ(stub.calls_of("DLL_setinfor_user"),
              std::vector<std::string>{"DLL_setinfor_user|'u@x.cn'|'小红'|'139'|'北京'"});

    facade.send_message_to_mac("u@x.cn", "@C++3381|ABCx,10.0.0.1,K", gbk(u8"你好"));
    EXPECT_EQ(stub.calls_of("DLL_sendmessagetoMac"),
              std::vector<std::string>{"DLL_sendmessagetoMac|'u@x.cn'|'@C++3381|ABCx'|'你好'"});
}

TEST_F(Users, AddFriendTriesThreeTimesWithTheConvertedNote)
{
    stub.script("DLL_sendAddfriend", 7);
    EXPECT_EQ(facade.send_add_friend("a@x.cn", "b@x.cn", gbk(u8"我是小红"), 1), 7);
    const std::vector<std::string> calls = stub.calls_of("DLL_sendAddfriend");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "DLL_sendAddfriend|'a@x.cn'|'b@x.cn'|'我是小红'|1");

    // A nonzero answer is tried again and 0 ends the loop, so the third try is not made here.
    stub.reset();
    stub.script("DLL_sendAddfriend", 5);
    stub.script("DLL_sendAddfriend", 0);
    EXPECT_EQ(facade.send_add_friend("a@x.cn", "b@x.cn", "", 2), 0);
    EXPECT_EQ(stub.calls_of("DLL_sendAddfriend").size(), 2u);
}

TEST_F(Users, PictureLargerThanTheLibraryBufferIsRefusedWithoutACall)
{
    // 65535 bytes is the largest picture accepted; one byte more is refused before the library is
    // reached. The stub logs the length in place of the bytes.
    EXPECT_TRUE(facade.upload_image_data("u@x.cn", std::string(65535, 'p')));
    EXPECT_EQ(stub.calls_of("DLL_upimagedata"), std::vector<std::string>{"DLL_upimagedata|'u@x.cn'|65535"});
    stub.reset();
    EXPECT_FALSE(facade.upload_image_data("u@x.cn", std::string(65536, 'p')));
    EXPECT_TRUE(stub.calls().empty());
}

TEST_F(Users, LoginTestIsFalseOnlyForNoSuchAccount)
{
    // Of these answers just 1 gives false; 0, 2 and -1 give true, so a true result does not prove
    // that the login worked. The single logged call also shows that nothing is retried.
    for (long long answer : {1LL, 0LL, 2LL, -1LL}) {
        stub.reset();
        stub.script("DLL_login_user", answer);
        EXPECT_EQ(facade.login_user("u@x.cn"), answer != 1) << answer;
        EXPECT_EQ(stub.calls(), std::vector<std::string>{"DLL_login_user|'u@x.cn'|''|''"});
    }
}

TEST_F(Users, GroupOutputsAreSetOnlyWhenTheServerAnswered)
{
    // Values no reply would produce, so that any write to the outputs shows. "-1#" is retried up
    // to five calls and then both must be as they were.
    std::string text = "old";
    int length = -7;
    stub.script("DLL_UserGroupID", 0, "-1#");
    facade.get_user_group_ids("u@x.cn", text, length);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(length, -7);
    EXPECT_EQ(stub.calls_of("DLL_UserGroupID").size(), 5u);

    stub.reset();
    stub.script("DLL_UserGroupID", 0, "");
    stub.script("DLL_UserGroupID", 0, "1#12#");
    facade.get_user_group_ids("u@x.cn", text, length);
    EXPECT_EQ(text, "1#12#");
    // The length counts the whole reply, separators included: "1#12#" has 5 characters.
    EXPECT_EQ(length, 5);
    EXPECT_EQ(stub.calls_of("DLL_UserGroupID").size(), 2u) << "an empty reply is tried again";

    stub.reset();
    // Zero and negative group ids are turned away before the library is called.
    facade.get_group_members(0, text, length);
    facade.get_group_members(-3, text, length);
    EXPECT_TRUE(stub.calls().empty());
    stub.script("DLL_GroupMembers", 0, "1#m@x.cn,,N,,,,,,,#");
    facade.get_group_members(12, text, length);
    EXPECT_EQ(text, "1#m@x.cn,,N,,,,,,,#");
    EXPECT_EQ(stub.calls_of("DLL_GroupMembers"), std::vector<std::string>{"DLL_GroupMembers|12"});
}

namespace {

// make_cache captures the probe by reference, so it must be declared before the cache and outlive
// it. Changing fetch_succeeds between calls switches the outcome for a cache that already exists.
struct CacheProbe {
    std::atomic<int> fetches{0};
    bool fetch_succeeds = true;
};

UserModelCache make_cache(ManageNetObj* net, CacheProbe& probe)
{
    UserModelCache::Sources sources;
    sources.network = [net] { return net; };
    sources.fetch = [&probe](UserInformation_Model& user) {
        ++probe.fetches;
        // The nickname is written even when the fetch is about to report failure, so a cache that
        // kept the record regardless would have something wrong to hand out.
        user.set_nickname("from server");
        return probe.fetch_succeeds;
    };
    return UserModelCache(std::move(sources));
}

} // namespace

TEST_F(Users, CacheAnswersFromFriendsThenServerAndKeepsNoFailure)
{
    UserInformation_Model friend_entry;
    friend_entry.set_account("f@x.cn");
    friend_entry.set_nickname("friend");
    net->lock_friend_list();
    net->friend_list().push_back(friend_entry);
    net->unlock_friend_list();

    CacheProbe probe;
    UserModelCache cache = make_cache(net.get(), probe);
    UserInformation_Model out;
    ASSERT_TRUE(cache.get_user("f@x.cn", out));
    EXPECT_EQ(out.nickname(), "friend");
    EXPECT_EQ(probe.fetches.load(), 0);

    // A later change in the friend list does not reach the cached copy.
    net->lock_friend_list();
    net->friend_list().front().set_nickname("renamed");
    net->unlock_friend_list();
    ASSERT_TRUE(cache.get_user("f@x.cn", out));
    EXPECT_EQ(out.nickname(), "friend");

    // A failed fetch answers false and is asked again next time, not answered from a cached empty record.
    probe.fetch_succeeds = false;
    UserInformation_Model stranger;
    EXPECT_FALSE(cache.get_user("s@x.cn", stranger));
    // The output record carries the requested account even though the answer is false.
    EXPECT_EQ(stranger.account(), "s@x.cn");
    EXPECT_FALSE(cache.get_user("s@x.cn", stranger));
    EXPECT_EQ(probe.fetches.load(), 2);

    probe.fetch_succeeds = true;
    EXPECT_TRUE(cache.get_user("s@x.cn", stranger));
    EXPECT_TRUE(cache.get_user("s@x.cn", stranger));
    EXPECT_EQ(stranger.nickname(), "from server");
    // Two failed fetches plus one successful one make 3; the last get_user is served from the
    // cache and adds none.
    EXPECT_EQ(probe.fetches.load(), 3) << "a successful fetch is asked once";
}

TEST(UserNetInformation, FixedCountersGiveEightInvitedFriends)
{
    const User_NetInformation counters(nullptr);
    EXPECT_EQ(counters.invited_friend_count(), 8);
    EXPECT_EQ(counters.value(0), 0);
    EXPECT_EQ(counters.value(1), 9);
    EXPECT_EQ(counters.value(3), -1);
    EXPECT_EQ(counters.value(4), 1);
}
