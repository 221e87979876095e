/*
 * Covers the facade's share calls: listing shares, loading and changing their followers, uploading
 * and deleting, discussion and sync folder settings, and store houses. The stub library returns
 * scripted results and replies, and its log shows which arguments reached it. Outcomes often
 * depend on both the numeric result and the reply text, so the cases vary the two separately.
 * Display texts are held in the 8-bit code page and compared through gbk(), whereas the log is
 * compared with plain literals.
 */
#include "FacadeFixture.h"
#include "core/ShareUpload.h"

#include <list>

namespace {

class Shares : public FacadeTest {
protected:
    // A friend's client whose machine key is "FRIENDMK".
    void add_running_friend()
    {
        UserInformation_Model entry;
        entry.set_account("f@x.cn");
        // The key sits between the "|" and the closing x, and it has to match the sixth field of a
        // share record for the owner to count as online.
        entry.set_instance_id("@C++3381|FRIENDMKx");
        // friend_list() hands out the list itself, so the lock is held while the entry is added
        // and released afterwards.
        net->lock_friend_list();
        net->friend_list().push_back(entry);
        net->unlock_friend_list();
    }
};

std::vector<std::string> ids(const std::list<NetShareFile>& shares)
{
    std::vector<std::string> out;
    for (const NetShareFile& share : shares)
        out.push_back(share.share_id());
    return out;
}

ShareFile share_with(const std::string& id, std::vector<FilePermission> grants)
{
    ShareFile share;
    share.set_owner_email("me@x.cn");
    share.set_share_id(id);
    share.set_permissions(grants);
    return share;
}

} // namespace

TEST_F(Shares, ShareListRecordsOfTwelveFieldsOrMoreBecomeShares)
{
    // The ninth field picks the type: 1 is a folder, 2 a disk, 3 the desktop and 0 a file. The
    // eighth is the right, the tenth the room key, the eleventh the discussion flag and the
    // twelfth the comment count. The record named short has 11 fields and is left out.
    stub.script("DLL_Client_GetShares", 0,
                "1#"
                "id1,/home/me/文档,4KB,o@x.cn,fifth,OTHERMK,2026-01-02 10:00,1,1,room1,1,5#"
                "id2,D:,,o@x.cn,,OTHERMK,t,2,2,room2,0,0,extra#"
                "short,/p,1,o@x.cn,,OTHERMK,t,1,0,room,0#"
                "id3,/home/me/Desktop,,o@x.cn,,OTHERMK,t,2,3,room3,0,0#"
                "id4,C:\\共享\\报告.doc,12KB,o@x.cn,,OTHERMK,t,2,0,room4,0,2#");
    const std::list<NetShareFile> shares = facade.get_share_list("me@x.cn", "MYMK", 0, *net);
    ASSERT_EQ(ids(shares), (std::vector<std::string>{"id1", "id2", "id3", "id4"}))
        << "11 fields are skipped, a 13th is ignored";

    struct Expected {
        std::string type;
        std::string name;
    };
    // For folders and files the name is the last part of the path, cut at "/" or at a backslash. A
    // disk and the desktop get a fixed text instead: the name for id3 is not its path's last part,
    // Desktop.
    const std::vector<Expected> expected = {
        {gbk(u8"文件夹"), gbk(u8"文档")},
        {gbk(u8"磁盘"), gbk(u8"本地磁盘（D:)")},
        {gbk(u8"桌面"), gbk(u8"桌面")},
        {gbk(u8"共享文件"), gbk(u8"报告.doc")},
    };
    // Walks the shares in step with the expected rows. The assertion on the four ids above stops
    // the test first if there are fewer, so the iterator does not run past the end.
    auto share = shares.begin();
    for (const Expected& e : expected) {
        EXPECT_EQ(share->file().get_type_text(), e.type) << share->share_id();
        EXPECT_EQ(share->file().get_name(), e.name) << share->share_id();
        ++share;
    }
    const NetShareFile& first = shares.front();
    EXPECT_EQ(first.file().get_path(), gbk(u8"/home/me/文档"));
    EXPECT_EQ(first.file().get_size_text(), "4KB");
    EXPECT_EQ(first.file().get_time_text(), "2026-01-02 10:00");
    EXPECT_EQ(first.owner_email(), "o@x.cn");
    EXPECT_EQ(first.fifth_text(), "fifth");
    EXPECT_EQ(first.sharer_machine_key(), "OTHERMK");
    EXPECT_EQ(first.right(), 1);
    EXPECT_EQ(first.room_key(), "room1");
    EXPECT_EQ(first.discussion_flag(), 1);
    EXPECT_EQ(first.comment_count(), 5);
    EXPECT_FALSE(first.owner_online());
    EXPECT_EQ(stub.calls_of("DLL_Client_GetShares"), std::vector<std::string>{"DLL_Client_GetShares|'me@x.cn'|0"});
}

TEST_F(Shares, OthersSharesPutOnlineOwnersFirstAndLeaveOutOwnMachine)
{
    // Without this entry no machine key would match a known client, and b and c would count as
    // offline.
    add_running_friend();
    stub.script("DLL_Client_GetShares", 0,
                "1#a,/a,,o,,OFFMK,t,1,0,r,0,0#b,/b,,o,,FRIENDMK,t,1,0,r,0,0#"
                "own,/o,,me,,MYMK,t,1,0,r,0,0#c,/c,,o,,FRIENDMK,t,1,0,r,0,0#d,/d,,o,,OFFMK,t,1,0,r,0,0#");
    const std::list<NetShareFile> shares = facade.get_share_list("me@x.cn", "MYMK", 0, *net);
    // b and c belong to the running friend and go to the front one after the other, so c ends up
    // before b. The offline a and d follow in reply order, and the share from MYMK, the key passed
    // in, is missing.
    EXPECT_EQ(ids(shares), (std::vector<std::string>{"c", "b", "a", "d"}));
    EXPECT_TRUE(shares.front().owner_online());
    EXPECT_FALSE(shares.back().owner_online());
    EXPECT_TRUE(stub.calls_of("DLL_Client_GetShareFollower").empty());

    // The reply is a good one, but the result 3 alone makes the call a failure.
    stub.reset();
    stub.script("DLL_Client_GetShares", 3, "1#a,/a,,o,,OFFMK,t,1,0,r,0,0#");
    EXPECT_TRUE(facade.get_share_list("me@x.cn", "MYMK", 0, *net).empty()) << "a failed call lists nothing";
}

TEST_F(Shares, OwnSharesCarryTheirFollowersAndOnesThatDidNotLoadAreLeftOut)
{
    // List type 1 keeps only shares of the machine key passed in. The share from ELSEMK is dropped
    // before followers are loaded, so the log has requests for s1 and s2 alone.
    stub.script("DLL_Client_GetShares", 0,
                "1#s1,/a,,me,,MYMK,t,1,1,r,0,0#other,/b,,me,,ELSEMK,t,1,0,r,0,0#s2,/c,,me,,MYMK,t,1,0,r,0,0#");
    // The first answer serves s1, the second s2. As the second one fails, s2 is left out entirely
    // and not shown without its grants.
    stub.script("DLL_Client_GetShareFollower", 0, "1#a@x.cn,1,0#b@x.cn,2,5#");
    stub.script("DLL_Client_GetShareFollower", 1, "");
    const std::list<NetShareFile> shares = facade.get_share_list("me@x.cn", "MYMK", 1, *net);
    ASSERT_EQ(ids(shares), std::vector<std::string>{"s1"});
    const std::vector<FilePermission>& grants = shares.front().permissions();
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].account(), "a@x.cn");
    EXPECT_EQ(grants[0].right(), 1);
    EXPECT_EQ(grants[1].account(), "b@x.cn");
    EXPECT_EQ(grants[1].right(), 2);
    EXPECT_EQ(grants[1].third_value(), 5);
    EXPECT_EQ(stub.calls_of("DLL_Client_GetShareFollower"),
              (std::vector<std::string>{"DLL_Client_GetShareFollower|'me@x.cn'|'s1'",
                                        "DLL_Client_GetShareFollower|'me@x.cn'|'s2'"}));
}

// A successful answer without records is a real answer and empties the grants. A failed one must
// leave them as they were, or a lost connection would look like a share with no followers.
TEST_F(Shares, FollowerLoadReplacesGrantsOnlyWhenTheServerAnswered)
{
    ShareFile share = share_with("sid", {FilePermission("kept@x.cn", 1)});
    stub.script("DLL_Client_GetShareFollower", 0, "1#");
    EXPECT_TRUE(facade.load_share_followers(share));
    EXPECT_TRUE(share.permissions().empty());

    // The successful load above has emptied the grants, so they are set again to have something
    // that a failure could wrongly wipe.
    share.set_permissions({FilePermission("kept@x.cn", 1)});
    // The two ways to fail: a nonzero result beside a good reply, and a zero result beside a
    // refused one.
    for (const auto& failure : {std::make_pair(1LL, "1#x@x.cn,1,0#"), std::make_pair(0LL, "-1#")}) {
        stub.reset();
        stub.script("DLL_Client_GetShareFollower", failure.first, failure.second);
        EXPECT_FALSE(facade.load_share_followers(share)) << failure.second;
        ASSERT_EQ(share.permissions().size(), 1u);
        EXPECT_EQ(share.permissions().front().account(), "kept@x.cn");
    }

    stub.reset();
    // The record "a,1" has two fields and is skipped. In "b,2,x" the third field is no number and
    // reads as 0.
    stub.script("DLL_Client_GetShareFollower", 0, "1#a,1#b,2,x#");
    EXPECT_TRUE(facade.load_share_followers(share));
    ASSERT_EQ(share.permissions().size(), 1u) << "an entry of fewer than three fields is ignored";
    EXPECT_EQ(share.permissions().front().third_value(), 0);
}

TEST_F(Shares, FollowerDiffSendsTheChangesAndNothingWhenThereAreNone)
{
    // From stored to wanted, b changes from 2 to 1, a is gone and c is new. The text sent lists
    // them as b,+1 then a,-1 then c,+2: a plus sign sets a right, a minus sign takes the follower
    // away.
    ShareFile stored = share_with("sid", {FilePermission("a", 1), FilePermission("b", 2)});
    const ShareFile wanted = share_with("sid", {FilePermission("b", 1), FilePermission("c", 2)});
    EXPECT_TRUE(facade.add_share_followers(stored, wanted));
    EXPECT_EQ(stub.calls_of("DLL_Client_AddShareFollower"),
              std::vector<std::string>{"DLL_Client_AddShareFollower|'me@x.cn'|'sid'|'b,+1#a,-1#c,+2'"});

    struct Case {
        const char* name;
        ShareFile wanted;
    };
    // With nothing to send the result is false, the same as for a failed call; the empty call log
    // tells the two apart. Shares with different ids are not compared at all.
    const std::vector<Case> silent = {
        {"identical", share_with("sid", {FilePermission("a", 1), FilePermission("b", 2)})},
        {"other share id", share_with("other", {FilePermission("z", 1)})},
    };
    for (const Case& c : silent) {
        stub.reset();
        EXPECT_FALSE(facade.add_share_followers(stored, c.wanted)) << c.name;
        EXPECT_TRUE(stub.calls().empty()) << c.name;
    }
    // The share id matches here, so it is the different owner alone that stops the comparison.
    ShareFile other_owner = share_with("sid", {FilePermission("z", 1)});
    other_owner.set_owner_email("else@x.cn");
    EXPECT_FALSE(facade.add_share_followers(stored, other_owner));
    EXPECT_TRUE(stub.calls().empty());

    stub.reset();
    // Only a differs, so the unchanged b is not sent again.
    EXPECT_TRUE(facade.add_share_followers(stored, share_with("sid", {FilePermission("a", 2), FilePermission("b", 2)})));
    EXPECT_EQ(stub.calls_of("DLL_Client_AddShareFollower"),
              std::vector<std::string>{"DLL_Client_AddShareFollower|'me@x.cn'|'sid'|'a,+2'"});

    stub.reset();
    // A nonzero result is tried three times before the change is reported as failed.
    stub.script("DLL_Client_AddShareFollower", 1);
    EXPECT_FALSE(facade.add_share_followers(stored, wanted));
    EXPECT_EQ(stub.calls_of("DLL_Client_AddShareFollower").size(), 3u);
}

TEST_F(Shares, DeleteOnServerIsTrueOnlyWhenTheServerTookIt)
{
    const ShareFile share = share_with("sid", {});
    EXPECT_TRUE(facade.delete_share_on_server(share));
    EXPECT_EQ(stub.calls(), std::vector<std::string>{"DLL_Client_DeleteShare|'me@x.cn'|'sid'"});
    // Scripting the result 2 is enough to turn the same request into a failure.
    stub.script("DLL_Client_DeleteShare", 2);
    EXPECT_FALSE(facade.delete_share_on_server(share));
    // A facade built on the stub variant "none" has to report false as well, so that a share is
    // not taken for deleted there.
    const SYSTEM_DK absent(StubLibrary::get("none").module());
    EXPECT_FALSE(absent.delete_share_on_server(share));
}

TEST_F(Shares, UploadSendsTheKindAndThenTheGrants)
{
    struct Case {
        const char* type_utf8;
        int kind;
    };
    // The kind number sent is worked out from the type text: three texts have numbers of their
    // own, and the text document stands for an ordinary file with 0. These match the type numbers
    // that the share list reads.
    for (const Case& c : {Case{u8"文件夹", 1}, Case{u8"磁盘", 2}, Case{u8"桌面", 3}, Case{u8"文本文档", 0}}) {
        stub.reset();
        ShareFile share = share_with("sid", {});
        share.file().set_type_text(gbk(c.type_utf8));
        // The path is stored in the 8-bit code page, but the expected call below has it as a plain
        // literal, so the conversion back is checked along with the kind.
        share.file().set_path(gbk(u8"/home/me/文档"));
        share.file().set_size_text("3KB");
        EXPECT_TRUE(share_upload_request(share, "@C++3381|MYMK", facade)) << c.kind;
        EXPECT_EQ(stub.calls(), std::vector<std::string>{"DLL_Client_UploadShare|'me@x.cn'|'@C++3381|MYMK'|'sid'|"
                                                         "'/home/me/文档'|'3KB'|''|" +
                                                         std::to_string(c.kind)})
            << "no grants: nothing more is sent";
    }

    stub.reset();
    const ShareFile granted = share_with("sid", {FilePermission("a@x.cn", 1), FilePermission("b@x.cn", 2)});
    EXPECT_TRUE(share_upload_request(granted, "t", facade));
    EXPECT_EQ(stub.calls_of("DLL_Client_AddShareFollower"),
              std::vector<std::string>{"DLL_Client_AddShareFollower|'me@x.cn'|'sid'|'a@x.cn,1#b@x.cn,2'"});

    stub.reset();
    // The share itself is uploaded, yet the request counts as failed when its grants are still
    // refused after three tries.
    stub.script("DLL_Client_AddShareFollower", 1);
    EXPECT_FALSE(share_upload_request(granted, "t", facade));
    EXPECT_EQ(stub.calls_of("DLL_Client_AddShareFollower").size(), 3u);

    stub.reset();
    // If the upload is refused, no grants are sent, since there is no share on the server to
    // attach them to.
    stub.script("DLL_Client_UploadShare", 1);
    EXPECT_FALSE(share_upload_request(granted, "t", facade));
    EXPECT_TRUE(stub.calls_of("DLL_Client_AddShareFollower").empty());
}

TEST_F(Shares, LongFollowerListsReachTheLibraryWholeEntriesOnly)
{
    // A hundred entries of 20 or 21 characters and 99 separators make 2189 bytes, well above 1024.
    std::vector<FilePermission> many;
    for (int i = 0; i < 100; ++i)
        many.emplace_back("friend" + std::to_string(i) + "@example.cn", 2);
    const ShareFile share = share_with("sid", many);
    EXPECT_TRUE(share_upload_request(share, "t", facade));
    const std::vector<std::string> calls = stub.calls_of("DLL_Client_AddShareFollower");
    ASSERT_EQ(calls.size(), 1u);
    // The search text includes the closing quote of the argument, so the last entry must be
    // complete and nothing may follow it.
    EXPECT_NE(calls.front().find("friend99@example.cn,2'"), std::string::npos)
        << "a list longer than 1024 bytes is not cut";

    // Builds more than fits: the text passes 70000 bytes, while the limit checked below is 65535.
    // As the entries all end in ",+1", a cut inside one would be visible at the end of the text.
    std::string huge;
    for (int i = 0; huge.size() < 70000; ++i)
        huge += (huge.empty() ? "" : "#") + std::string("user") + std::to_string(i) + "@example.cn,+1";
    stub.reset();
    char reply[65535] = {};
    int length = 0;
    facade.add_share_follower("me@x.cn", "sid", huge, reply, &length);
    const std::string sent = stub.calls_of("DLL_Client_AddShareFollower").front();
    // The 7 is the length of 'sid'|' with its quotes, so the list starts right after its opening
    // quote. The closing quote is still part of it, which is why the last four characters compared
    // include one.
    const std::string list = sent.substr(sent.find("'sid'|'") + 7);
    EXPECT_LT(list.size(), 65535u);
    EXPECT_EQ(list.substr(list.size() - 4), ",+1'") << "cut after a whole entry";
}

TEST_F(Shares, DiscussionAndSyncFolderResults)
{
    struct Case {
        const char* reply;
        long long library;
        int expected;
    };
    // Only "1#" with nothing after it gives 0, even if the library result is 5. Otherwise a
    // nonzero library result is passed on, and a zero one becomes 1 so that the failure is not
    // read as success: "1#0" with 5 gives 5, with 0 it gives 1.
    for (const Case& c : {Case{"1#", 5, 0}, Case{"1#0", 5, 5}, Case{"1#0", 0, 1}, Case{"-3#", 0, 1}, Case{"", 0, 1},
                          Case{"-1#", 3, 3}}) {
        stub.reset();
        stub.script("DLL_Client_SetShareDiscussion", c.library, c.reply);
        EXPECT_EQ(facade.set_share_discussion("me@x.cn", "sid", 1), c.expected) << c.reply;
    }

    // This call accepts text after "1#", unlike the discussion call, but a bare "1" without the
    // separator is a failure.
    for (const Case& c : {Case{"1#abc", 0, 0}, Case{"-1#", 0, 1}, Case{"", 0, 1}, Case{"1", 0, 1}}) {
        stub.reset();
        stub.script("DLL_Client_CreateStoreSyncFolder", c.library, c.reply);
        EXPECT_EQ(facade.create_store_sync_folder("me@x.cn", "MK", "house", gbk(u8"/home/me/同步"), gbk(u8"同步"),
                                                  "fid", 1),
                  c.expected)
            << c.reply;
    }
    // The stub is reset before each case, so the log holds just the call of the last one.
    EXPECT_EQ(stub.calls_of("DLL_Client_CreateStoreSyncFolder"),
              std::vector<std::string>{
                  "DLL_Client_CreateStoreSyncFolder|'me@x.cn'|'MK'|'house'|'/home/me/同步'|'同步'|'fid'|1"});
}

TEST_F(Shares, StoreHousesParseFromTwelveFields)
{
    // Starts with three records on purpose: the call has to replace what is in the vector, not add
    // to it.
    std::vector<StoreHouseRecord> houses(3);
    // The first eight fields become texts[0] to texts[7], the next two int1 and int2, and the last
    // two texts[8] and texts[9]. The record named short has 11 fields and is skipped, and a
    // thirteenth field is ignored.
    stub.script("DLL_Client_SelectStoreHouse", 0,
                "1#t1,t2,t3,t4,仓库,t6,t7,t8,5,-2,t9,t10#short,2,3,4,5,6,7,8,9,10,11#"
                "u1,u2,u3,u4,u5,u6,u7,u8,1,2,u9,u10,extra#");
    EXPECT_EQ(facade.select_store_houses("me@x.cn", houses, 2), 0);
    ASSERT_EQ(houses.size(), 2u);
    EXPECT_EQ(houses[0].texts[0], "t1");
    EXPECT_EQ(houses[0].texts[4], gbk(u8"仓库"));
    EXPECT_EQ(houses[0].texts[7], "t8");
    EXPECT_EQ(houses[0].int1, 5);
    EXPECT_EQ(houses[0].int2, -2);
    EXPECT_EQ(houses[0].texts[8], "t9");
    EXPECT_EQ(houses[0].texts[9], "t10");
    EXPECT_EQ(houses[1].texts[9], "u10");
    EXPECT_EQ(stub.calls(), std::vector<std::string>{"DLL_Client_SelectStoreHouse|'me@x.cn'|2"});

    stub.reset();
    // The library's 4 is returned as it is, and the vector is emptied although the refused reply
    // carries a full record. A failed follower load, in contrast, keeps the old grants.
    stub.script("DLL_Client_SelectStoreHouse", 4, "-1#t1,t2,t3,t4,t5,t6,t7,t8,5,6,t9,t10#");
    EXPECT_EQ(facade.select_store_houses("me@x.cn", houses, 2), 4);
    EXPECT_TRUE(houses.empty());
}

TEST_F(Shares, SyncFolderFollowersAreSentWithSignedRights)
{
    VL_WareHouse_Follower_Data request;
    request.owner = "me@x.cn";
    request.store_house = gbk(u8"仓库");
    request.folder = gbk(u8"/home/me/同步1");
    request.flag = 3;
    // A request without followers is answered with -1 before the library is reached.
    EXPECT_EQ(facade.add_store_house_sync_folder_follower(request), -1);
    EXPECT_TRUE(stub.calls().empty());

    request.followers = {FollowerEntry{2, "a@x.cn"}};
    facade.add_store_house_sync_folder_follower(request);
    // Rights are written with their sign: 2 becomes +2, 0 becomes +0 and -1 stays -1.
    request.followers = {FollowerEntry{-1, "a@x.cn"}, FollowerEntry{0, "b@x.cn"}};
    stub.script("DLL_Client_AddStoreHouseSyncFolderFollower", 9);
    EXPECT_EQ(facade.add_store_house_sync_folder_follower(request), 9);
    // There was no reset between the two requests, so both are in the log, in the order they were
    // made.
    EXPECT_EQ(stub.calls(),
              (std::vector<std::string>{
                  "DLL_Client_AddStoreHouseSyncFolderFollower|'me@x.cn'|'仓库'|'/home/me/同步1'|'a@x.cn,+2'|3",
                  "DLL_Client_AddStoreHouseSyncFolderFollower|'me@x.cn'|'仓库'|'/home/me/同步1'|'a@x.cn,-1#b@x.cn,+0'|3",
              }));
}
