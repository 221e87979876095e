// The share worker against the call-server test peer through the program's real VL_cont and svcbridge: a new
// share, a change of its rights and its withdrawal each end in the server's record of the own shares; inside a
// store-house sync folder, in the folder's followers too.

#include "../common/SettingsFixture.h"

#include "CallServerPeer.h"
#include "SeededPeers.h"
#include "DynamicLibrary.h"
#include "core/ShareUpload.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/records/ShareFile.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "core/network/ManageNetObj.h"
#include "sharing/shares/ShareNotices.h"
#include "sharing/shares/ShareWorker.h"
#include "storehouse/VL_Warehouse_Model.h"
#include "../support/QuietServices.h"

#include <QDir>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

testpeers::CallServerPeer& peer()
{
    return testpeers::seeded_call_server([](testpeers::CallServerPeer& server) {
        auto& s = server.state();
        s.add_account({"me@x.cn", "pw-me", "Me", "", "", "default.png", "7", "0", 0});
        s.add_account({"p@x.cn", "pw-p", "P", "", "", "default.png", "8", "0", 0});
        s.add_account({"q@x.cn", "pw-q", "Q", "", "", "default.png", "9", "0", 0});
        s.make_friends("me@x.cn", "p@x.cn");
        s.make_friends("me@x.cn", "q@x.cn");
        testpeers::Share house;
        house.id = "SH-1";
        house.path = "Store";
        house.size = "1GB";
        house.owner = "me@x.cn";
        house.text430 = "SH-CARRIED";
        house.kind = 1;
        s.add_store_house(house);
    });
}

// The followers the server keeps for a share, or "absent" when it has no such share.
std::map<std::string, int> server_followers(const std::string& share_id, bool* present)
{
    *present = false;
    for (const testpeers::Share& share : peer().state().shares())
        if (share.id == share_id) {
            *present = true;
            // Hands out a copy, so the result stays as it was when the server goes on to the next
            // job.
            return share.followers;
        }
    // An empty map also stands for a share without followers, so the caller needs the flag to tell
    // the two apart.
    return {};
}

// Logs in for real and joins the worker to the registry, the facade and the local share list. A
// job's shares are saved in net_, the registry brings the server into line with them, and a
// follower record goes through the facade. The service functions hold this fixture's address, so
// the fixture has to outlive the worker.
class ShareRoad : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // Called for its effect: the server must be there before the log-in below.
        peer();
        ASSERT_TRUE(library().loaded()) << library().error();
        // The library writes its answers into buffers owned by the caller. The trailing
        // parentheses fill them with zeros, so each reads as an empty string until something is
        // written.
        std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
            messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
        // Zero means success. Without a log-in there is no instance id, so the set-up stops here.
        ASSERT_EQ(facade_.log_in("me@x.cn", "pw-me", "127.0.0.1", "LM-", id.get(), info.get(), friends.get(),
                                 messages.get(), pending.get(), machines.get()),
                  0);
        instance_id_ = id.get();
        ASSERT_FALSE(instance_id_.empty());
        UserInformation_Model own;
        own.set_account("me@x.cn");
        // The own record and the registry's identity must carry the instance id the server gave at
        // log-in, as the share calls are made in that name.
        own.set_instance_id(instance_id_);
        own.set_state(1);
        net_.set_my_user_info(own);

        // The registry as the program builds it, with this process's library instead of the program folder's.
        ShareRoomRegistry::Services rooms;
        rooms.identity = [this](std::string& account, std::string& instance_id) {
            account = "me@x.cn";
            instance_id = instance_id_;
            return true;
        };
        rooms.server_shares = [this](const std::string& account, const std::string& machine_key) {
            // Tells a list that was fetched in full from one that broke off. An incomplete answer
            // becomes nullopt, so the registry cannot mistake it for a server without shares.
            bool complete = false;
            std::list<NetShareFile> shares = facade_.get_share_list(account, machine_key, 1, net_, &complete);
            return complete ? std::optional<std::list<NetShareFile>>(std::move(shares)) : std::nullopt;
        };
        rooms.local_shares = [this](const std::string& account) { return net_.find_share_files(account); };
        rooms.add_followers = [this](ShareFile entry, ShareFile wanted) {
            return facade_.add_share_followers(std::move(entry), std::move(wanted));
        };
        rooms.upload = [this](const ShareFile& share, const std::string& machine_key) {
            return share_upload_request(share, machine_key, facade_);
        };
        rooms.delete_on_server = [this](const ShareFile& share) { return facade_.delete_share_on_server(share); };
        registry_ = std::make_unique<ShareRoomRegistry>(rooms);

        ShareWorker::Services services;
        services.save = [this](const std::list<ShareFile>& shares) { return net_.replace_share_files(shares); };
        // Looks up registry_ when a job runs and not now, so the registry must exist for as long
        // as the worker does.
        services.align = [this] { registry_->reload_shares(); };
        services.followers = [this](const VL_WareHouse_Follower_Data& record) {
            facade_.add_store_house_sync_folder_follower(record);
        };
        worker_ = std::make_unique<ShareWorker>(services);
    }

    void TearDown() override
    {
        // The worker goes first because its align service calls into the registry. After a set-up
        // that stopped early both pointers are still null and resetting them does nothing.
        worker_.reset();
        registry_.reset();
        DataFolderTest::TearDown();
    }

    // Loaded once, on first use, and kept for the whole process. The first use is the initialiser
    // of facade_, before SetUp runs.
    static const DynamicLibrary& library()
    {
        static const DynamicLibrary loaded = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
        return loaded;
    }

    // The list is the complete set of own shares and not a difference: one that is missing from it
    // is withdrawn, and an empty list withdraws everything. Followers are given only for an item
    // inside a sync folder.
    void post(std::list<ShareFile> shares, std::optional<VL_WareHouse_Follower_Data> followers = std::nullopt)
    {
        ShareWorker::Job job;
        job.shares = std::move(shares);
        job.followers = std::move(followers);
        worker_->post(std::move(job));
        // The worker runs apart from the test, so the server may be read only after it is idle. A
        // timeout ends just this helper; the caller goes on to its checks.
        ASSERT_TRUE(worker_->wait_idle(std::chrono::seconds(60)));
    }

    // The order matters: members are destroyed from the last to the first, so the worker and the
    // registry go before the facade and the net object they use.
    const SYSTEM_DK facade_{library()};
    ManageNetObj net_{quiet_services()};
    std::string instance_id_;
    std::unique_ptr<ShareRoomRegistry> registry_;
    std::unique_ptr<ShareWorker> worker_;
};

} // namespace

TEST_F(ShareRoad, ShareChangeAndWithdrawalReachTheServersRecord)
{
    const QString folder = home() + QStringLiteral("/work/docs");
    ASSERT_TRUE(QDir().mkpath(folder));
    ShareFile share;
    share.file().set_path(folder.toStdString());
    share.file().set_name("docs");
    share.set_owner_email("me@x.cn");
    share.set_permissions({FilePermission("p@x.cn", 1)});
    // Taken once before the loop, and the server's record is looked up by it in each step, so a
    // change of rights must not change the id.
    const std::string id = share.share_id();
    ASSERT_FALSE(id.empty());

    struct Step {
        const char* what;
        std::vector<FilePermission> grants; // empty: the share is withdrawn
        std::map<std::string, int> followers;
    };
    // The steps build on each other. p starts with right 1, drops to 2 while q joins with 1, then
    // p leaves, and at last nobody is left and the share itself must be gone.
    const Step steps[] = {
        {"new share", {FilePermission("p@x.cn", 1)}, {{"p@x.cn", 1}}},
        {"browse only for p, q added", {FilePermission("p@x.cn", 2), FilePermission("q@x.cn", 1)},
         {{"p@x.cn", 2}, {"q@x.cn", 1}}},
        {"p taken off", {FilePermission("q@x.cn", 1)}, {{"q@x.cn", 1}}},
        {"withdrawn", {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::list<ShareFile> shares;
        if (!step.grants.empty()) {
            share.set_permissions(step.grants);
            shares.push_back(share);
        }
        // A withdrawal posts an empty list, as there is no separate job for it.
        post(shares);
        bool present = false;
        const std::map<std::string, int> followers = server_followers(id, &present);
        EXPECT_EQ(present, !step.grants.empty());
        // The whole map is compared, so a follower left over from an earlier step fails the check
        // too.
        EXPECT_EQ(followers, step.followers);
        if (present) {
            const std::vector<testpeers::Share> all = peer().state().shares();
            for (const testpeers::Share& kept : all)
                if (kept.id == id) {
                    EXPECT_EQ(kept.owner, "me@x.cn");
                    EXPECT_EQ(kept.path, folder.toStdString());
                }
        }
        // What the worker saved is what the server now holds.
        net_.lock_share_file_list();
        // A check that does not leave the function, so the unlock below is reached even when it
        // fails.
        EXPECT_EQ(net_.share_file_list().size(), step.grants.empty() ? 0u : 1u);
        net_.unlock_share_file_list();
    }
}

// A share inside a registered sync folder: its friends follow the folder on the call server, lose it again on a
// change or the withdrawal; a share outside every sync folder leaves the folders' followers alone.
TEST_F(ShareRoad, ASharedItemInsideASyncFolderRegistersItsFollowers)
{
    VL_Warehouse_Model model(library());
    // Set before the first reload, so that the model knows for which account and machine it works.
    model.set_identity_source([] { return VL_Warehouse_Model::Identity{"me@x.cn", "MACHINE-1"}; });
    ASSERT_TRUE(model.reload("me@x.cn"));
    const QString synced = home() + QStringLiteral("/synced");
    const QString outside = home() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(synced + QStringLiteral("/reports")));
    ASSERT_TRUE(QDir().mkpath(outside));
    // The house is named by the value it carries in text430 and not by its id "SH-1".
    ASSERT_TRUE(model.create_sync_folder(synced.toStdString(), "SH-CARRIED"));
    ASSERT_EQ(model.sync_folders().size(), 1u);
    const std::string sync_id = model.sync_folders()[0].sync_uuid();

    auto folder_followers = [&] {
        for (const testpeers::SyncFolder& folder : peer().state().sync_folders())
            if (folder.folder_id == sync_id)
                return folder.followers;
        // The empty map returned after this would otherwise look like a folder without followers.
        ADD_FAILURE() << "the sync folder is gone";
        return std::map<std::string, int>();
    };
    // What a share action hands the worker for an item, as it finds it among the model's sync folders.
    auto record_for = [&](const QString& path, const std::vector<FollowerEntry>& followers) {
        // Gives no record when the path lies in none of the folders, and the caller then posts
        // without followers.
        auto record = share_notices::sync_follower_record(model.sync_folders(), "me@x.cn", path.toStdString(), "1");
        if (record)
            record->followers = followers;
        return record;
    };

    const QString item = synced + QStringLiteral("/reports");
    ShareFile share;
    share.file().set_path(item.toStdString());
    share.file().set_name("reports");
    share.set_owner_email("me@x.cn");
    share.set_permissions({FilePermission("p@x.cn", 1), FilePermission("q@x.cn", 2)});
    auto record = record_for(item, share_notices::for_new_share(share.permissions(), "reports",
                                                                item.toStdString(), "1").followers);
    ASSERT_TRUE(record.has_value()) << "the item lies inside the sync folder";
    EXPECT_EQ(record->store_house, sync_id);
    // The folder is the path below the sync folder with the flag "1" appended: "/synced/reports"
    // becomes "/reports" and then "/reports1".
    EXPECT_EQ(record->folder, "/reports1");
    post({share}, record);
    EXPECT_EQ(folder_followers(), (std::map<std::string, int>{{"p@x.cn", 1}, {"q@x.cn", 2}}));

    // A change that takes q off: q stops following, p keeps his right.
    const std::vector<FilePermission> before = share.permissions();
    share.set_permissions({FilePermission("p@x.cn", 1)});
    // Only q appears among the followers, with -1. p is in both lists with the same right, so
    // nothing is sent for p and the server keeps the entry.
    post({share}, record_for(item, share_notices::for_change(before, share.permissions(), "reports",
                                                             item.toStdString(), "1").followers));
    EXPECT_EQ(folder_followers(), (std::map<std::string, int>{{"p@x.cn", 1}}));

    // A share outside every sync folder takes the ordinary road: no record, the folder's followers unchanged.
    EXPECT_FALSE(record_for(outside, {}).has_value());
    // The match must end at a folder boundary, since "/synced2" also starts with "/synced".
    EXPECT_FALSE(record_for(home() + QStringLiteral("/synced2"), {}).has_value()) << "a name that only begins alike";
    ShareFile other;
    other.file().set_path(outside.toStdString());
    other.set_owner_email("me@x.cn");
    other.set_permissions({FilePermission("q@x.cn", 1)});
    // The first share is posted again along with the new one, because leaving it out would
    // withdraw it.
    post({share, other});
    EXPECT_EQ(folder_followers(), (std::map<std::string, int>{{"p@x.cn", 1}}));
    bool present = false;
    // q follows the second share in the server's share record, while the sync folder still lists p
    // alone.
    EXPECT_EQ(server_followers(other.share_id(), &present), (std::map<std::string, int>{{"q@x.cn", 1}}));
    EXPECT_TRUE(present);

    // The withdrawal: whoever had the share stops following; the sync folder stays registered.
    post({other}, record_for(item, share_notices::withdrawn_followers(share.permissions())));
    EXPECT_TRUE(folder_followers().empty());
    // Reads the folders anew, so that the count below does not rest on what the model held before
    // the withdrawal.
    model.reload("me@x.cn");
    EXPECT_EQ(model.sync_folders().size(), 1u);
}
