// The automatic-backup page's wizard and the create-sync-folder dialog, against a scripted call server.

#include "StoreFixtures.h"
#include "support/WaitUntil.h"

#include "core/identity/DriveLister.h"
#include "qt/GbkCodec.h"
#include "storehouse/Auto_Backup_Page.h"
#include "storehouse/SyncFolder_ViewTable.h"
#include "storehouse/VL_CreateStoreSyncFolder_From.h"
#include "toolkit/My_button.h"

#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace storepages;

namespace {

// Clicks the real buttons of the backup page and the create dialog, while PromptRecorder supplies
// the chosen folders and collects the notices, and ScriptedModel supplies store houses and folders
// and records the registrations. Table fills and registrations finish later on workers, so a test
// loads the table with show_table(), clicks, and then waits with settle() before it reads the
// recorded calls. Refusals, in contrast, can be checked as soon as the click returns. The tests
// after the fixture's go straight to the create dialog, without the page.
class BackupPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = std::make_unique<Auto_Backup_Page>(nullptr);
        page->set_model(&scripted.model);
        page->resize(900, 520);
        page->show();
        QDir().mkpath(local.filePath("one/inside"));
        QDir().mkpath(local.filePath("two"));
    }
    void TearDown() override
    {
        // The workers use the test's model: let them end first.
        EXPECT_TRUE(wait_until([&] { return page->table()->fills_running() == 0 && page->table()->calls_running() == 0; }));
        // The page goes while the model it points to still exists; the deferred deletes sent next
        // clear what it left for later.
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void show_table()
    {
        // The count is taken before the refresh, so a fill that was finished earlier cannot
        // satisfy the wait; rows_current() must hold as well.
        const int before = page->table()->fills_taken();
        page->show_page();
        page->refresh_sync_table();
        // A failed ASSERT leaves this helper only, and the calling test carries on.
        ASSERT_TRUE(wait_until([&] { return page->table()->fills_taken() > before && page->table()->rows_current(); }));
    }
    bool settle()
    {
        // With no call running the condition already holds, so use this only once the registration
        // has started. A time-out gives false, which the tests assert on.
        return wait_until([&] { return page->table()->calls_running() == 0; }, std::chrono::seconds(10),
                          WaitEvents::run_and_delete);
    }
    QString path(const char* name) const { return local.filePath(QString::fromUtf8(name)); }

    QTemporaryDir local;
    ScriptedModel scripted;
    PromptRecorder prompts;
    // Declared last so that it is destroyed first, ahead of the model and the prompts, even if
    // TearDown() has not reset it.
    std::unique_ptr<Auto_Backup_Page> page;
};

} // namespace

TEST(BackupPageRoots, TheFileSystemRootAndMountRootsAreDiskRoots)
{
    EXPECT_TRUE(Auto_Backup_Page::is_disk_root("/"));
    EXPECT_TRUE(Auto_Backup_Page::is_disk_root("//"));
    EXPECT_FALSE(Auto_Backup_Page::is_disk_root("/ab"));
    EXPECT_FALSE(Auto_Backup_Page::is_disk_root(QDir::homePath() + "/Documents"));
    EXPECT_FALSE(Auto_Backup_Page::is_disk_root(QString()));
    // The roots depend on the machine and come as GBK bytes, so they are converted before the
    // check.
    const DriveLister drives;
    for (const std::string& root : drives.roots())
        EXPECT_TRUE(Auto_Backup_Page::is_disk_root(from_gbk(root))) << root;
}

TEST_F(BackupPage, StepOneRefusesTheRootAndARegisteredFolder)
{
    scripted.set({house("A", "carried-A", kOwner)}, {folder("u1", path("one").toStdString(), "carried-A")});
    show_table();
    ASSERT_EQ(page->table()->item_rows().size(), 1);

    struct Case {
        QString chosen;
        const char* notice;
    };
    // The empty answer is a cancelled folder question: the page goes idle again without a notice.
    const Case cases[] = {
        {QString(), nullptr},
        {"/", "磁盘根目录不合适做自动备份，请更换成子目录"},
        {path("one"), "该目录已经在同步目录中了，请更换目录"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        prompts.notices.clear();
        prompts.folder_answers = {c.chosen};
        page->add_button()->click();
        // A page left busy would ignore the next click, and the following case would then test
        // nothing.
        EXPECT_FALSE(page->is_busy()) << "idle again";
        if (c.notice == nullptr) {
            EXPECT_TRUE(prompts.notices.empty());
        } else {
            ASSERT_EQ(prompts.notices.size(), 1u);
            EXPECT_EQ(prompts.notices[0].text, QString::fromUtf8(c.notice));
            EXPECT_EQ(prompts.notices[0].parent, page.get()) << "over the page";
        }
    }
    // One question for each case, and none of the three got as far as a registration.
    EXPECT_EQ(prompts.folder_questions, 3);
    EXPECT_TRUE(scripted.calls_made().empty());

    // A folder inside a registered one is the server's to judge; here it goes on to step 2.
    prompts.folder_answers = {path("one/inside")};
    // There is one store house, so step 2 needs no chooser and the click leads straight to the
    // registration.
    page->add_button()->click();
    ASSERT_TRUE(settle());
    ASSERT_EQ(scripted.calls_made().size(), 1u);
    EXPECT_EQ(scripted.calls_made()[0].path, path("one/inside").toStdString());
}

TEST_F(BackupPage, StepTwoRefusesWithoutAStoreHouseAndRegistersAtOnceWithOne)
{
    show_table();
    prompts.folder_answers = {path("two")};
    page->add_button()->click();
    EXPECT_EQ(prompts.texts(), std::vector<QString>{QStringLiteral("当前没有仓库授权给你，无法创建自动同步")});
    EXPECT_FALSE(page->is_busy());
    EXPECT_TRUE(scripted.calls_made().empty());

    scripted.set({house("A", "carried-A", kOwner)}, {});
    prompts.folder_answers = {path("two")};
    // The table is not reloaded after the store house is added; the click alone has to find it.
    page->add_button()->click();
    EXPECT_TRUE(page->chooser()->isHidden()) << "no chooser for one store house";
    // Busy covers the wizard's questions and not the registration, which may still be running at
    // this point.
    EXPECT_FALSE(page->is_busy());
    ASSERT_TRUE(settle());
    ASSERT_EQ(scripted.calls_made().size(), 1u);
    EXPECT_EQ(scripted.calls_made()[0].store_house, "A");
    EXPECT_EQ(scripted.calls_made()[0].name, "two");
    // The new row arrives without show_table(): a successful registration brings the table up to
    // date by itself.
    ASSERT_TRUE(wait_until([&] { return page->table()->item_rows().size() == 1; }));
    // Still the one notice from the first click, as success is silent.
    EXPECT_EQ(prompts.notices.size(), 1u);
}

TEST_F(BackupPage, SeveralStoreHousesOpenTheChooser)
{
    scripted.set({house("H-first", "c1", kOwner), house("H-second", "c2", "boss@example.com"), house("H-third", "c3", kOwner)},
                 {});
    show_table();
    // Answers are used in order, one for each question: "two" goes to the run that is cancelled,
    // "one" to the run that is confirmed.
    prompts.folder_answers = {path("two"), path("one")};
    page->add_button()->click();
    ASSERT_FALSE(page->chooser()->isHidden());
    EXPECT_TRUE(page->is_busy());
    QListWidget* list = page->chooser()->list();
    ASSERT_EQ(list->count(), 3);
    // The first store house is selected from the start, so OK has a choice to work with.
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("boss@example.com的仓库"));

    // A second click while the chooser is open asks nothing.
    page->add_button()->click();
    EXPECT_EQ(prompts.folder_questions, 1);

    page->chooser()->cancel_button()->click();
    EXPECT_TRUE(page->chooser()->isHidden());
    EXPECT_FALSE(page->is_busy());
    EXPECT_TRUE(scripted.calls_made().empty());

    page->add_button()->click();
    ASSERT_FALSE(page->chooser()->isHidden());
    // The chooser shows the second answer, so nothing of the cancelled run is left in it.
    EXPECT_EQ(page->chooser()->local_path(), path("one"));
    list->setCurrentRow(1);
    page->chooser()->ok_button()->click();
    EXPECT_TRUE(page->chooser()->isHidden());
    // The choice reaches the page queued, after the click.
    EXPECT_TRUE(scripted.calls_made().empty());
    // Wait for the queued choice first. Until it is delivered no call is running, and settle()
    // could return before the registration begins.
    ASSERT_TRUE(wait_until([&] { return !page->is_busy(); }));
    ASSERT_TRUE(settle());
    ASSERT_EQ(scripted.calls_made().size(), 1u);
    EXPECT_EQ(scripted.calls_made()[0].store_house, "H-second");
    EXPECT_EQ(scripted.calls_made()[0].path, path("one").toStdString());
}

TEST_F(BackupPage, TheChooserStaysOpenOnTooShortAnId)
{
    Auto_Backup_Page__selectWarehouse& chooser = *page->chooser();
    chooser.set_local_path(path("one"));
    chooser.fill_warehouses({house("ab", "c1", kOwner), house("abc", "c2", kOwner)});
    chooser.show();
    QSignalSpy spy(&chooser, &Auto_Backup_Page__selectWarehouse::signal_ToCreate);
    // The id "ab" has two characters and is refused without a signal; "abc", with three, is the
    // shortest accepted here.
    chooser.ok_button()->click();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(chooser.isHidden());
    chooser.list()->setCurrentRow(1);
    chooser.ok_button()->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("abc"));
    EXPECT_TRUE(chooser.isHidden());
}

// ---- the create dialog ----

TEST(CreateSyncFolderDialog, RefusalsComeInTheirOrder)
{
    const std::vector<StoreSyncFolderRecord> listed = {folder("u1", "/d/photos", "c"), folder("u2", "/e/music", "c")};
    struct Case {
        const char* name;
        const char* folder;
        const char* refusal;
    };
    // The checks run in this order: empty name, empty folder, folder listed or inside a listed
    // one, name taken. With both fields empty the name is therefore reported. Unlike the page's
    // first step, the dialog itself refuses a folder inside a listed one.
    const Case cases[] = {
        {"", "/x/new", "同步到仓库的文件目录名不能为空"},
        {"new", "", "请先选择本地要同步到仓库的目录"},
        {"", "", "同步到仓库的文件目录名不能为空"},
        // The folder lies inside a listed one and the name is taken: the folder is named.
        {"photos", "/d/photos/2026", "该目录已经在同步目录中了，请更换目录"},
        {"other", "/d/photos", "该目录已经在同步目录中了，请更换目录"},
        {"music", "/x/music", "同步目录名已在仓库中存在，请点击修改按钮修改名字"},
        // The parent of a listed folder, and a sibling whose name only begins the same, are accepted.
        {"d", "/d", ""},
        {"photos2", "/d/photos2", ""},
    };
    VL_CreateStoreSyncFolder_From dialog(300, 180);
    dialog.reset_for_warehouse("A");
    dialog.set_listed_folders(listed);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.folder);
        dialog.name_edit()->setText(QString::fromUtf8(c.name));
        // Setting the text from code does not fill in the name, which is why the first case still
        // has an empty one; browsing does fill it.
        dialog.folder_edit()->setText(QString::fromUtf8(c.folder));
        EXPECT_EQ(dialog.refusal(), QString::fromUtf8(c.refusal));
    }
}

TEST(CreateSyncFolderDialog, ChoosingAndRenamingAFolder)
{
    PromptRecorder prompts;
    VL_CreateStoreSyncFolder_From dialog(300, 180);
    dialog.reset_for_warehouse("A");
    // A single answer is given, so the second browse below finds none left and counts as
    // cancelled.
    prompts.folder_answers = {"/home/u/Pictures"};
    dialog.browse_button()->click();
    EXPECT_EQ(dialog.folder_edit()->text(), QStringLiteral("/home/u/Pictures"));
    EXPECT_EQ(dialog.name_edit()->text(), QStringLiteral("Pictures"));
    // Cancelling the chooser leaves both.
    dialog.browse_button()->click();
    EXPECT_EQ(dialog.folder_edit()->text(), QStringLiteral("/home/u/Pictures"));
    EXPECT_EQ(dialog.name_edit()->text(), QStringLiteral("Pictures"));

    EXPECT_TRUE(dialog.name_edit()->isReadOnly());
    // The button switches between editing and saving: the first click unlocks the name, and either
    // Return or a second click locks it again.
    dialog.change_button()->click();
    EXPECT_FALSE(dialog.name_edit()->isReadOnly());
    EXPECT_EQ(dialog.change_button()->text(), QStringLiteral("保存"));
    dialog.name_edit()->setText(QStringLiteral("照片"));
    emit dialog.name_edit()->returnPressed();
    EXPECT_TRUE(dialog.name_edit()->isReadOnly());
    EXPECT_EQ(dialog.change_button()->text(), QStringLiteral("修改"));
    dialog.change_button()->click();
    dialog.change_button()->click();
    EXPECT_TRUE(dialog.name_edit()->isReadOnly());

    dialog.reset_for_warehouse("B");
    EXPECT_EQ(dialog.store_house_id(), QStringLiteral("B"));
    EXPECT_TRUE(dialog.folder_edit()->text().isEmpty());
    EXPECT_TRUE(dialog.name_edit()->text().isEmpty());
}

TEST(CreateSyncFolderDialog, ARefusedRegistrationIsShownAndTheDialogStays)
{
    ScriptedModel scripted;
    scripted.set({house("A", "carried-A", kOwner)}, {});
    PromptRecorder prompts;
    QTemporaryDir local;
    // On the heap because WA_DeleteOnClose makes the dialog delete itself when it closes after
    // success.
    auto* dialog = new VL_CreateStoreSyncFolder_From(300, 180);
    QPointer<VL_CreateStoreSyncFolder_From> alive(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->set_model(&scripted.model);
    dialog->reset_for_warehouse("A");
    dialog->show();

    // The form is still empty, so it is refused locally and no call is recorded, as the total of
    // two at the end confirms.
    dialog->ok_button()->click();
    EXPECT_EQ(prompts.texts(), std::vector<QString>{QStringLiteral("同步到仓库的文件目录名不能为空")});

    prompts.folder_answers = {local.path()};
    dialog->browse_button()->click();
    scripted.answer = -1;
    // The spy is attached before the click so that the result, which arrives later, cannot be
    // missed.
    QSignalSpy done(dialog, &VL_CreateStoreSyncFolder_From::registration_done);
    dialog->ok_button()->click();
    ASSERT_TRUE(wait_until([&] { return done.count() == 1; }));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    ASSERT_EQ(prompts.notices.size(), 2u);
    EXPECT_EQ(prompts.notices[1].text, QStringLiteral("仓库服务器拒绝了该目录的同步登记，请稍后再试"));
    EXPECT_EQ(prompts.notices[1].parent, dialog);
    EXPECT_TRUE(dialog->isVisible());

    scripted.answer = 0;
    // The same form is sent again without refilling it, so a refusal must leave the folder and
    // name in place.
    dialog->ok_button()->click();
    // Closing only schedules the deletion, so the wait has to run deferred deletes too or the
    // pointer would never clear.
    ASSERT_TRUE(wait_until([&] { return alive.isNull(); }, std::chrono::seconds(10), WaitEvents::run_and_delete));
    ASSERT_EQ(scripted.calls_made().size(), 2u);
    EXPECT_EQ(scripted.calls_made()[1].store_house, "A");
    EXPECT_EQ(scripted.calls_made()[1].name, QDir(local.path()).dirName().toStdString());
    EXPECT_EQ(prompts.notices.size(), 2u);
}
