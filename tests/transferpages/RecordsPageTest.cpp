// The transfer records page over a real transfer list: page membership and order, rows kept or updated in
// place, the row actions, the badge and the floating window's feed.

#include "Records.h"
#include "common/SettingsFixture.h"
#include "core/network/ManageNetObj.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/AutoSyncSettingFrom.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"

#include <QCheckBox>
#include <QPushButton>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Runs a real page over a real transfer list, with the outside world replaced by hooks that write
// down what the page asked for. A test fills the list, calls mRefresh and then reads the rows or
// these logs.
class RecordsPage : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        DK_FTPList::Hooks hooks;
        hooks.set_badge = [this](int n) { badges.push_back(n); };
        hooks.tip_rows = [this](std::list<TransferRecord> r) { tip_feeds.push_back(r.size()); };
        hooks.show_in_explorer = [this](const std::string& path) {
            explorer.push_back(path);
            return true;
        };
        // Changes the record itself, as a stopped transfer would, so the page can show the paused
        // row without any network. The text goes in as GBK bytes, the encoding the records hold.
        hooks.interrupt = [this](TransferRecord& r) {
            interrupted.push_back(r.key());
            r.set_state(TransferRecord::Interrupted);
            r.set_speed_text(to_gbk(QStringLiteral("传输中断")));
        };
        hooks.resume = [this](const TransferRecord& r) { resumed.push_back(r); };
        // Does nothing, so no automatic re-run starts while a test is looking at the list.
        hooks.start_rerun = [] {};
        page = std::make_unique<DK_FTPList>(&net, hooks, nullptr);
    }
    void TearDown() override
    {
        // The page holds a pointer to net and hooks that capture this fixture, so it goes before
        // the base class clears up.
        page.reset();
        DataFolderTest::TearDown();
    }
    // Replaces the whole list under its lock. The tests call mRefresh afterwards to bring the page
    // in line.
    void set_list(const std::list<TransferRecord>& records)
    {
        net.lock_transfer_list();
        net.transfer_list() = records;
        net.unlock_transfer_list();
    }
    // Gives a reference into the live list and takes no lock itself; tests that write through it
    // hold the list lock around the call. An unknown key throws, which fails the test instead of
    // returning a dangling reference.
    TransferRecord& shared(const std::string& key)
    {
        for (TransferRecord& r : net.transfer_list())
            if (r.key() == key)
                return r;
        throw std::runtime_error("no record " + key);
    }
    // Keys in the order the rows stand on page p, top first.
    std::vector<std::string> keys(int p)
    {
        std::vector<std::string> out;
        for (C_Table_Row* row : page->table(p)->rows())
            out.push_back(row->transfer().key());
        return out;
    }
    // Collects button texts without asking whether a button is visible or enabled; action widgets
    // of other classes are skipped.
    QStringList action_texts(C_Table_Row* row)
    {
        QStringList out;
        for (QWidget* w : row->actions())
            if (auto* b = qobject_cast<C_Table_Button*>(w))
                out << b->text();
        return out;
    }

    // Declared before page, so it is destroyed after it and the page's pointer stays valid.
    ManageNetObj net{ManageNetObj::Services{}};
    std::unique_ptr<DK_FTPList> page;
    // The logs keep one entry per hook call, so a test can also tell how often the page reported
    // something.
    std::vector<int> badges;
    std::vector<size_t> tip_feeds;
    std::vector<std::string> explorer;
    std::vector<std::string> interrupted;
    std::vector<TransferRecord> resumed;
};

} // namespace

// State picks the page first: 0 and 1 go to page 2 whatever the kind, even 9999. Finished records
// (2) are split by kind: 200, 202 and 1100 on page 0, 100 and 1202 on page 1. State 3 and the
// finished kind 300 appear nowhere. Rows run against list order, so r3, added last, is on top.
TEST_F(RecordsPage, PagesHoldTheirRecordsNewestFirst)
{
    set_list({make_record("r1", 2, 200), make_record("s1", 2, 100), make_record("r2", 2, 1100),
              make_record("i1", 0, 200), make_record("gone", 3, 200), make_record("odd", 2, 300),
              make_record("i2", 1, 9999), make_record("s2", 2, 1202), make_record("r3", 2, 202)});
    page->mRefresh();
    EXPECT_EQ(keys(0), (std::vector<std::string>{"r3", "r2", "r1"}));
    EXPECT_EQ(keys(1), (std::vector<std::string>{"s2", "s1"}));
    EXPECT_EQ(keys(2), (std::vector<std::string>{"i2", "i1"}));
    EXPECT_EQ(page->in_progress_count(), 2);
    // Reversed order puts i1 (state 0, mode 1) at index 1 and i2 (state 1, mode 2) at index 0.
    C_Table_Row* running = page->table(2)->rows()[1];
    C_Table_Row* stopped = page->table(2)->rows()[0];
    EXPECT_EQ(running->mode(), 1);
    EXPECT_EQ(stopped->mode(), 2);
    EXPECT_EQ(qobject_cast<QLabel*>(running->cells()[1]->widget())->text(), QStringLiteral("下载文件"));
    EXPECT_EQ(qobject_cast<QLabel*>(stopped->cells()[1]->widget())->text(), QString()) << "unknown kind";
    EXPECT_EQ(qobject_cast<QLabel*>(page->table(0)->rows()[1]->cells()[1]->widget())->text(),
              QStringLiteral("好友上传"));

    // An index past the last page ends on page 2 and is not taken as it stands.
    page->slot_selectpage(7);
    EXPECT_EQ(page->current_page(), 2);
    EXPECT_FALSE(page->table(2)->isHidden());
    EXPECT_TRUE(page->table(0)->isHidden());
}

TEST_F(RecordsPage, RowsAreKeptUntilWhatTheyShowChanges)
{
    set_list({make_record("r1", 2, 200), make_record("i1", 0, 200)});
    page->mRefresh();
    C_Table_Row* finished = page->table(0)->rows()[0];
    C_Table_Row* running = page->table(2)->rows()[0];
    // The property marks the widget itself. A rebuilt row is a new object without the mark, even
    // if it happens to get the old address, so this is stronger than comparing pointers.
    finished->setProperty("seen", true);
    running->setProperty("seen", true);

    net.lock_transfer_list();
    shared("i1").set_percent(40);
    // 2 * 1048576 bytes is exactly two megabytes, shown as "2M" below.
    shared("i1").set_bytes_done(2 * 1048576);
    shared("i1").set_speed_text("300K/s");
    net.unlock_transfer_list();
    page->mRefresh();
    ASSERT_EQ(page->table(0)->rows()[0], finished);
    EXPECT_TRUE(page->table(0)->rows()[0]->property("seen").toBool()) << "nothing visible changed";
    // Stops the test before running is used again, since a rebuilt row would leave that pointer
    // dangling.
    ASSERT_TRUE(page->table(2)->rows()[0]->property("seen").toBool()) << "running rows update in place";
    EXPECT_EQ(qobject_cast<QLabel*>(running->cells()[3]->widget())->text(), QStringLiteral("300K/s"));
    EXPECT_EQ(qobject_cast<C_IconText*>(running->cells()[0]->widget())->size_text(), QStringLiteral("2M"));

    net.lock_transfer_list();
    shared("r1").set_time_text("2026/01/01 10:00:00");
    // Appending makes r2 the newest record, so it has to appear above r1. References into a
    // std::list survive push_back.
    net.transfer_list().push_back(make_record("r2", 2, 200));
    net.unlock_transfer_list();
    page->mRefresh();
    EXPECT_FALSE(page->table(0)->rows()[0]->property("seen").toBool()) << "a changed page is rebuilt";
    EXPECT_EQ(keys(0), (std::vector<std::string>{"r2", "r1"})) << "the new record on top";
}

// A reason that comes while the row is shown is cut to its column like the first text, whole in its tool tip:
// it never runs past the row.
TEST_F(RecordsPage, ALongReasonIsCutToItsColumnWhenTheRowUpdatesInPlace)
{
    set_list({make_record("i1", 0, 200)});
    // The cut depends on the real column width, so the page is sized, shown and laid out before
    // the long text arrives.
    page->resize(900, 420);
    page->show();
    page->mRefresh();
    page->slot_selectpage(2);
    QCoreApplication::processEvents();
    C_Table_Row* running = page->table(2)->rows()[0];
    const QString reason = QStringLiteral("对方拒绝了这次传输：该共享已被撤回，或您已不在允许访问的好友之列");
    net.lock_transfer_list();
    shared("i1").set_speed_text(to_gbk(reason));
    net.unlock_transfer_list();
    page->mRefresh();
    QCoreApplication::processEvents();
    // The same row object must still be there, because the pointer taken before the update is used
    // for the checks below.
    ASSERT_EQ(page->table(2)->rows()[0], running) << "updated in place";
    C_Table_Item* cell = running->cells()[3];
    auto* label = qobject_cast<QLabel*>(cell->widget());
    ASSERT_NE(label, nullptr);
    EXPECT_NE(label->text(), reason);
    EXPECT_TRUE(label->text().endsWith(QStringLiteral("…"))) << label->text().toStdString();
    // Measured with the label's own font: the shortened text, ellipsis included, has to fit the
    // cell.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), cell->width());
    EXPECT_EQ(label->toolTip(), reason);
    EXPECT_EQ(cell->full_text(), reason);
}

// deletes acts by state: a running record (0) goes to the interrupt hook, a stopped (1) or
// finished (2) one is set to 3 and leaves its page, and an unknown key changes nothing.
TEST_F(RecordsPage, PauseCancelDeleteAndResume)
{
    set_list({make_record("r1", 2, 200), make_record("i1", 0, 200)});
    page->mRefresh();
    page->deletes("i1");
    EXPECT_EQ(interrupted, (std::vector<std::string>{"i1"}));
    ASSERT_EQ(page->table(2)->rows().size(), 1);
    C_Table_Row* row = page->table(2)->rows()[0];
    EXPECT_EQ(row->mode(), 2) << "paused: resume and cancel offered";
    // The pause text is listed too, because action_texts does not look at visibility.
    EXPECT_EQ(action_texts(row), (QStringList{"暂停传输", "继续传输", "取消传输"}));

    // reconnect works on the row last clicked, so the row is selected first.
    page->table(2)->slot_clickIDrow(0);
    page->reconnect();
    EXPECT_EQ(shared("i1").state(), 0);
    EXPECT_EQ(shared("i1").speed_text(), to_gbk(QStringLiteral("连接中…………")));
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].key(), "i1");
    // The resume hook has already been called here, so the file shows that the list reached the
    // disk as part of reconnect.
    EXPECT_TRUE(QFileInfo::exists(data_folder + "translist.dk")) << "saved before the library is asked";

    net.lock_transfer_list();
    // The resume hook above merely records the call and leaves the state at 0. Set to 1, the next
    // deletes cancels the record; at 0 it would pause it again.
    shared("i1").set_state(1);
    net.unlock_transfer_list();
    page->deletes("i1");
    page->deletes("r1");
    page->deletes("no-such-key");
    EXPECT_TRUE(page->table(0)->rows().isEmpty());
    EXPECT_TRUE(page->table(2)->rows().isEmpty());
    EXPECT_EQ(shared("r1").state(), 3) << "kept with state 3 until the next start";
    EXPECT_EQ(shared("i1").state(), 3);
}

// Follows one synced record through its buttons, its folder and switching the sync off. It is last
// in the list and therefore row 0.
TEST_F(RecordsPage, AutoSyncButtonsAndFolderAction)
{
    TransferRecord synced = make_record("r1", 2, 200, 1, "/in///", "/their/a.txt");
    set_list({make_record("o1", 2, 201), synced});
    page->mRefresh();
    C_Table_Row* row = page->table(0)->rows()[0];
    EXPECT_EQ(action_texts(row), (QStringList{"所在目录", "删除记录", "取消同步"}));
    EXPECT_EQ(qobject_cast<C_IconText*>(row->cells()[0]->widget())->note(), QStringLiteral("  自动同步"));
    C_Table_Row* open_row = page->table(0)->rows()[1];
    EXPECT_EQ(action_texts(open_row).last(), QStringLiteral("自动同步"));
    EXPECT_FALSE(open_row->actions().last()->isEnabled()) << "kind 201 cannot sync";

    page->table(0)->slot_clickIDrow(0);
    page->open_R();
    // The folder comes from the record's "/in///" and the name from the peer's "/their/a.txt"; the
    // extra slashes collapse to one.
    EXPECT_EQ(explorer, (std::vector<std::string>{"/in/a.txt"}));
    // Acts on the row clicked above. The flag changes in the shared list at once, while the button
    // text and note are checked after the next refresh.
    page->slot_set_auto_sync_R();
    EXPECT_EQ(shared("r1").auto_sync(), 0);
    page->mRefresh();
    // Fetched again, since a changed page is rebuilt and the old row pointer may be gone.
    row = page->table(0)->rows()[0];
    EXPECT_EQ(action_texts(row).last(), QStringLiteral("自动同步"));
    EXPECT_TRUE(qobject_cast<C_IconText*>(row->cells()[0]->widget())->note().isEmpty());

    // 1100 letters and a slash make 1101 characters, more than the 1024 that clear_last_char
    // leaves, so it returns false and shortens the string.
    std::string path(1100, 'a');
    path += "/";
    EXPECT_FALSE(DK_FTPList::clear_last_char(path));
    EXPECT_EQ(path.size(), 1024u) << "an over-long path comes back cut";
    // Trailing slashes of both kinds are stripped before a single "/" joins folder and name.
    EXPECT_EQ(DK_FTPList::folder_target("D:/in\\/\\", "x.txt"), "D:/in/x.txt");
}

TEST_F(RecordsPage, BadgeAndFloatingWindowFollowTheUnfinishedCount)
{
    set_list({make_record("a", 0, 200), make_record("b", 0, 100), make_record("c", 1, 200)});
    // Drops whatever was reported while the page was being set up, so the logs hold just the
    // refreshes below.
    badges.clear();
    tip_feeds.clear();
    page->mRefresh();
    page->mRefresh();
    // The badge is set when the count changes: two refreshes at 3 give one call. The floating
    // window gets its rows at both, as their progress may have moved.
    EXPECT_EQ(badges, (std::vector<int>{3}));
    EXPECT_EQ(tip_feeds, (std::vector<size_t>{3, 3})) << "every refresh while transfers run";
    net.lock_transfer_list();
    for (TransferRecord& r : net.transfer_list())
        r.set_state(2);
    net.unlock_transfer_list();
    page->mRefresh();
    page->mRefresh();
    EXPECT_EQ(badges, (std::vector<int>{3, 0}));
    // The drop to zero sends one empty list, which lets the window clear itself; the second idle
    // refresh sends nothing.
    EXPECT_EQ(tip_feeds, (std::vector<size_t>{3, 3, 0})) << "an empty list once";
}

// Yes answers 2; no, closing and the countdown answer 1. With the box ticked the answer is also
// stored, except when the title bar closes the dialog. Otherwise the setting stays 0.
TEST_F(RecordsPage, AutoSyncQuestionAnswers)
{
    DK_Stting settings;
    struct Case {
        const char* name;
        int action;  // 0 yes, 1 no, 2 title close, 3 countdown
        bool remember;
        // Value carried by signal_send_result.
        int answer;
        // Setting expected afterwards; 0 means no choice was remembered.
        int stored;
    };
    const Case cases[] = {
        {"yes remembered", 0, true, 2, 2}, {"no", 1, false, 1, 0},        {"close ignores the box", 2, true, 1, 0},
        {"countdown remembered", 3, true, 1, 1}, {"countdown", 3, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case stored, so a 0 afterwards shows that nothing was written.
        settings.set_auto_sync_choice(0);
        auto* dialog = new AutoSyncSettingFrom(nullptr, 380, 150, nullptr, 0);
        // Turns null when the dialog deletes itself, so the test can ask about it without touching
        // freed memory.
        QPointer<AutoSyncSettingFrom> alive(dialog);
        dialog->set_settings(&settings);
        QSignalSpy spy(dialog, &AutoSyncSettingFrom::signal_send_result);
        dialog->remember_box()->setChecked(c.remember);
        dialog->show();
        if (c.action == 0)
            dialog->yes_button()->click();
        else if (c.action == 1)
            dialog->no_button()->click();
        else if (c.action == 2)
            dialog->m_close();
        else
            for (int i = 0; i < 17 && alive; ++i) {
                // Checked before each tick, so an answer on any of the first sixteen fails; the
                // seventeenth tick must bring it.
                EXPECT_EQ(spy.count(), 0) << "not before the seventeenth tick";
                dialog->tick();
            }
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.answer);
        EXPECT_EQ(settings.auto_sync_choice(), c.stored);
        // Deferred deletes wait for an event loop, which this test does not run, so they are
        // delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(alive.isNull()) << "the dialog deletes itself";
        // Frees the dialog if the check above failed; deleting null does nothing.
        delete alive.data();
    }
}

TEST_F(RecordsPage, AutoSyncQuestionOpensOverTheAskingWindowAndShowsItsSecondsLeft)
{
    QWidget asking;
    asking.setGeometry(120, 90, 700, 500);
    asking.show();
    auto* dialog = new AutoSyncSettingFrom(nullptr, 380, 150, &asking, 0);
    QPointer<AutoSyncSettingFrom> alive(dialog);
    dialog->show();
    // One pixel of slack allows for rounding when the two sizes differ by an odd number.
    EXPECT_LE((dialog->frameGeometry().center() - asking.frameGeometry().center()).manhattanLength(), 1);
    ASSERT_NE(dialog->countdown_label(), nullptr);
    EXPECT_TRUE(dialog->countdown_label()->isVisible());
    EXPECT_EQ(dialog->countdown_label()->text(), QStringLiteral("9秒"));
    dialog->tick();
    EXPECT_EQ(dialog->countdown_label()->text(), QStringLiteral("8秒"));
    // Sixteen ticks in all bring the text from 9 to 1 second; one more would make the dialog
    // answer by itself.
    for (int i = 0; i < 15; ++i)
        dialog->tick();
    EXPECT_EQ(dialog->countdown_label()->text(), QStringLiteral("1秒"));
    dialog->no_button()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete alive.data();
}

// A record given to mark_ended keeps its Interrupted state and its reason text, so it still has a
// row on page 2, but the badge, the floating window and reconnect pass it over.
TEST_F(RecordsPage, ARecordThatEndedForGoodStaysShownButIsNeitherCountedNorResumed)
{
    TransferRecord refused = make_record("gone", 1, 200);
    refused.mark_ended(TransferRecord::refused_text());
    TransferRecord changed = make_record("changed", 1, 200);
    changed.mark_ended(TransferRecord::source_changed_text());
    set_list({make_record("live", 1, 200), refused, changed});
    page->mRefresh();
    EXPECT_EQ(page->table(2)->rows().size(), 3) << "the reasons stay readable on the page";
    ASSERT_FALSE(badges.empty());
    EXPECT_EQ(badges.back(), 1) << "only the resumable one counts";
    ASSERT_FALSE(tip_feeds.empty());
    EXPECT_EQ(tip_feeds.back(), 1u);

    // Refreshing again, or asking to continue an ended one, brings nothing back.
    for (int i = 0; i < page->table(2)->rows().size(); ++i) {
        // Rows are looked up by key because their order is the reverse of the list's. Size and row
        // are read anew on each pass, as reconnect may rebuild the page.
        if (page->table(2)->rows()[i]->transfer().key() != "gone")
            continue;
        page->table(2)->slot_clickIDrow(i);
        page->reconnect();
    }
    page->mRefresh();
    EXPECT_TRUE(resumed.empty());
    EXPECT_EQ(shared("gone").state(), TransferRecord::Interrupted);
    EXPECT_EQ(shared("gone").speed_text(), TransferRecord::refused_text());
    EXPECT_EQ(badges.back(), 1);
}
