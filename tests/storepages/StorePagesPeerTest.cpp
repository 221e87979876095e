// The automatic-backup page and the create dialog against the call-server test peer, with the sync manager
// following every registration and removal.

#include "StoreFixtures.h"
#include "PeerProcess.h"
#include "support/WaitUntil.h"

#include "DynamicLibrary.h"
#include "core/facade/SYSTEM_DK.h"
#include "qt/GbkCodec.h"
#include "core/network/ManageNetObj.h"
#include "sharing/LocalFilePage.h"
#include "sharing/lbrowse.h"
#include "storehouse/Auto_Backup_Page.h"
#include "storehouse/StoreSyncClient.h"
#include "storehouse/SyncFolder_ViewTable.h"
#include "storehouse/SyncStatusBoard.h"
#include "storehouse/VL_CreateStoreSyncFolder_From.h"
#include "storehouse/VL_Sync_Manage.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/My_button.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace storepages;

namespace {

// The store house's own id and the id its sync folders carry differ on purpose: a folder
// registered with "H1" must come back under "SH-5", so mixing the two up shows in the tests.
const std::string kHouse = "H1";
const std::string kCarried = "SH-5";
const std::string kPeerId = "STORE-PEER-0053";

// Replaces the whole content, so writing an empty array clears the peer's script.
void write_file(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

// Loaded on first use and then shared by the tests until the program ends. A failed load is kept
// too, which is why SetUp checks loaded() before using it.
const DynamicLibrary& module()
{
    static const DynamicLibrary loaded = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return loaded;
}

// One peer process serves the whole suite, while each test signs in again and gets its own model
// and manager. The folders the server holds outlive a test, so a test that registers one must
// remove it before it ends.
class StorePagesPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        work_ = new QTemporaryDir;
        QDir().mkpath(work_->filePath("tree"));
        const QString seed = work_->filePath("seed.json");
        // The stream is a temporary: it closes at the end of this statement, so the seed is
        // complete on disk before the peer starts.
        std::ofstream(seed.toStdString())
            << R"({"accounts": [{"email": ")" << kOwner << R"(", "password_md5": "pw"}],
                  "store_houses": [{"id": ")" << kHouse << R"(", "path": "Store", "size": "1GB", "owner": ")" << kOwner
            << R"(", "machine_key": "", "text": ")" << kCarried << R"(", "kind": 1, "followers": {},
                     "store": {"peer_id": ")" << kPeerId << R"(", "tree": ")" << work_->filePath("tree").toStdString()
            << R"("}}]})";
        write_file(work_->filePath("script"), "");
        peers_ = new testpeers::PeerProcess(TESTPEERS_PROGRAM, seed.toStdString(),
                                            {"--store-script", work_->filePath("script").toStdString()});
        // Set once the peer's address is known and before SetUp signs in. The last argument
        // replaces a value already in the environment.
        setenv("VARBOLINTE_SERVER", peers_->address().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        // The peer goes first, because the seed, the script and the tree it was given lie in the
        // folder deleted next.
        delete peers_;
        delete work_;
    }
    void SetUp() override
    {
        ASSERT_TRUE(peers_->running());
        ASSERT_TRUE(module().loaded()) << module().error();
        const SYSTEM_DK facade(module());
        // log_in() is passed no lengths, so the room for its answers is fixed here. The trailing
        // () zeroes each buffer, which makes it an empty string until something is written.
        std::unique_ptr<char[]> id(new char[1025]()), info(new char[65535]()), friends(new char[65535]()),
            messages(new char[65535]()), pending(new char[65535]()), machines(new char[65535]());
        ASSERT_EQ(facade.log_in(kOwner.c_str(), "pw", "127.0.0.1", "LM-", id.get(), info.get(), friends.get(),
                                messages.get(), pending.get(), machines.get()),
                  0);
        model = std::make_unique<VL_Warehouse_Model>(module());
        model->set_identity_source([] { return VL_Warehouse_Model::Identity{kOwner, kMachine}; });
        manager = std::make_unique<VL_Sync_Manage>(*model);
        // The clients are made and handed their folders; none reaches the store in the test's time.
        manager->set_client_factory([](const std::string& account, const std::string& addresses, const std::string& peer) {
            StoreSyncClient::Options o;
            // The null handle stands for a failed connection, so these clients hold their folders
            // without a store behind them.
            o.calls.connect = [](const std::string&, const std::string&, const std::string&) { return VL_ContHandle(nullptr); };
            o.wake_ms = 3600 * 1000;
            return new StoreSyncClient(account, addresses, peer, o);
        });
        ASSERT_TRUE(model->reload(kOwner));
    }
    void TearDown() override
    {
        // The clients are noted before they are stopped, while the manager can still name them. A
        // QPointer turns null when its object is destroyed, which is what the wait below looks
        // for.
        std::vector<QPointer<StoreSyncClient>> clients;
        for (const QString& id : manager->client_ids())
            clients.emplace_back(manager->client(id));
        manager->stop_all_clients();
        EXPECT_TRUE(wait_until([&] {
            for (auto& c : clients)
                if (!c.isNull())
                    return false;
            return true;
        }, std::chrono::seconds(10), WaitEvents::run_and_delete));
        // The manager was built on *model, so it has to go before the model does.
        manager.reset();
        model.reset();
    }

    static QTemporaryDir* work_;
    static testpeers::PeerProcess* peers_;
    std::unique_ptr<VL_Warehouse_Model> model;
    std::unique_ptr<VL_Sync_Manage> manager;
};

QTemporaryDir* StorePagesPeer::work_ = nullptr;
testpeers::PeerProcess* StorePagesPeer::peers_ = nullptr;

} // namespace

// Follows one folder through its whole life: chosen in the page, held by the server, handed to a
// client, shown as a row, refused the second time and finally removed.
TEST_F(StorePagesPeer, TheWizardRegistersWithTheOneStoreHouseAndTheRowFollowsItsClient)
{
    // Installed before the first click, so the folder chooser is answered from the list instead of
    // opening a window.
    PromptRecorder prompts;
    QTemporaryDir local;
    QDir().mkpath(local.filePath("photos"));
    Auto_Backup_Page page(nullptr);
    page.set_model(model.get());
    page.resize(900, 520);
    page.show();
    SyncFolder_ViewTable* table = page.table();
    QObject::connect(manager.get(), &VL_Sync_Manage::signalSyncStatusChanged, &page,
                     &Auto_Backup_Page::slot_SyncStatusChanged);
    // The spy lives through the whole test and its count adds up: 1 after the registration, 2
    // after the removal.
    QSignalSpy answered(table, &SyncFolder_ViewTable::registration_done);
    auto shown = [&](int rows) {
        // The fill count is taken before the refresh. Without it, rows left by an earlier fill
        // could already match the expected number and end the wait too soon.
        const int before = table->fills_taken();
        page.refresh_sync_table();
        return wait_until([&] { return table->fills_taken() > before && table->rows_current() &&
                                       table->item_rows().size() == rows; },
                          std::chrono::seconds(10), WaitEvents::run_and_delete);
    };
    // The server must hold no folder at the start, or the counts below would be off by what an
    // earlier test left.
    ASSERT_TRUE(shown(0));

    prompts.folder_answers = {local.filePath("photos")};
    page.add_button()->click();
    ASSERT_TRUE(wait_until([&] { return answered.count() == 1; }));
    EXPECT_TRUE(answered.at(0).at(0).toBool());
    EXPECT_TRUE(prompts.notices.empty());
    // The call server holds the folder under the store house's sync id, and the manager gave it to a client.
    std::vector<StoreSyncFolderRecord> held = model->query_sync_folders(kOwner, 1);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path(), to_gbk(local.filePath("photos")));
    EXPECT_EQ(held[0].store_house_id(), kCarried);
    EXPECT_EQ(held[0].machine_key(), kMachine);
    // The manager names its client by the store house's own id "H1", although the folder it handed
    // over carries "SH-5".
    ASSERT_EQ(manager->client_ids(), QStringList{QString::fromStdString(kHouse)});
    const QString uuid = QString::fromStdString(held[0].sync_uuid());
    // The client maps the sync id to the local path as a QString, while the server's record holds
    // the same path in GBK bytes.
    EXPECT_EQ(manager->client(QString::fromStdString(kHouse))->sync_folders(),
              (QMap<QString, QString>{{uuid, local.filePath("photos")}}));

    ASSERT_TRUE(shown(1));
    SyncFolder_ViewTable_ItemRow* row = table->row_of(uuid);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->folder_caption()->text(), QStringLiteral("photos"));
    EXPECT_EQ(row->house_caption()->toolTip(), QString::fromStdString(kOwner) + QStringLiteral("的仓库"));
    // A client's report reaches the row through the manager, as the main window passes it on.
    manager->slot_SyncStatusChanged(uuid, 3, QString());
    // No wait is needed: manager and page live on the test's thread, so the signal runs the page's
    // slot before the call above returns.
    EXPECT_EQ(row->status_label()->text(), QStringLiteral("正在同步..."));

    // The same folder again is refused by the page, before any call.
    prompts.folder_answers = {local.filePath("photos")};
    page.add_button()->click();
    EXPECT_EQ(prompts.texts(), std::vector<QString>{QStringLiteral("该目录已经在同步目录中了，请更换目录")});

    // Removal: the server forgets it, the row goes, and the client keeps no folders.
    row->delete_button()->click();
    // A count of exactly 2 also shows that the refused second add gave no answer of its own; the
    // removal reports through the same signal as the registration.
    ASSERT_TRUE(wait_until([&] { return answered.count() == 2; }));
    EXPECT_TRUE(answered.at(1).at(0).toBool());
    EXPECT_TRUE(model->query_sync_folders(kOwner, 1).empty());
    ASSERT_TRUE(shown(0));
    // The client itself stays with the manager after its last folder is gone; just its map is
    // empty.
    EXPECT_TRUE(manager->client(QString::fromStdString(kHouse))->sync_folders().isEmpty());
    // The workers use the test's model: let them end first.
    EXPECT_TRUE(wait_until([&] { return table->fills_running() == 0 && table->calls_running() == 0; }));
}

// Uses one dialog twice: first with an id the server does not know, which must leave it open with
// a notice, then with a real one, which must close it.
TEST_F(StorePagesPeer, TheCreateDialogShowsWhatTheServerRefused)
{
    PromptRecorder prompts;
    QTemporaryDir local;
    auto* dialog = new VL_CreateStoreSyncFolder_From(300, 180);
    // The dialog deletes itself on closing, so the plain pointer must not be used after that. This
    // one turns null and tells the test when it happened.
    QPointer<VL_CreateStoreSyncFolder_From> alive(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->set_model(model.get());
    dialog->reset_for_warehouse("NO-SUCH-HOUSE");
    dialog->show();
    prompts.folder_answers = {local.path()};
    dialog->browse_button()->click();
    // Connected before the OK click, so the answer cannot come before the spy listens.
    QSignalSpy done(dialog, &VL_CreateStoreSyncFolder_From::registration_done);
    dialog->ok_button()->click();
    ASSERT_TRUE(wait_until([&] { return done.count() == 1; }));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_EQ(prompts.texts(), std::vector<QString>{QStringLiteral("仓库服务器拒绝了该目录的同步登记，请稍后再试")});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(model->query_sync_folders(kOwner, 1).empty());

    // With the shown store house's id it is registered and the dialog closes.
    dialog->reset_for_warehouse(QString::fromStdString(kHouse));
    prompts.folder_answers = {local.path()};
    dialog->browse_button()->click();
    dialog->ok_button()->click();
    // run_and_delete is needed here: closing just schedules the deletion, and the pointer stays
    // set until that event is handled.
    ASSERT_TRUE(wait_until([&] { return alive.isNull(); }, std::chrono::seconds(10), WaitEvents::run_and_delete));
    std::vector<StoreSyncFolderRecord> held = model->query_sync_folders(kOwner, 1);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].path(), to_gbk(local.path()));
    // The peer is shared by the suite, so the folder is taken off the server again for the tests
    // that follow.
    model->remove_sync_folder_by_id(held[0].sync_uuid());
    EXPECT_TRUE(model->query_sync_folders(kOwner, 1).empty());
}

// A run's result travels from the client through the manager to the status board and both windows.
// Each failing case is followed by a good run, so the test covers the warning and the return from
// it.
TEST_F(StorePagesPeer, EachFailedRunShowsItsWarningAndReasonOnTheBackupPageAndInTheStoreHouseView)
{
    PromptRecorder prompts;
    QTemporaryDir local, cache;
    const QString photos = local.filePath("photos");
    QDir().mkpath(photos);
    write_file(photos + "/a.txt", "a");
    SyncStatusBoard::instance().clear();
    // Real clients, whose runs the test starts on its own thread.
    manager->set_client_factory([&cache](const std::string& account, const std::string& addresses,
                                         const std::string& peer) {
        StoreSyncClient::Options o;
        o.calls = facade_link_calls(module());
        o.cache_folder = cache.path();
        // An hour between wakes is far longer than the waits below, so a timed run does not mix
        // with the scripted ones.
        o.wake_ms = 3600 * 1000;
        return new StoreSyncClient(account, addresses, peer, o);
    });
    // Must follow the change of factory: the registration is what makes the manager create the
    // client, and the fixture's factory would give one that cannot connect.
    ASSERT_TRUE(model->create_sync_folder(to_gbk(photos), kHouse));
    const std::vector<StoreSyncFolderRecord> held = model->query_sync_folders(kOwner, 1);
    ASSERT_EQ(held.size(), 1u);
    const QString uuid = QString::fromStdString(held[0].sync_uuid());
    StoreSyncClient* client = manager->client(QString::fromStdString(kHouse));
    ASSERT_NE(client, nullptr);

    // The backup page, and the local browser's view of the store house, as the main window connects them.
    Auto_Backup_Page page(nullptr);
    page.set_model(model.get());
    page.resize(900, 520);
    page.show();
    QObject::connect(manager.get(), &VL_Sync_Manage::signalSyncStatusChanged, &page,
                     &Auto_Backup_Page::slot_SyncStatusChanged);
    SyncFolder_ViewTable* table = page.table();
    const int fills = table->fills_taken();
    page.refresh_sync_table();
    ASSERT_TRUE(wait_until([&] { return table->fills_taken() > fills && table->rows_current() && table->row_of(uuid); },
                           std::chrono::seconds(10), WaitEvents::run_and_delete));
    ManageNetObj net;
    net.my_user_info().set_account(kOwner);
    // The id contains kMachine, the machine the folder is registered under; the store-house view
    // lists the folders of this computer alone.
    net.my_user_info().set_instance_id("@C++|" + kMachine + "A");
    net.my_user_info().set_state(1);
    LocalFilePage files(nullptr, nullptr, &net);
    files.resize(900, 600);
    lbrowse* browser = files.get_lbrowse();
    browser->set_store_model(model.get());
    browser->show_store_house(kHouse);
    auto view_state = [&]() -> QString {
        for (C_Table_Row* row : browser->get_detail_table()->rows())
            if (from_gbk(row->file().get_name()) == QStringLiteral("photos"))
                return from_gbk(row->file().store_state_text());
        // A null string while the view has no such row, for instance during a listing, so the wait
        // in run() keeps polling instead of failing.
        return QString();
    };

    // One run on the test's thread; its reports reach both windows through the manager.
    auto run = [&](const QByteArray& script) {
        write_file(work_->filePath("script"), script);
        SyncFolderStatus before;
        // On the first run the board has no entry, as it was cleared above, and before keeps its
        // default time.
        SyncStatusBoard::instance().status(uuid, before);
        client->startSyncWork(true);
        // The script is emptied as soon as the run returns, so a refusal or cut meant for this run
        // cannot hit the next one.
        write_file(work_->filePath("script"), "");
        return wait_until([&] {
            SyncFolderStatus now;
            // Code 4 ends a failed run as well as a good one, so it is the changed time that tells
            // this run's end from the previous one's. The view must also have finished listing and
            // show the same text as the board.
            return SyncStatusBoard::instance().status(uuid, now) && now.code == 4 && now.time != before.time &&
                   !browser->listing_pending() && view_state() == now.state_text();
        }, std::chrono::seconds(60), WaitEvents::run_and_delete);
    };
    // A good run has to come first: it sets the time in step that the failure texts below repeat.
    ASSERT_TRUE(run(""));
    SyncFolder_ViewTable_ItemRow* row = table->row_of(uuid);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->ok_icon()->isHidden());
    SyncFolderStatus synced;
    ASSERT_TRUE(SyncStatusBoard::instance().status(uuid, synced));
    QString in_step = SyncFolderStatus::in_step_text(synced.last_in_step);
    EXPECT_EQ(row->status_label()->text(), in_step);
    EXPECT_EQ(view_state(), in_step);

    // before() sets up the failure and after() undoes it once the run is over. Both capture the
    // test's locals by reference.
    struct Case {
        const char* what;
        std::function<void()> before, after;
        QByteArray script;
        QString reason;
    };
    // The first case fails with an empty script because its folder is renamed away; the other two
    // fail through the script's line. b.bin from the last case is left in place for the check
    // after the loop.
    const Case cases[] = {
        {"missing folder", [&] { QDir().rename(photos, photos + "-away"); }, [&] { QDir().rename(photos + "-away", photos); },
         "", QStringLiteral("同步目录不存在，未同步")},
        {"refused by the store", [] {}, [] {}, "50008 refuse\n", QStringLiteral("仓库拒绝同步该目录，未同步")},
        // The store granted the run and closes the connection at the listing.
        {"cut mid-run", [&] { write_file(photos + "/b.bin", QByteArray(300000, 'b')); }, [] {}, "50001 cut\n",
         QStringLiteral("与仓库的连接断开，同步未完成")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        ASSERT_TRUE(run(c.script));
        c.after();
        // The row is looked up again after each run rather than kept, since a refill of the table
        // may have replaced it.
        row = table->row_of(uuid);
        ASSERT_NE(row, nullptr);
        EXPECT_FALSE(row->warning_icon()->isHidden());
        EXPECT_TRUE(row->ok_icon()->isHidden());
        // The reason, and the time of the run that brought the store in step, not of this one.
        EXPECT_EQ(row->status_label()->text(), c.reason + '\n' + in_step);
        EXPECT_EQ(view_state(), c.reason + '\n' + in_step);

        // The next run that brings the store in step shows the tick again.
        ASSERT_TRUE(run(""));
        EXPECT_FALSE(table->row_of(uuid)->ok_icon()->isHidden());
        EXPECT_TRUE(table->row_of(uuid)->warning_icon()->isHidden());
        EXPECT_TRUE(view_state().startsWith(QStringLiteral("最后同步时间 ")));
        ASSERT_TRUE(SyncStatusBoard::instance().status(uuid, synced));
        // The good run moved the time in step, and the next case's failure must show this newer
        // one.
        in_step = SyncFolderStatus::in_step_text(synced.last_in_step);
    }
    // The run that first met b.bin was cut, so finding it in the store's tree shows that the good
    // run after it carried the file over.
    EXPECT_TRUE(QFileInfo::exists(work_->filePath("tree/" + uuid + "/b.bin")));

    ASSERT_TRUE(model->remove_sync_folder_by_id(held[0].sync_uuid()));
    // Page and browser are about to be destroyed, and the model follows in TearDown, so their
    // workers have to be finished first.
    EXPECT_TRUE(wait_until([&] { return table->fills_running() == 0 && table->calls_running() == 0 &&
                                        !browser->listing_pending(); }));
    // The board is one shared instance, so this folder's state would otherwise remain for later
    // tests.
    SyncStatusBoard::instance().clear();
}
