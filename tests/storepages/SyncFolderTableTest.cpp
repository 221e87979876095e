// The sync-folder table: which folders get rows, how status reports show and are remembered across rebuilds,
// removal and registration through the server, and opening a store house's view.

#include "StoreFixtures.h"
#include "support/WaitUntil.h"

#include "core/PeerActions.h"
#include "qt/GbkCodec.h"
#include "storehouse/SyncFolder_ViewTable.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"
#include "toolkit/SyncFolder_ViewTable_ItemRow_Mask.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace storepages;

namespace {

// Drives the sync-folder table from a scripted model, from the look of one row up to opening a
// store house in a chat window. A test scripts the store houses and folders, rebuilds the rows,
// then reports statuses, sends events or clicks, and reads the row's widgets. The table's clock
// reads the fixture's now, so a test moves time by assigning to it. Fills and server calls finish
// later, so they are waited for before their results are checked. After a rebuild the tests look
// rows up again by sync id instead of using older row pointers.
const QDateTime kT1(QDate(2026, 3, 1), QTime(9, 30, 15));
const QDateTime kT2(QDate(2026, 3, 1), QTime(10, 0, 0));

struct Look {
    bool ok, warning, backup;
    const char* line;
    bool online;
    const char* info;
};

// Uses EXPECT throughout, so a wrong case reports each field that differs and the later cases
// still run.
void expect_look(const SyncRowLook& look, const Look& want)
{
    EXPECT_EQ(look.ok_icon, want.ok);
    EXPECT_EQ(look.warning_icon, want.warning);
    EXPECT_EQ(look.backup_icon, want.backup);
    EXPECT_EQ(look.status_line, QString::fromUtf8(want.line));
    EXPECT_EQ(look.online, want.online);
    EXPECT_EQ(look.info_line, QString::fromUtf8(want.info));
}

class SyncFolderTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = std::make_unique<SyncFolder_ViewTable>(1);
        table->set_model(&scripted.model);
        // The lambda reads now at each call, not once here, so a new value of now applies from the
        // next report on. It captures the fixture, which outlives the table.
        table->set_clock([this] { return now; });
        table->resize(848, 400);
        table->show();
        // Attached before a test can cause any call, so the count starts at zero and no answer is
        // missed. The removal test waits on this signal too, not only the registration one.
        done = std::make_unique<QSignalSpy>(table.get(), &SyncFolder_ViewTable::registration_done);
    }
    void TearDown() override
    {
        // The workers use the test's model: let them end first.
        EXPECT_TRUE(wait_until([&] { return table->fills_running() == 0 && table->calls_running() == 0; }));
        // The spy goes before the table whose signal it watches.
        done.reset();
        table.reset();
        // Objects given to deleteLater() would otherwise wait for an event loop that no longer
        // runs; this deletes them inside the test that made them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Refills and waits for the rows to be rebuilt from the model as it is now.
    void rebuild()
    {
        // Read before refresh(), so that the wait below can tell a fill taken since then from an
        // earlier one.
        const int before = table->fills_taken();
        table->refresh();
        // A failed ASSERT leaves only this helper, not the test that called it, so the test's own
        // checks still run after a timeout.
        ASSERT_TRUE(wait_until([&] { return table->fills_taken() > before && table->rows_current(); },
                               std::chrono::seconds(10), WaitEvents::run_and_delete));
    }
    QStringList row_ids()
    {
        QStringList ids;
        // Keeps the order of item_rows(), so comparing the result with a list checks the order of
        // the rows as well as which ones exist.
        for (SyncFolder_ViewTable_ItemRow* row : table->item_rows())
            ids << QString::fromStdString(row->data().folder.sync_uuid());
        return ids;
    }
    // Waits for the n-th answer of the server since the test began.
    bool wait_calls_done()
    {
        // Call this once for each server call. The spy keeps its count, so an answer that came
        // before the wait still counts, but a skipped wait makes the next one return too early:
        // after two calls and a single wait, want is 1 and the first answer already satisfies it.
        const int want = ++answers_seen;
        return wait_until([&] { return done->count() >= want; }, std::chrono::seconds(10), WaitEvents::run_and_delete);
    }

    // Declared before the table, so it is destroyed after it; the table holds a plain pointer to
    // its model.
    ScriptedModel scripted;
    QDateTime now = kT1;
    std::unique_ptr<SyncFolder_ViewTable> table;
    std::unique_ptr<QSignalSpy> done;
    int answers_seen = 0;
};

} // namespace

TEST(SyncRowLookTest, EachStatusCodeShowsItsIconsLineAndStoreHouseSide)
{
    struct Case {
        int code;
        const char* text;
        Look want;
    };
    // Each case starts from a row that was syncing (code 3) and had free space shown.
    const Case cases[] = {
        {0, "", {false, true, false, "仓库不在线", false, "(剩余空间1GB)"}},
        {1, "", {false, false, false, "正在计算目录大小...", true, "(剩余空间1GB)"}},
        {2, "", {false, true, false, "文件大小超过仓库空间，将不完全备份", true, "(剩余空间1GB)"}},
        {3, "", {false, false, true, "正在同步...", true, "(剩余空间1GB)"}},
        {4, "", {true, false, false, "最后同步时间 2026-03-01 09:30:15", true, "(剩余空间1GB)"}},
        // A turn that ended with a reason failed: the warning, the reason, and no time it did not sync at.
        {4, "仓库拒绝同步该目录，未同步", {false, true, false, "仓库拒绝同步该目录，未同步", true, "(剩余空间1GB)"}},
        {5, "2GB", {false, false, true, "正在同步...", true, "(剩余空间2GB)"}},
        {9, "2GB", {false, false, true, "正在同步...", true, "(剩余空间1GB)"}},
        {-1, "2GB", {false, false, true, "正在同步...", true, "(剩余空间1GB)"}},
    };
    // Codes 9 and -1 are unknown and must change nothing: although they carry 2GB, the row keeps
    // the syncing line and the 1GB of the steps before. Code 5 with the same text changes the free
    // space to 2GB and leaves the rest.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + c.text);
        SyncRowLook look;
        // The preparing reports use kT2 and the case itself kT1, so the 09:30:15 expected for code
        // 4 can only come from the report under test; 10:00:00 would mean an earlier report's time
        // was used.
        look.apply(3, QString(), kT2);
        look.apply(5, QStringLiteral("1GB"), kT2);
        look.apply(c.code, QString::fromUtf8(c.text), kT1);
        expect_look(look, c.want);
    }
    // A fresh row, before any report.
    expect_look(SyncRowLook(), {true, false, false, "准备同步到仓库", true, ""});
}

TEST_F(SyncFolderTable, ListsThisComputersFoldersWithTheirStoreHouses)
{
    rebuild();
    EXPECT_TRUE(table->item_rows().isEmpty());
    // indexOf() gives -1 for a widget that is not in the layout, so 0 says both that the filler is
    // there and that nothing precedes it.
    EXPECT_EQ(table->rows_box()->indexOf(table->filler()), 0) << "only the filler";

    // Each folder tries one rule. u3 is given before u1, so the expected order cannot come from
    // the input; u2 belongs to another machine; u4 names carried-Z, which no listed house has; u5
    // is in a house whose peer id is empty.
    scripted.set({house("A", "carried-A", "boss@example.com"), house("B", "carried-B", kOwner, "")},
                 {folder("u3", "/data/three", "carried-A"), folder("u1", "/data/a-rather-long-folder-name-indeed", "carried-A"),
                  folder("u2", "/data/other", "carried-A", "ANOTHER-MACHINE"),
                  folder("u4", "/data/nohouse", "carried-Z"), folder("u5", "/data/five", "carried-B")});
    rebuild();
    EXPECT_EQ(row_ids(), (QStringList{"u1", "u3", "u5"})) << "this machine's, with a listed store house, by sync id";
    SyncFolder_ViewTable_ItemRow* first = table->row_of("u1");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->folder_caption()->text().endsWith(QStringLiteral("…"))) << "elided";
    // Measured with the label's own font, so the limit is checked in pixels as drawn, not in a
    // number of characters.
    EXPECT_LE(first->folder_caption()->fontMetrics().horizontalAdvance(first->folder_caption()->text()), 105);
    // A long caption is cut to its column, whole in its tip, so that the free-space text stays on the row.
    EXPECT_EQ(first->house_caption()->toolTip(), QStringLiteral("boss@example.com的仓库"));
    EXPECT_TRUE(first->house_caption()->text().endsWith(QChar(0x2026)));
    EXPECT_LE(first->house_caption()->fontMetrics().horizontalAdvance(first->house_caption()->text()), 105);
    EXPECT_EQ(first->status_label()->text(), QStringLiteral("准备同步到仓库"));
    EXPECT_FALSE(first->is_offline());
    // A store house without a peer id cannot be reached: offline from the start.
    SyncFolder_ViewTable_ItemRow* unreachable = table->row_of("u5");
    EXPECT_EQ(unreachable->status_label()->text(), QStringLiteral("仓库不在线"));
    EXPECT_TRUE(unreachable->is_offline());
    EXPECT_TRUE(unreachable->info_label()->isHidden());
    EXPECT_FALSE(unreachable->warning_icon()->isHidden());
    // Index 3, after the three rows at 0 to 2: the filler stays last when rows are put in.
    EXPECT_EQ(table->rows_box()->indexOf(table->filler()), 3);
}

TEST_F(SyncFolderTable, StatusReportsShowAndComeBackAfterARebuild)
{
    scripted.set({house("A", "carried-A", kOwner), house("B", "carried-B", kOwner), house("C", "carried-C", kOwner, "")},
                 {folder("u1", "/d/one", "carried-A"), folder("u2", "/d/two", "carried-A"),
                  folder("u3", "/d/three", "carried-B"), folder("u4", "/d/four", "carried-C")});
    rebuild();
    // Stops here if a row is missing, since the lines below use the result of row_of() without
    // checking it for null.
    ASSERT_EQ(row_ids().size(), 4);

    table->slot_changeSyncStatus("u1", 4, QString());
    EXPECT_EQ(table->row_of("u1")->status_label()->text(), QStringLiteral("最后同步时间 2026-03-01 09:30:15"));
    EXPECT_FALSE(table->row_of("u1")->ok_icon()->isHidden());
    // Moved on before the free-space report, so that a time wrongly taken from that report would
    // show after the rebuild as 10:00:00 instead of 09:30:15.
    now = kT2;
    // Free space is the store house's: both rows of A show it, B's does not.
    table->slot_changeSyncStatus("u1", 5, QStringLiteral("3.5GB"));
    EXPECT_EQ(table->row_of("u1")->info_label()->text(), QStringLiteral("(剩余空间3.5GB)"));
    EXPECT_EQ(table->row_of("u2")->info_label()->text(), QStringLiteral("(剩余空间3.5GB)"));
    EXPECT_EQ(table->row_of("u3")->info_label()->text(), QString());
    table->slot_changeSyncStatus("u3", 3, QString());
    // Code 4 would normally show a tick and a time; the check after the rebuild needs this report
    // to prove that an empty peer id outweighs it.
    table->slot_changeSyncStatus("u4", 4, QString());
    // A folder without a row: nothing shown, nothing remembered.
    table->slot_changeSyncStatus("nobody", 3, QString());
    SyncFolderStatus status;
    EXPECT_FALSE(table->status_model().remembered("nobody", status));

    // Rows hold copies: the model's lists change under them while they still show.
    SyncFolder_ViewTable_ItemRow* held = table->row_of("u2");
    scripted.set(scripted.houses, scripted.folders);
    table->refresh();
    // The fill's data has come, and no event has run to rebuild the rows.
    ASSERT_TRUE(wait_until([&] { return table->fills_running() == table->fills_arriving(); },
                           std::chrono::seconds(60), WaitEvents::skip));
    // Read while the old row still exists. The rebuild below replaces the rows, so held is not
    // used after it.
    EXPECT_EQ(held->data().folder.path(), "/d/two");

    // A third time, unlike kT1 and kT2, so the time shown after the rebuild tells which moment it
    // was taken from.
    now = QDateTime(QDate(2026, 3, 2), QTime(8, 0));
    rebuild();
    // The time of the code-4 report, not of the later free-space report nor of the rebuild.
    EXPECT_EQ(table->row_of("u1")->status_label()->text(), QStringLiteral("最后同步时间 2026-03-01 09:30:15"));
    EXPECT_EQ(table->row_of("u1")->info_label()->text(), QStringLiteral("(剩余空间3.5GB)"));
    // The free space comes back only on the row named in the report.
    EXPECT_EQ(table->row_of("u2")->info_label()->text(), QString());
    EXPECT_EQ(table->row_of("u2")->status_label()->text(), QStringLiteral("准备同步到仓库"));
    EXPECT_EQ(table->row_of("u3")->status_label()->text(), QStringLiteral("正在同步..."));
    EXPECT_FALSE(table->row_of("u3")->backup_icon()->isHidden());
    // An unreachable store house stays offline whatever was reported.
    EXPECT_EQ(table->row_of("u4")->status_label()->text(), QStringLiteral("仓库不在线"));
    // Code 0 then 1: offline, then back online with the normal look.
    table->slot_changeSyncStatus("u3", 0, QString());
    EXPECT_TRUE(table->row_of("u3")->is_offline());
    EXPECT_TRUE(table->row_of("u3")->info_label()->isHidden());
    table->slot_changeSyncStatus("u3", 1, QString());
    EXPECT_FALSE(table->row_of("u3")->is_offline());
    // Code 1 must undo the hiding done by code 0, even though no free space was ever reported for
    // u3 and its label has no text.
    EXPECT_FALSE(table->row_of("u3")->info_label()->isHidden());
}

TEST_F(SyncFolderTable, AFailedTurnShowsItsReasonAndKeepsTheTimeOfTheLastThatSucceeded)
{
    scripted.set({house("A", "carried-A", kOwner)}, {folder("u1", "/d/one", "carried-A")});
    rebuild();
    SyncFolder_ViewTable_ItemRow* row = table->row_of("u1");
    ASSERT_NE(row, nullptr);
    table->slot_changeSyncStatus("u1", 4, QString());
    now = kT2;
    // A new turn begins between the success and the failure; it must not wipe the time of the
    // success.
    table->slot_changeSyncStatus("u1", 1, QString());
    // A reason of several lines (names left out, say) shows its first line; the tip holds all of it.
    const QString reason = QStringLiteral("与仓库的连接断开，同步未完成\n跳过 a\\b.txt：名字含反斜杠");
    table->slot_changeSyncStatus("u1", 4, reason);
    const QString kept = QStringLiteral("最后同步时间 2026-03-01 09:30:15");
    // Shared by the live row and the rebuilt one, so both are held to the same look. The label has
    // two lines, the first of the reason and the kept time; the tip has three, both lines of the
    // reason and then the time.
    auto expect_failed = [&](SyncFolder_ViewTable_ItemRow* shown) {
        EXPECT_FALSE(shown->warning_icon()->isHidden());
        EXPECT_TRUE(shown->ok_icon()->isHidden());
        EXPECT_EQ(shown->status_label()->text(), QStringLiteral("与仓库的连接断开，同步未完成\n") + kept);
        EXPECT_EQ(shown->status_label()->toolTip(), reason + '\n' + kept);
        EXPECT_FALSE(shown->is_offline());
    };
    expect_failed(row);
    SyncFolderStatus status;
    ASSERT_TRUE(table->status_model().remembered("u1", status));
    // Still kT1 although the failure was reported at kT2: a code 4 with a reason does not move
    // this time.
    EXPECT_EQ(status.last_in_step, kT1);
    EXPECT_EQ(status.reason, reason);

    // After a rebuild the row shows the same.
    now = QDateTime(QDate(2026, 3, 2), QTime(8, 0));
    rebuild();
    expect_failed(table->row_of("u1"));

    // The retry that brings the store in step shows the tick and its own time.
    table->slot_changeSyncStatus("u1", 4, QString());
    // Looked up again, because the rebuild above replaced the row that the old pointer named.
    row = table->row_of("u1");
    EXPECT_FALSE(row->ok_icon()->isHidden());
    EXPECT_TRUE(row->warning_icon()->isHidden());
    EXPECT_EQ(row->status_label()->text(), QStringLiteral("最后同步时间 2026-03-02 08:00:00"));
    // The tip has to be emptied on success, or the old failure would still show under the pointer.
    EXPECT_TRUE(row->status_label()->toolTip().isEmpty());

    // A reason longer than the panel is cut to it.
    table->slot_changeSyncStatus("u1", 4, QString(200, QChar(0x540D)));
    // The time of the last success follows on its own line, so only the part before the first line
    // break is the shortened reason.
    const QString first = row->status_label()->text().section('\n', 0, 0);
    EXPECT_TRUE(first.endsWith(QChar(0x2026)));
    EXPECT_LE(row->status_label()->fontMetrics().horizontalAdvance(first), 300);
}

TEST_F(SyncFolderTable, HoverShowsTheDeletePanelAndTheLinkOfAReachableStoreHouse)
{
    scripted.set({house("A", "carried-A", kOwner), house("C", "carried-C", kOwner, "")},
                 {folder("u1", "/d/one", "carried-A"), folder("u4", "/d/four", "carried-C")});
    rebuild();
    SyncFolder_ViewTable_ItemRow* row = table->row_of("u1");
    QEvent enter(QEvent::Enter);
    // sendEvent() delivers at once and does not take the event over, so the result can be read on
    // the next line and the same enter object can be sent to the second row later.
    QCoreApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->status_panel()->isHidden());
    EXPECT_FALSE(row->delete_panel()->isHidden());
    EXPECT_FALSE(row->look_link()->isHidden());
    EXPECT_TRUE(row->house_caption()->isHidden());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->status_panel()->isHidden());
    EXPECT_TRUE(row->look_link()->isHidden());
    EXPECT_FALSE(row->house_caption()->isHidden());
    SyncFolder_ViewTable_ItemRow* offline = table->row_of("u4");
    QCoreApplication::sendEvent(offline, &enter);
    EXPECT_TRUE(offline->look_link()->isHidden()) << "no view of a store house that cannot be reached";
    EXPECT_FALSE(offline->house_caption()->isHidden());
}

TEST_F(SyncFolderTable, RemovalGoesToTheServerAndARefusalIsShown)
{
    PromptRecorder prompts;
    scripted.set({house("A", "carried-A", kOwner)}, {folder("u1", "/d/one", "carried-A"), folder("u2", "/d/two", "carried-A")});
    rebuild();

    // The scripted result of the server call: here -1 makes it a refusal, and 0 further down lets
    // it succeed.
    scripted.answer = -1;
    SyncFolder_ViewTable_ItemRow* row = table->row_of("u1");
    row->delete_button()->click();
    // Checked before any wait runs events, so the mask must be turning as soon as click() returns.
    EXPECT_TRUE(row->mask()->is_turning()) << "busy until the rows are rebuilt";
    ASSERT_TRUE(wait_calls_done());
    ASSERT_EQ(scripted.calls_made().size(), 1u);
    EXPECT_EQ(scripted.calls_made()[0].id, "u1");
    EXPECT_EQ(scripted.calls_made()[0].flag, 1);
    ASSERT_EQ(prompts.notices.size(), 1u);
    EXPECT_EQ(prompts.notices[0].text, QStringLiteral("仓库服务器没有删除该同步目录，请稍后再试"));
    EXPECT_EQ(prompts.notices[0].parent, table.get());
    rebuild();
    EXPECT_EQ(row_ids(), (QStringList{"u1", "u2"})) << "nothing shown removed that the server kept";
    // The busy mask must not survive the rebuild, or a refused removal would leave the row looking
    // busy.
    EXPECT_FALSE(table->row_of("u1")->mask()->is_turning());

    scripted.answer = 0;
    table->row_of("u1")->delete_button()->click();
    ASSERT_TRUE(wait_calls_done());
    rebuild();
    EXPECT_EQ(row_ids(), QStringList{"u2"});
    EXPECT_EQ(prompts.notices.size(), 1u);
}

TEST_F(SyncFolderTable, RegistrationChecksTheFolderAndShowsARefusal)
{
    PromptRecorder prompts;
    QTemporaryDir local;
    scripted.set({house("A", "carried-A", kOwner)}, {});
    rebuild();

    // filePath() only builds a path and creates nothing, so this folder does not exist. No call
    // goes out, hence no wait_calls_done() here: it would wait for an answer that never comes.
    table->slot_create_store_file(local.filePath("gone"), "A");
    EXPECT_EQ(prompts.texts(), std::vector<QString>{QStringLiteral("该目录在你的电脑中已不存在，请更换目录")});
    EXPECT_TRUE(scripted.calls_made().empty());

    scripted.answer = -1;
    table->slot_create_store_file(local.path(), "A");
    ASSERT_TRUE(wait_calls_done());
    ASSERT_EQ(prompts.notices.size(), 2u);
    EXPECT_EQ(prompts.notices[1].text, QStringLiteral("仓库服务器拒绝了该目录的同步登记，请稍后再试"));

    scripted.answer = 0;
    table->slot_create_store_file(local.path(), "carried-A");
    ASSERT_TRUE(wait_calls_done());
    ASSERT_EQ(scripted.calls_made().size(), 2u);
    // Index 1, because the refused attempt was recorded too, at index 0.
    const ScriptedModel::Call call = scripted.calls_made()[1];
    EXPECT_EQ(call.path, local.path().toStdString());
    EXPECT_EQ(call.name, QDir(local.path()).dirName().toStdString());
    EXPECT_EQ(call.id.size(), 32u);
    EXPECT_EQ(call.flag, 0);
    rebuild();
    // The new id is made by the code under test, so the row is checked by count and not by name.
    EXPECT_EQ(table->item_rows().size(), 1);
    EXPECT_EQ(prompts.notices.size(), 2u);
}

namespace {

// Takes the place of the chat windows and records what the link asks for. No window is found until
// open_chat_window() has been called; from then on a search returns the member window, so the code
// can go on to switch its view.
class RecordingHost : public PeerActionsHost {
public:
    UserInformation_Model own_record() override
    {
        UserInformation_Model own;
        own.set_account(kOwner);
        own.set_instance_id("@C++|" + kMachine + "A");
        return own;
    }
    UserInformation_Model friend_by_machine(const std::string&) override { return {}; }
    void start_transfer(const VL_File_Transfer_Data&, int, int) override {}
    QWidget* find_chat_window(const std::string& key) override
    {
        keys.push_back(key);
        return opened ? &window : nullptr;
    }
    void open_chat_window(const UserInformation_Model&, const UserInformation_Model& peer, bool store_house) override
    {
        opened_with.push_back({peer, store_house});
        opened = true;
    }
    void switch_chat_window(QWidget*, int mode, const std::string& path) override { switches.push_back({mode, path}); }
    void open_user_information(int) override {}
    void pause_ms(int) override {}

    QWidget window;
    bool opened = false;
    std::vector<std::string> keys;
    std::vector<std::pair<UserInformation_Model, bool>> opened_with;
    std::vector<std::pair<int, std::string>> switches;
};

} // namespace

TEST_F(SyncFolderTable, TheLinkOpensTheStoreHouseViewInAChatWindow)
{
    auto host = std::make_shared<RecordingHost>();
    // PeerActions is shared by the whole process, so the earlier host is kept to be put back.
    std::shared_ptr<PeerActionsHost> previous = PeerActions::instance().host();
    PeerActions::instance().set_host(host);
    scripted.set({house("A", "carried-A", "boss@example.com")}, {folder("u1", "/d/one", "carried-A")});
    rebuild();
    table->row_of("u1")->look_link()->clicked();
    // Put back before the first ASSERT, which could leave the test early and keep this host
    // installed for later tests. The opening must therefore be complete when clicked() returns.
    // The local shared pointer keeps the records readable.
    PeerActions::instance().set_host(previous);
    ASSERT_EQ(host->opened_with.size(), 1u);
    EXPECT_TRUE(host->opened_with[0].second) << "store-house mode";
    const UserInformation_Model& peer = host->opened_with[0].first;
    EXPECT_EQ(peer.account(), kOwner);
    EXPECT_EQ(peer.mobile(), "boss@example.com");
    EXPECT_EQ(peer.department(), "carried-A");
    // The nickname is held as GBK bytes, unlike the plain ASCII fields above, so the expected text
    // is converted before comparing.
    EXPECT_EQ(peer.nickname(), to_gbk(QStringLiteral("boss@example.com的仓库")));
    ASSERT_EQ(host->switches.size(), 1u);
    EXPECT_EQ(host->switches[0], (std::pair<int, std::string>{3, "carried-A"}));
}
