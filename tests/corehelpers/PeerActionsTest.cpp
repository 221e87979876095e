/*
 * Checks how PeerActions turns a chat file, a shared item or a wish to chat into transfer jobs,
 * prompts and window calls. PeerActions is one shared instance that reaches the rest of the
 * program through a host, so the fixture hands it a recording host in SetUp and takes it away in
 * TearDown. A test calls an action, the action asks the host for records and windows, and the test
 * then compares the host's jobs and call list, and the prompts collected by the base fixture, with
 * what it expects. The user's reply is the answer field, set before the action runs.
 */
#include "CoreFixture.h"
#include "core/PeerActions.h"

#include <QDir>
#include <QFile>
#include <QWidget>

#include <map>

namespace {

// Stands in for the transfer window, the chat-window manager and the main window.
class RecordingHost : public PeerActionsHost {
public:
    UserInformation_Model own;
    // Keyed by the part of the instance id after the bar: PEER0B for @C++3381|PEER0B.
    std::map<std::string, UserInformation_Model> friends_by_machine;
    std::vector<VL_File_Transfer_Data> jobs;
    // Requests in the order they came. Look-ups of records and windows are left out, so an empty
    // list can still mean that a window was looked for.
    std::vector<std::string> calls;
    // Open windows by account plus instance id, with _wh added for the store-house chat. The
    // pointers own nothing.
    std::map<std::string, QWidget*> windows;
    // A window asked for appears at this look-up (0: never).
    int appears_at_lookup = 1;
    // -1 until a window has been asked for, so the look-up made before opening is not counted;
    // opening sets it to 0.
    int lookups_since_open = -1;
    std::string opened_key;
    QWidget chat;

    UserInformation_Model own_record() override { return own; }
    UserInformation_Model friend_by_machine(const std::string& key) override
    {
        auto it = friends_by_machine.find(key);
        // An unknown key gives a default record, not an error; the caller has to notice that it is
        // empty.
        return it == friends_by_machine.end() ? UserInformation_Model() : it->second;
    }
    void start_transfer(const VL_File_Transfer_Data& job, int x, int y) override
    {
        jobs.push_back(job);
        calls.push_back("fly " + std::to_string(x) + "," + std::to_string(y));
    }
    QWidget* find_chat_window(const std::string& key) override
    {
        // The counter rises only for the key just opened. With appears_at_lookup 3 it goes 0, 1,
        // 2, 3 and the third look-up registers the window; with 0 the test stops before the
        // increment and the window never comes.
        if (lookups_since_open >= 0 && key == opened_key && appears_at_lookup > 0
            && ++lookups_since_open == appears_at_lookup)
            windows[key] = &chat;
        auto it = windows.find(key);
        return it == windows.end() ? nullptr : it->second;
    }
    void open_chat_window(const UserInformation_Model&, const UserInformation_Model& peer, bool store_house) override
    {
        calls.push_back("open " + peer.account() + (store_house ? " store-house" : ""));
        lookups_since_open = 0;
        // Must be built just as PeerActions builds its look-up key, or the window would never be
        // found after opening.
        opened_key = peer.account() + peer.instance_id() + (store_house ? "_wh" : "");
    }
    void switch_chat_window(QWidget*, int mode, const std::string& path) override
    {
        calls.push_back("switch " + std::to_string(mode) + " " + path);
    }
    void open_user_information(int page) override { calls.push_back("user information " + std::to_string(page)); }
    void pause_ms(int ms) override { calls.push_back("pause " + std::to_string(ms)); }
};

// Texts are taken as they are, so Chinese ones have to come in already converted by gbk(). The
// friend kind keeps its default, which the chat check lets pass; tests of refusal set it
// themselves.
UserInformation_Model user(const std::string& account, const std::string& instance, const std::string& nickname,
                           const std::string& ip)
{
    UserInformation_Model record;
    record.set_account(account);
    record.set_instance_id(instance);
    record.set_nickname(nickname);
    record.set_ip(ip);
    return record;
}

class FriendActions : public CoreFixture {
protected:
    void SetUp() override
    {
        // The base comes first: it checks the temporary folder from which the receive folder is
        // made.
        CoreFixture::SetUp();
        host = std::make_shared<RecordingHost>();
        host->own = user("me@x.cn", "@C++3381|MINE0A", gbk(u8"我"), "10.0.0.1");
        // The fixture keeps its own reference, so tests can read and change the host while
        // PeerActions uses it.
        PeerActions::instance().set_host(host);
        folder = home.path().toStdString() + "/recv";
        QDir().mkpath(QString::fromStdString(folder));
    }
    void TearDown() override
    {
        // PeerActions outlives the test, so the host is withdrawn before the next test brings its
        // own.
        PeerActions::instance().set_host(nullptr);
        CoreFixture::TearDown();
    }

    std::shared_ptr<RecordingHost> host;
    std::string folder;
};

} // namespace

TEST_F(FriendActions, ChatFileAndShareItemBuildTheirReceiveJobs)
{
    const UserInformation_Model peer = user("f@x.cn", "@C++3381|PEER0B", gbk(u8"朋友"), "10.0.0.2");
    PeerActions::instance().receive_chat_file(peer, host->own, "D:\\docs\\a.txt", folder, false, false, 5, 6);

    // A shared item names its sharer by machine key alone; account, address and instance id have
    // to come from this record.
    host->friends_by_machine["PEER0B"] = peer;
    NetShareFile share;
    share.set_sharer_machine_key("PEER0B");
    share.file().set_name(gbk(u8"资料"));
    share.file().set_path(gbk(u8"D:/共享/资料"));
    share.file().set_type_text(gbk(u8"文件夹"));
    PeerActions::instance().download_share_item(share, folder, false, 7, 8);

    ASSERT_EQ(host->jobs.size(), 2u);
    struct Expected {
        std::string text3, text4, text5, text6;
        bool flag1;
    };
    // The receive folder gets a closing slash for the chat file and stays as given for the shared
    // item. Only the second job, whose type text is the word for folder, has flag1 set.
    const Expected expected[] = {
        {folder + "/", "D:\\docs\\a.txt", "me@x.cn", "f@x.cn", false},
        {folder, gbk(u8"D:/共享/资料"), "me@x.cn", "f@x.cn", true},
    };
    for (int i = 0; i < 2; ++i) {
        const VL_File_Transfer_Data& job = host->jobs[i];
        EXPECT_TRUE(job.text1().empty() && job.text2().empty()) << i;
        EXPECT_EQ(job.text3(), expected[i].text3) << i;
        EXPECT_EQ(job.text4(), expected[i].text4) << i;
        EXPECT_EQ(job.text5(), expected[i].text5) << i;
        EXPECT_EQ(job.text6(), expected[i].text6) << i;
        EXPECT_EQ(job.flag1(), expected[i].flag1) << i;
        EXPECT_FALSE(job.flag2()) << i;
        EXPECT_EQ(job.type(), 200) << i;
        EXPECT_EQ(job.local_ip(), "10.0.0.1") << i;
        EXPECT_EQ(job.local_instance(), "@C++3381|MINE0A") << i;
        EXPECT_EQ(job.peer_ip(), "10.0.0.2") << i;
        EXPECT_EQ(job.peer_instance(), "@C++3381|PEER0B") << i;
    }
    // The two last numbers of each action reach the host unchanged, as the place given to
    // start_transfer.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"fly 5,6", "fly 7,8"}));
    EXPECT_TRUE(prompts.empty());
}

TEST_F(FriendActions, ExistingTargetIsOverwrittenOnlyWhenTheUserSaysSo)
{
    // An empty file is enough, since only its existence counts. It is matched by the last part of
    // the sender's path: /home/f/a.txt meets a.txt in the receive folder.
    QFile existing(QString::fromStdString(folder + "/a.txt"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    const UserInformation_Model peer = user("f@x.cn", "@C++3381|PEER0B", "f", "10.0.0.2");

    answer = false;
    PeerActions::instance().receive_chat_file(peer, host->own, "/home/f/a.txt", folder, false, false, 0, 0);
    EXPECT_TRUE(host->jobs.empty());
    EXPECT_EQ(prompts, std::vector<std::string>{"提示|文件a.txt已存在，是否覆盖"});

    answer = true;
    PeerActions::instance().receive_chat_file(peer, host->own, "/home/f/a.txt", folder, false, false, 0, 0);
    EXPECT_EQ(host->jobs.size(), 1u);
    // Told to overwrite: no question.
    PeerActions::instance().receive_chat_file(peer, host->own, "/home/f/a.txt", folder, true, false, 0, 0);
    EXPECT_EQ(host->jobs.size(), 2u);
    // Three calls but two questions: the refused one and the accepted one asked, the third did
    // not.
    EXPECT_EQ(prompts.size(), 2u);
}

TEST_F(FriendActions, ShareOfAnOfflineSharerStartsNothing)
{
    NetShareFile share;
    // The host has no record under this key and answers with an empty one.
    share.set_sharer_machine_key("GONE");
    share.file().set_name("x");
    PeerActions::instance().download_share_item(share, folder, false, 0, 0);
    // A record whose instance id is too short to be a running client counts as none.
    host->friends_by_machine["SHORT"] = user("f@x.cn", "@C++3381|", "f", "");
    share.set_sharer_machine_key("SHORT");
    PeerActions::instance().download_share_item(share, folder, false, 0, 0);
    EXPECT_TRUE(host->jobs.empty());
    // The user is not told either; the download just does not start.
    EXPECT_TRUE(prompts.empty());
}

TEST_F(FriendActions, ChatIsRefusedForVersionsNonFriendsAndSelf)
{
    struct Case {
        const char* what;
        std::string own_id;
        std::string friend_id;
        int friend_kind;
        std::vector<std::string> prompts;
        std::vector<std::string> calls;
    };
    const std::string low = "版本更新|您的软件版本过低，请重启软件自动更新到最新版本";
    // The number in the instance id is the version, and the lower side is told to update: 3380
    // against 3381 blames the friend in the first case and the user in the second. Ids without a
    // version count as the user's being too low. With equal versions the friend kind decides. The
    // last case is known by its instance id, although the accounts differ, and opens the user's
    // own page.
    const std::vector<Case> cases = {
        {"friend older", "@C++3381|MINE0A", "@C++3380|PEER0B", 2,
         {"版本更新|您好友的软件版本过低，请提醒对方更新到最新版本"}, {}},
        {"friend newer", "@C++3380|MINE0A", "@C++3381|PEER0B", 2, {low}, {}},
        {"no versions at all", "MINE0A", "PEER0B", 2, {low}, {}},
        {"not yet a friend", "@C++3381|MINE0A", "@C++3381|PEER0B", 0, {"提示|该用户还不是您好友"}, {}},
        {"unregistered offline", "@C++3381|MINE0A", "", 1, {"提示|该用户还不是您好友"}, {}},
        {"own client", "@C++3381|MINE0A", "@C++3381|MINE0A", 2, {}, {"user information 1"}},
    };
    for (const Case& c : cases) {
        // All cases share one fixture, so what the last one left behind has to go first.
        prompts.clear();
        host->calls.clear();
        host->own.set_instance_id(c.own_id);
        UserInformation_Model peer = user("f@x.cn", c.friend_id, "f", "");
        peer.set_friend_kind(c.friend_kind);
        EXPECT_FALSE(PeerActions::instance().open_chat_checked(peer, 0)) << c.what;
        EXPECT_EQ(prompts, c.prompts) << c.what;
        EXPECT_EQ(host->calls, c.calls) << c.what;
    }
}

TEST_F(FriendActions, ChatWindowIsLookedUpFiveTimesAfterItWasAskedFor)
{
    UserInformation_Model peer = user("f@x.cn", "@C++3381|PEER0B", "f", "");
    peer.set_department(gbk(u8"仓库/甲"));

    // A pause comes before each look-up, so a window found at the third costs three pauses. The
    // department then goes along as the path to switch to.
    host->appears_at_lookup = 3;
    EXPECT_TRUE(PeerActions::instance().open_chat_checked(peer, 3));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"open f@x.cn store-house", "pause 100", "pause 100",
                                                     "pause 100", "switch 3 " + gbk(u8"仓库/甲")}));
    EXPECT_EQ(host->windows.count("f@x.cn@C++3381|PEER0B_wh"), 1u);

    // The ordinary chat is another window; this one never appears.
    host->calls.clear();
    // After five look-ups, half a second of pauses in all, the action gives up and does not switch
    // anything.
    host->appears_at_lookup = 0;
    EXPECT_FALSE(PeerActions::instance().open_chat_checked(peer, 1));
    EXPECT_EQ(host->calls, (std::vector<std::string>{"open f@x.cn", "pause 100", "pause 100", "pause 100",
                                                     "pause 100", "pause 100"}));

    // An offline friend gets the chat without a version check; an open window is only brought forward.
    host->calls.clear();
    UserInformation_Model offline = user("g@x.cn", "", "g", "");
    // An offline friend has no instance id, so the window's key is the account alone.
    host->windows["g@x.cn"] = &host->chat;
    EXPECT_TRUE(PeerActions::instance().open_chat_checked(offline, 0));
    EXPECT_TRUE(host->calls.empty());
    EXPECT_TRUE(prompts.empty());
}

TEST_F(FriendActions, WithoutAHostNothingHappens)
{
    // Replaces the host from SetUp. Both actions must turn back before they need one, and the chat
    // answers false.
    PeerActions::instance().set_host(nullptr);
    EXPECT_FALSE(PeerActions::instance().open_chat_checked(user("f@x.cn", "", "f", ""), 0));
    PeerActions::instance().receive_chat_file({}, {}, "/a", folder, true, false, 0, 0);
    EXPECT_TRUE(prompts.empty());
}
