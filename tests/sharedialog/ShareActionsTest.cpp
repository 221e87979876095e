/*
 * Drives sharing, changing and withdrawing through the file browser and its share dialog, as a
 * user would click it. The browser hands each action to a share worker, which updates the share
 * list file, has the registry bring the server in line and sends notices to the friends' machines.
 * The server, the sending and the follower registration are replaced by containers in the fixture
 * that the worker fills in the background. The tests therefore wait for the worker to be idle
 * before they read those containers or load the list file.
 */
#include "common/SettingsFixture.h"
#include "contacts/DK_table_A.h"
#include "core/network/ManageNetObj.h"
#include "core/records/NetShareFile.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "qt/GbkCodec.h"
#include "sharing/LocalFilePage.h"
#include "sharing/ShareDialog.h"
#include "sharing/shares/ShareNotices.h"
#include "sharing/shares/ShareWorker.h"
#include "sharing/SharingPrompt.h"
#include "storehouse/VL_Warehouse_Model.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"

#include "toolkit/MY_QListView.h"

#include <QDir>
#include <QPushButton>
#include <QStandardItemModel>
#include <QFileInfo>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Paths in the share records are GBK bytes while the tests build them as QString, so each path
// crosses here before it is compared or stored.
std::string actions_gbk(const QString& text) { return to_gbk(text); }

UserInformation_Model friend_record(const std::string& account, int state)
{
    UserInformation_Model record;
    record.set_account(account);
    record.set_nickname("nick-" + account);
    record.set_state(state);
    record.set_friend_kind(2);
    return record;
}

// One notice to one machine. A friend signed in on two machines yields two of these for a single
// action.
struct SentAction {
    std::string receiver;
    std::string instance_id;
    FileShareMsgDataModel notice;
};

class ShareActions : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        ASSERT_TRUE(temp_.isValid());
        root_ = temp_.path();
        // HOME is pointed into the temporary folder so that the page does not depend on the real
        // home. The old value is kept because the environment outlives this test.
        old_home_ = qgetenv("HOME");
        qputenv("HOME", (root_ + "/home").toUtf8());
        for (const char* folder : {"home/Desktop", "work/photos", "work/docs"})
            ASSERT_TRUE(QDir().mkpath(root_ + "/" + folder));
        net_.my_user_info().set_account("me@x.cn");
        net_.my_user_info().set_state(1);
        net_.my_user_info().set_instance_id("own-instance-1");
        // p is first in the list but offline, while q and r are online. The dialog must therefore
        // reorder them, which the first test checks.
        net_.friend_list() = {friend_record("p@x.cn", 0), friend_record("q@x.cn", 1), friend_record("r@x.cn", 1)};
        // Someone else's share of the same folder (a list shared by two accounts on this machine).
        ShareFile foreign;
        foreign.set_owner_email("other@x.cn");
        foreign.file().set_path(actions_gbk(root_ + "/work/docs"));
        // The foreign share gives p the same rights a test would give, so only the owner's address
        // tells it from an own share.
        foreign.set_permissions({FilePermission("p@x.cn", 1)});
        net_.share_file_list().push_back(foreign);

        // The server's record of the own shares, kept by a share registry whose calls are stand-ins.
        ShareRoomRegistry::Services rooms;
        rooms.identity = [](std::string& account, std::string& instance_id) {
            account = "me@x.cn";
            instance_id = "own-instance-1";
            return true;
        };
        // The registry gets only the ids of what the server holds. That is enough to see which
        // local shares are new there and which ids are no longer wanted.
        rooms.server_shares = [this](const std::string&, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex_);
            std::list<NetShareFile> out;
            for (const auto& [id, share] : server_) {
                NetShareFile entry;
                entry.set_share_id(id);
                out.push_back(entry);
            }
            return out;
        };
        rooms.local_shares = [this](const std::string& account) { return net_.find_share_files(account); };
        rooms.upload = [this](const ShareFile& share, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex_);
            server_[share.share_id()] = share;
            return true;
        };
        // The wanted record replaces the stored one whole, so after a change server_ holds the new
        // permissions and not a mixture.
        rooms.add_followers = [this](ShareFile, ShareFile wanted) {
            std::lock_guard<std::mutex> lock(mutex_);
            server_[wanted.share_id()] = wanted;
            return true;
        };
        rooms.delete_on_server = [this](const ShareFile& share) {
            std::lock_guard<std::mutex> lock(mutex_);
            server_.erase(share.share_id());
            return true;
        };
        registry_ = std::make_unique<ShareRoomRegistry>(rooms);

        // Starts from the program's services over net_, so the list file is really written, and
        // then replaces the ones that would reach a server or another machine.
        ShareWorker::Services services = ShareWorker::Services::program(&net_);
        services.align = [this] { registry_->reload_shares(); };
        services.machines = [](const std::string& account) {
            return "1#" + account + "-inst-1,127.0.0.31#" + account + "-inst-2,127.0.0.32#";
        };
        services.fill_user = [](UserInformation_Model&) {};
        services.send = [this](const UserInformation_Model&, const UserInformation_Model& receiver,
                               const std::string& text, int kind) {
            EXPECT_EQ(kind, 8);
            FileShareMsgDataModel notice;
            // The text is read back from its archive form, so the tests check what a receiver
            // would get and not what the sender held.
            notice.from_archive_text(text);
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back({receiver.account(), receiver.instance_id(), notice});
        };
        services.followers = [this](const VL_WareHouse_Follower_Data& record) {
            std::lock_guard<std::mutex> lock(mutex_);
            followers_.push_back(record);
        };
        worker_ = std::make_shared<ShareWorker>(services);

        // Questions are answered with yes and messages are only collected, so no modal window
        // stops the test.
        sharing_prompt::set_hooks([this](const QString& text) { prompts_ << text; }, [](const QString&) { return true; });
        page_ = std::make_unique<LocalFilePage>(nullptr, nullptr, &net_);
        page_->resize(900, 600);
        browser_ = page_->get_lbrowse();
        browser_->set_share_worker(worker_);
        // The store houses' sync folders of this computer: none unless a test lists some.
        VL_Warehouse_Model::ServerCalls store_server;
        store_server.select_store_houses = [](const std::string&, std::vector<StoreHouseRecord>&, int) { return 0; };
        store_model_.set_server_calls(store_server);
        // Reads sync_folders_ at the time of the call. A test that fills the list must reload the
        // model afterwards, because the reload below has already seen it empty.
        store_model_.set_sync_folder_listing([this](const std::string&, int) {
            std::lock_guard<std::mutex> lock(mutex_);
            return sync_folders_;
        });
        store_model_.set_identity_source([] { return VL_Warehouse_Model::Identity{"me@x.cn", "MACHINE-1"}; });
        store_model_.reload("me@x.cn");
        browser_->set_store_model(&store_model_);
        QObject::connect(browser_, &lbrowse::share_message, [this](const QString& text) { messages_ << text; });
        browser_->go_to_path(actions_gbk(root_ + "/work"));
        // The folder is listed in the background, and the wait keeps the event loop running so its
        // result can arrive. The table is set up only after that, since select looks for its rows.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !browser_->listing_pending(); }, 60000));
        browser_->setTabel();
    }

    void TearDown() override
    {
        // The page goes first because its browser uses the worker; browser_ points into the page
        // and is invalid from here on. The hooks are cleared because they capture this fixture.
        page_.reset();
        worker_.reset();
        qputenv("HOME", old_home_);
        sharing_prompt::set_hooks({}, {});
        DataFolderTest::TearDown();
    }

    // Finds the row by path, since row numbers may change whenever the folder is listed again. It
    // waits first because an earlier action may have started a new listing.
    void select(const QString& path)
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return !browser_->listing_pending(); }, 60000));
        for (C_Table_Row* row : browser_->get_detail_table()->rows())
            if (from_gbk(row->file().get_path()) == path) {
                browser_->get_detail_table()->slot_clickIDrow(row->id());
                return;
            }
        ADD_FAILURE() << "no row for " << path.toStdString();
    }

    // The friend's row in the dialog's list, clicked.
    void pick(const std::string& account)
    {
        DK_ShareSelectFrom* dialog = browser_->get_share_dialog();
        ASSERT_NE(dialog, nullptr);
        DK_table_A* list = dialog->left_list()->lists().front();
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data(DK_table_A::kAccountRole).toString() == from_gbk(account)) {
                // Setting the current index does not emit clicked, so the signal the dialog
                // listens to is sent by hand.
                list->view()->setCurrentIndex(index);
                emit list->view()->clicked(index);
                return;
            }
        }
        ADD_FAILURE() << "no friend " << account;
    }

    // Waits for the worker and then loads the list with a separate ManageNetObj. What it returns
    // has thus been through the file and is not just the state held in net_.
    std::vector<ShareFile> stored_shares()
    {
        EXPECT_TRUE(worker_->wait_idle(std::chrono::seconds(30)));
        ManageNetObj reader;
        reader.load_share_list();
        reader.lock_share_file_list();
        std::vector<ShareFile> out(reader.share_file_list().begin(), reader.share_file_list().end());
        reader.unlock_share_file_list();
        return out;
    }

    // Returns the notices since the last call, reduced to the first machine of each friend so that
    // one action counts once. It empties sent_, so anything to be checked for both machines must
    // be read before.
    std::vector<std::tuple<std::string, int, QString>> notices_sent()
    {
        EXPECT_TRUE(worker_->wait_idle(std::chrono::seconds(30)));
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::tuple<std::string, int, QString>> out;
        for (const SentAction& sent : sent_)
            if (sent.instance_id == sent.receiver + "-inst-1")
                out.emplace_back(sent.receiver, sent.notice.kind(), from_gbk(sent.notice.notice()));
        sent_.clear();
        return out;
    }

    QTemporaryDir temp_;
    QString root_;
    QByteArray old_home_;
    ManageNetObj net_;
    // Guards server_, sent_, followers_ and sync_folders_, which the service functions touch while
    // the worker runs. prompts_ and messages_ are used without it.
    std::mutex mutex_;
    std::map<std::string, ShareFile> server_;
    std::vector<SentAction> sent_;
    std::vector<VL_WareHouse_Follower_Data> followers_;
    std::vector<StoreSyncFolderRecord> sync_folders_;
    VL_Warehouse_Model store_model_{StoreLinkCalls()};
    std::unique_ptr<ShareRoomRegistry> registry_;
    std::shared_ptr<ShareWorker> worker_;
    std::unique_ptr<LocalFilePage> page_;
    lbrowse* browser_ = nullptr;
    QStringList prompts_;
    QStringList messages_;
};

using Notices = std::vector<std::tuple<std::string, int, QString>>;

} // namespace

TEST_F(ShareActions, ShareChangeAndWithdrawReachTheListFileTheServerAndTheFriends)
{
    const QString photos = root_ + "/work/photos";
    select(photos);
    browser_->setshare();
    DK_ShareSelectFrom* dialog = browser_->get_share_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title_bar() != nullptr, true);
    ASSERT_TRUE(dialog->isVisible());
    // Online friends first.
    EXPECT_EQ(dialog->left_list()->lists().front()->held().front().account(), "r@x.cn");

    pick("p@x.cn");
    QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_EQ(messages_[0], photos + QStringLiteral(" 共享文件成功！"));

    std::vector<ShareFile> stored = stored_shares();
    // The foreign share from the set-up and the new one, which is appended at the end.
    ASSERT_EQ(stored.size(), 2u);
    const ShareFile& made = stored.back();
    EXPECT_EQ(made.owner_email(), "me@x.cn");
    EXPECT_EQ(from_gbk(made.file().get_path()), photos);
    ASSERT_EQ(made.permissions().size(), 1u);
    // The number is the right given: 1 is all rights and 2 is browsing only, as the notice texts
    // below spell out.
    EXPECT_EQ(made.permissions()[0], FilePermission("p@x.cn", 1));
    {
        // The lock lives in its own block because notices_sent takes the same mutex, which cannot
        // be locked twice by one thread.
        std::lock_guard<std::mutex> lock(mutex_);
        ASSERT_EQ(server_.count(made.share_id()), 1u);
        EXPECT_EQ(server_[made.share_id()].permissions()[0].account(), "p@x.cn");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ASSERT_EQ(sent_.size(), 2u);
        EXPECT_EQ(sent_[0].instance_id, "p@x.cn-inst-1");
        EXPECT_EQ(sent_[1].instance_id, "p@x.cn-inst-2");
    }
    EXPECT_EQ(notices_sent(), (Notices{{"p@x.cn", 1, QStringLiteral("  共享了文件《photos》(所有权限)")}}));

    // Change: p to browse only, q gains all rights.
    select(photos);
    ASSERT_EQ(browser_->is_shared(actions_gbk(photos)), 1);
    browser_->modificationsetshare();
    dialog = browser_->get_share_dialog();
    ASSERT_NE(dialog, nullptr);
    // The dialog opens with the rights now in force, so p already stands in the box for all
    // rights.
    ASSERT_EQ(dialog->all_box()->users().size(), 1u);
    QModelIndex p_row = dialog->all_box()->model()->index(0, 0);
    dialog->all_box()->view()->setCurrentIndex(p_row);
    emit dialog->all_box()->view()->clicked(p_row);
    // The order of these steps decides the rights: q is picked before but_B_B_clicked and ends
    // with 1, p is picked after it and ends with 2.
    pick("q@x.cn");
    dialog->but_B_B_clicked();
    pick("p@x.cn");
    dialog->click_share();
    EXPECT_EQ(messages_.back(), photos + QStringLiteral(" 修改共享成功！"));
    stored = stored_shares();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.back().permissions(),
              (std::vector<FilePermission>{FilePermission("q@x.cn", 1), FilePermission("p@x.cn", 2)}));
    // The two friends get different kinds of notice from one change: p, who had the share, gets
    // kind 2 with the old and the new right, while q gets kind 1 as for a first share.
    EXPECT_EQ(notices_sent(),
              (Notices{{"p@x.cn", 2, QStringLiteral("  修改了文件《photos》的共享权限（所有权限->浏览权限）")},
                       {"q@x.cn", 1, QStringLiteral("  共享了文件《photos》(所有权限)")}}));

    // Withdrawal: both told, the share gone from the file and from the server.
    select(photos);
    browser_->unsetshare();
    EXPECT_EQ(messages_.back(), photos + QStringLiteral(" 取消共享文件成功！"));
    stored = stored_shares();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].owner_email(), "other@x.cn");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_TRUE(server_.empty());
        // Looks at the notices to both machines, and has to do so before notices_sent below
        // empties the list.
        for (const SentAction& sent : sent_) {
            EXPECT_EQ(sent.notice.text1(), "");
            EXPECT_EQ(sent.notice.text5(), "0");
        }
    }
    EXPECT_EQ(notices_sent(), (Notices{{"q@x.cn", 3, QStringLiteral("  取消了共享文件《photos》")},
                                       {"p@x.cn", 3, QStringLiteral("  取消了共享文件《photos》")}}));
}

// Sharing inside a store-house sync folder: the friends given rights are registered as the folder's followers
// under its sync id and the item's path below it; the withdrawal takes them off again.
TEST_F(ShareActions, SharingInsideASyncFolderRegistersAndWithdrawsItsFollowers)
{
    StoreSyncFolderRecord work;
    // The indexes used are the name, the local folder and the sync id. The folder must be GBK,
    // because it is compared with the browser's path.
    work.texts_a[0] = "work";
    work.texts_a[1] = actions_gbk(root_ + "/work");
    work.texts_a[4] = "SYNC-1";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sync_folders_ = {work};
    }
    // The model took an empty list during the set-up and has to ask again to learn of this folder.
    store_model_.reload("me@x.cn");
    std::string folder_id, rest;
    // The part below the sync folder is returned with its leading slash: /work/photos inside /work
    // leaves "/photos". A path outside every sync folder is refused.
    ASSERT_TRUE(browser_->find_sync_folder(actions_gbk(root_ + "/work/photos"), folder_id, rest));
    EXPECT_EQ(folder_id, "SYNC-1");
    EXPECT_EQ(rest, "/photos");
    EXPECT_FALSE(browser_->find_sync_folder(actions_gbk(root_ + "/home"), folder_id, rest));

    const QString photos = root_ + "/work/photos";
    select(photos);
    browser_->setshare();
    pick("p@x.cn");
    QTest::mouseClick(browser_->get_share_dialog()->ok_button(), Qt::LeftButton);
    // Besides counting, this call waits for the worker, so the follower record is in place before
    // it is taken.
    ASSERT_EQ(stored_shares().size(), 2u);
    std::vector<VL_WareHouse_Follower_Data> registered;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registered.swap(followers_);
    }
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].owner, "me@x.cn");
    EXPECT_EQ(registered[0].store_house, "SYNC-1");
    // The item's path carries its kind as a last character, here 1 for a folder, so "/photos"
    // becomes "/photos1". The withdrawal must use the same text to reach the same entry.
    EXPECT_EQ(registered[0].folder, "/photos1");
    // Each entry is the account and the right with a sign: +1 grants right 1, and the -1 after the
    // withdrawal takes it away.
    EXPECT_EQ(share_notices::follower_text(registered[0].followers), "p@x.cn,+1");
    EXPECT_EQ(notices_sent().size(), 1u) << "the friend is told as for any share";

    select(photos);
    browser_->unsetshare();
    ASSERT_EQ(stored_shares().size(), 1u);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap puts the earlier record back into followers_, where nothing reads it again;
        // registered now holds only the record of the withdrawal.
        registered.swap(followers_);
    }
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].folder, "/photos1");
    EXPECT_EQ(share_notices::follower_text(registered[0].followers), "p@x.cn,-1");
}

TEST_F(ShareActions, AnotherAccountsShareIsNeverTouched)
{
    const QString docs = root_ + "/work/docs";
    select(docs);
    browser_->unsetshare();
    // Success is reported although the signed-in account has no share here to withdraw. The checks
    // below show that nothing else happened.
    EXPECT_EQ(messages_.back(), docs + QStringLiteral(" 取消共享文件成功！"));
    const std::vector<ShareFile> stored = stored_shares();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].owner_email(), "other@x.cn");
    EXPECT_TRUE(notices_sent().empty());
    // The foreign share does give p a right on this folder, but the lookup goes by owner and finds
    // none. Setting permissions is refused for the same reason.
    EXPECT_TRUE(browser_->share_permissions(actions_gbk(docs)).empty());
    EXPECT_FALSE(browser_->set_share_permissions(actions_gbk(docs), {FilePermission("z", 1)}));
}

TEST_F(ShareActions, DialogModesAndSignedOut)
{
    const QString photos = root_ + "/work/photos";
    select(photos);
    browser_->show_share_dialog(actions_gbk(photos), 0);
    DK_ShareSelectFrom* first = browser_->get_share_dialog();
    ASSERT_NE(first, nullptr);
    // Asking again in another mode while the dialog is open must keep the same dialog, not stack a
    // second one over it.
    browser_->show_share_dialog(actions_gbk(photos), 2);
    EXPECT_EQ(browser_->get_share_dialog(), first);
    EXPECT_TRUE(first->isVisible());
    first->close();

    // State 0 means signed out. Sharing then creates no dialog, so the pointer from before is
    // still the one returned.
    net_.my_user_info().set_state(0);
    browser_->setshare();
    EXPECT_EQ(browser_->get_share_dialog(), first);
}
