// The local browser's store-house view: the store houses on the home level, the sync folders of this computer
// that one holds, the create dialog opened from it, and the registrations other pages ask of the browser.

#include "StoreFixtures.h"

#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/LocalFilePage.h"
#include "sharing/ShareDialog.h"
#include "storehouse/Auto_Backup_Page.h"
#include "storehouse/SyncStatusBoard.h"
#include "support/RecordingShell.h"
#include "sharing/lbrowse.h"
#include "storehouse/VL_CreateStoreSyncFolder_From.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"

#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace storepages;

namespace {

class LocalStoreHouseView : public ::testing::Test {
protected:
    void SetUp() override
    {
        net.my_user_info().set_account(kOwner);
        net.my_user_info().set_instance_id("@C++|" + kMachine + "A");
        net.my_user_info().set_state(1);
        page = std::make_unique<LocalFilePage>(nullptr, nullptr, &net);
        page->resize(900, 600);
        browser = page->get_lbrowse();
        browser->set_store_model(&scripted.model);
        QDir().mkpath(local.filePath("photos/2026"));
        scripted.set({house("H1", "carried-1", "boss@example.com")},
                     {folder("u1", to_gbk(local.filePath("photos")), "carried-1"),
                      folder("u2", "/elsewhere/x", "carried-1", "ANOTHER")});
        browser->home();
    }
    void TearDown() override
    {
        // The workers use the test's model: let them end first.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !browser->listing_pending() && browser->store_calls_running() == 0; },
                                    60000));
        page.reset();
    }
    C_Table_Row* row_named(const QString& name)
    {
        for (C_Table_Row* row : browser->get_detail_table()->rows())
            if (from_gbk(row->file().get_name()) == name)
                return row;
        return nullptr;
    }
    bool settled() { return QTest::qWaitFor([this] { return !browser->listing_pending(); }, 60000); }
    // The store-house view of H1, read from the model.
    void open_store_house()
    {
        C_Table_Row* house_row = row_named(QStringLiteral("boss@example.com的仓库"));
        ASSERT_NE(house_row, nullptr);
        browser->slot_table_doubleclick(house_row);
        ASSERT_TRUE(settled());
        ASSERT_EQ(browser->get_level(), lbrowse::kStoreHouse);
    }
    // The state a sync folder's row shows: its entry's text, and the second cell's line and tip.
    struct Shown {
        QString state, line, tip;
    };
    Shown shown(const QString& name)
    {
        C_Table_Row* row = row_named(name);
        if (row == nullptr || row->cells().size() < 2)
            return {};
        auto* label = qobject_cast<QLabel*>(row->cells().at(1)->widget());
        return {from_gbk(row->file().store_state_text()), label ? label->text() : QString(),
                label ? label->toolTip() : QString()};
    }

    QTemporaryDir local;
    ScriptedModel scripted;
    PromptRecorder prompts;
    ManageNetObj net;
    std::unique_ptr<LocalFilePage> page;
    lbrowse* browser = nullptr;
};

} // namespace

TEST_F(LocalStoreHouseView, TheStoreHouseListsThisComputersFoldersAndOpensTheCreateDialog)
{
    C_Table_Row* house_row = row_named(QStringLiteral("boss@example.com的仓库"));
    ASSERT_NE(house_row, nullptr) << "the store house on the home level";
    browser->slot_table_doubleclick(house_row);
    ASSERT_TRUE(settled());
    EXPECT_EQ(browser->get_level(), lbrowse::kStoreHouse);
    EXPECT_EQ(browser->shown_store_house(), "H1");
    ASSERT_EQ(browser->store_folders().size(), 1u) << "only this computer's";
    EXPECT_NE(row_named(QStringLiteral("photos")), nullptr);
    EXPECT_TRUE(browser->context_menu_texts().contains(QStringLiteral("创建同步目录")));

    browser->create_store_folder();
    VL_CreateStoreSyncFolder_From* dialog = browser->get_store_folder_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->store_house_id(), QStringLiteral("H1"));
    EXPECT_EQ(dialog->size(), QSize(300, 180));
    dialog->folder_edit()->setText(local.filePath("photos/2026"));
    dialog->name_edit()->setText(QStringLiteral("2026"));
    EXPECT_EQ(dialog->refusal(), QStringLiteral("该目录已经在同步目录中了，请更换目录")) << "checked against the listed folders";
    browser->create_store_folder();
    EXPECT_NE(browser->get_store_folder_dialog(), dialog) << "a new dialog each time";

    // The refresh reads the store house again; back goes home.
    scripted.set(scripted.houses, {});
    browser->m_refresh();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(browser->store_folders().empty());
    browser->back();
    EXPECT_EQ(browser->get_level(), lbrowse::kHome);
}

TEST_F(LocalStoreHouseView, AFolderRegisteredThroughTheCreateDialogIsListedAtOnce)
{
    open_store_house();
    ASSERT_EQ(browser->store_folders().size(), 1u);
    QDir().mkpath(local.filePath("music"));
    browser->create_store_folder();
    VL_CreateStoreSyncFolder_From* dialog = browser->get_store_folder_dialog();
    ASSERT_NE(dialog, nullptr);
    prompts.folder_answers = {local.filePath("music")};
    dialog->browse_button()->click();
    dialog->ok_button()->click();
    // The browser that opened the dialog reads the store house again once the server took the folder.
    ASSERT_TRUE(QTest::qWaitFor([this] { return row_named(QStringLiteral("music")) != nullptr; }, 60000));
    ASSERT_TRUE(settled());
    EXPECT_EQ(browser->store_folders().size(), 2u);
    EXPECT_TRUE(prompts.notices.empty());
}

TEST_F(LocalStoreHouseView, DirectRegistrationAndRemovalShowWhatTheServerRefused)
{
    browser->slot_delete_store_file_directly(local.filePath("other"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.notices.size() == 1; }, 60000));
    EXPECT_EQ(prompts.notices[0].text, QStringLiteral("该目录不是同步目录"));
    EXPECT_EQ(prompts.notices[0].parent, browser);

    scripted.answer = -1;
    browser->slot_delete_store_file_directly(local.filePath("photos"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.notices.size() == 2; }, 60000));
    EXPECT_EQ(prompts.notices[1].text, QStringLiteral("仓库服务器没有删除该同步目录，请稍后再试"));
    ASSERT_EQ(scripted.calls_made().size(), 1u);
    EXPECT_EQ(scripted.calls_made()[0].id, "u1");

    scripted.answer = 0;
    browser->slot_create_store_file_directly(local.filePath("photos/2026"), "H1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.notices.size() == 3; }, 60000));
    EXPECT_EQ(prompts.notices[2].text, QStringLiteral("该目录已经在同步目录中了，请更换目录"));
    browser->slot_create_store_file_directly(local.filePath("fresh"), "H1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return scripted.calls_made().size() == 2; }, 60000));
    EXPECT_EQ(scripted.calls_made()[1].path, to_gbk(local.filePath("fresh")));
    EXPECT_EQ(scripted.calls_made()[1].flag, 0);
}

TEST_F(LocalStoreHouseView, TheShareDialogsChooserRegistersThroughTheBrowser)
{
    RecordingShell shell(&net);
    shell.browser = browser;
    DK_ShareSelectFrom dialog(480, 530, DK_ShareSelectFrom::kNewShare, &net);
    Auto_Backup_Page__selectWarehouse* chooser = dialog.warehouse_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->isHidden());
    chooser->set_local_path(local.filePath("fresh"));
    chooser->fill_warehouses({house("HOUSE-1", "carried-1", kOwner), house("HOUSE-2", "carried-2", kOwner)});
    chooser->show();
    chooser->cancel_button()->click();
    EXPECT_TRUE(chooser->isHidden());

    chooser->show();
    chooser->list()->setCurrentRow(1);
    chooser->ok_button()->click();
    EXPECT_TRUE(chooser->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scripted.calls_made().size() == 1; }, 60000));
    EXPECT_EQ(scripted.calls_made()[0].store_house, "HOUSE-2");
    EXPECT_EQ(scripted.calls_made()[0].path, to_gbk(local.filePath("fresh")));
}

TEST_F(LocalStoreHouseView, EachSyncFolderShowsItsStateAndItsLastFailure)
{
    SyncStatusBoard& board = SyncStatusBoard::instance();
    board.clear();
    open_store_house();
    EXPECT_EQ(shown(QStringLiteral("photos")).state, QStringLiteral("准备同步到仓库"));
    EXPECT_EQ(browser->get_detail_table()->head()->cells().at(1)->text(), QStringLiteral("同步状态"));

    // The reports reach the open view as they come.
    auto report = [&](int code, const QString& text) {
        board.report("u1", code, text);
        return QTest::qWaitFor([&] {
            SyncFolderStatus status;
            return board.status("u1", status) && shown(QStringLiteral("photos")).state == status.state_text();
        }, 10000);
    };
    ASSERT_TRUE(report(3, QString()));
    EXPECT_EQ(shown(QStringLiteral("photos")).line, QStringLiteral("正在同步..."));
    ASSERT_TRUE(report(4, QString()));
    SyncFolderStatus status;
    ASSERT_TRUE(board.status("u1", status));
    const QString in_step = QStringLiteral("最后同步时间 ") + status.last_in_step.toString("yyyy-MM-dd hh:mm:ss");
    EXPECT_EQ(shown(QStringLiteral("photos")).state, in_step);

    // A failure: its reason first, the last turn that succeeded after it; the icon view's tip says the same.
    ASSERT_TRUE(report(4, QStringLiteral("仓库拒绝同步该目录，未同步")));
    const Shown failed = shown(QStringLiteral("photos"));
    EXPECT_EQ(failed.state, QStringLiteral("仓库拒绝同步该目录，未同步\n") + in_step);
    EXPECT_EQ(failed.tip, failed.state);
    EXPECT_TRUE(failed.line.startsWith(QStringLiteral("仓库拒绝同步该目录")));
    const QModelIndex item = browser->get_item_model()->index(0, 0);
    EXPECT_TRUE(item.data(Qt::ToolTipRole).toString().endsWith(failed.state));
    EXPECT_EQ(browser->get_item_model()->index(0, 2).data().toString(), QStringLiteral("仓库拒绝同步该目录，未同步"));

    // The store cannot be reached.
    ASSERT_TRUE(report(0, QString()));
    EXPECT_EQ(shown(QStringLiteral("photos")).state, QStringLiteral("仓库不在线"));
    board.clear();

    // A store house without a store (no peer id) is offline on every row, whatever was reported.
    browser->back();
    scripted.set({house("H1", "carried-1", "boss@example.com", "")}, scripted.folders);
    board.report("u1", 4, QString());
    browser->home();
    open_store_house();
    EXPECT_EQ(shown(QStringLiteral("photos")).state, QStringLiteral("仓库不在线"));
    board.clear();
}

TEST_F(LocalStoreHouseView, StoreHousesReadAfterTheHomeLevelWasShownAppearWithoutARefresh)
{
    scripted.set({}, {});
    browser->home();
    EXPECT_EQ(row_named(QStringLiteral("boss@example.com的仓库")), nullptr);
    // Sign-in reads the store houses on a worker, after the page was built.
    scripted.set({house("H1", "carried-1", "boss@example.com")}, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return row_named(QStringLiteral("boss@example.com的仓库")) != nullptr; }, 60000));

    // The open store-house view follows as well: it may have been read while nobody was signed in.
    open_store_house();
    EXPECT_TRUE(browser->store_folders().empty());
    scripted.set(scripted.houses, {folder("u1", to_gbk(local.filePath("photos")), "carried-1")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return row_named(QStringLiteral("photos")) != nullptr; }, 60000));
}

// The store houses are read and the sync clients report on workers. The windows hear of both on their own thread:
// in Qt 5 a queued signal emitted on a worker while its window is being destroyed leaks the connection's slot object.
TEST_F(LocalStoreHouseView, ReloadsAndReportsFromWorkersReachTheWindowsOnTheirOwnThread)
{
    QObject listener;
    std::atomic<int> heard{0}, elsewhere{0};
    const auto note = [&] {
        if (QThread::currentThread() != qApp->thread())
            ++elsewhere;
        ++heard;
    };
    QObject::connect(scripted.model.reloads(), &WarehouseReloads::reloaded, &listener, note, Qt::DirectConnection);
    QObject::connect(&SyncStatusBoard::instance(), &SyncStatusBoard::changed, &listener,
                     [&](const QString&) { note(); }, Qt::DirectConnection);
    std::thread worker([this] {
        scripted.model.reload(kOwner);
        SyncStatusBoard::instance().report("u1", 3, QString());
    });
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard == 2; }, 60000));
    EXPECT_EQ(elsewhere, 0);
    SyncStatusBoard::instance().clear();
}

TEST(SyncFolderChooser, StartsAtHomeThenWhereTheUserLastChoseOverItsWindow)
{
    auto chosen = std::make_unique<QTemporaryDir>();
    QWidget window;
    QWidget* asked_over = nullptr;
    sync_prompt::set_hooks(nullptr, [&](QWidget* parent, const QString&) {
        asked_over = parent;
        return chosen->path();
    });
    EXPECT_EQ(sync_prompt::choose_folder(&window, QStringLiteral("选择同步目录"), QString(), QFileDialog::ShowDirsOnly),
              chosen->path());
    EXPECT_EQ(asked_over, &window);
    EXPECT_EQ(sync_prompt::start_folder(), chosen->path());
    // A last folder that is gone: the home again, never the program's working folder.
    chosen.reset();
    EXPECT_EQ(sync_prompt::start_folder(), QDir::homePath());
    sync_prompt::set_hooks(nullptr, nullptr);
}
