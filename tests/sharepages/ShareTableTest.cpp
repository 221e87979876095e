// The share tables and the friends' shares page: the order and look of the rows, what a row's controls start,
// the page switches, and the download folder with its picker.

#include "PageTestSupport.h"

#include "../common/SettingsFixture.h"

#include "sharing/shares/ShareRoomRegistry.h"
#include "qt/DK_Stting.h"
#include "sharing/pages/FolderPicker.h"
#include "sharing/pages/Middle_Left_ShareFile_List.h"
#include "sharing/pages/Share_Table.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QFile>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <condition_variable>
#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace {

// The middle part of the own record's instance id, which SetUp builds as "@C++3381|" + this + "A".
// Friends' entries that carry this key count as shares of this machine.
const std::string kOwnMachine = "00000A11CE00000A";

// What the table asked of the rest of the program.
struct Asked {
    // Held while server_calls and syncs change, because a fill can reach those two services off
    // the GUI thread. The vectors are appended without it, so a service that may run on a worker
    // has to take it before touching them.
    std::mutex mutex;
    std::vector<std::string> downloads;   // "<share id> <folder>"
    std::vector<std::string> chats;       // "<account> <kind>"
    std::vector<std::string> explorer;
    std::vector<QString> told;
    std::vector<std::string> discussions;
    // One entry per call of close_orphan_discussions, holding how many shares that call was given.
    std::vector<size_t> orphan_rounds;
    // The pages the table asked for, in order. The page that counts as showing is current_page,
    // which a test can also set by hand.
    std::vector<int> pages;
    int syncs = 0;
    int server_calls = 0;
};

class ShareTableTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // The remembered folder is kept outside the fixture, so one left by an earlier test would
        // change where this test's first picker starts.
        set_remembered_folder(QString());
        own.set_account("alice@example.com");
        own.set_instance_id("@C++3381|" + kOwnMachine + "A");
        // State 1 stands for signed in. With 0, start_fill() starts nothing.
        own.set_state(1);
    }
    void TearDown() override
    {
        // A running fill still calls services that hold this fixture, so each table is waited for
        // before anything is torn down. A table that lives on a test's stack must be out of this
        // list by now, or the pointer dangles.
        for (Share_Table* t : tables)
            wait_until([&] { return t->fills_running() == 0; });
        // The choosers set by the tests capture their locals by reference and must not be called
        // once the test body has returned.
        set_folder_chooser({});
        set_remembered_folder(QString());
        DataFolderTest::TearDown();
    }

    // Builds a set of services that answers from the fixture's fields and records requests in
    // asked. The lambdas read the fields when called, so a test can change online or server_list
    // between two fills of the same table. A test that needs another answer replaces that one
    // entry before it constructs its table.
    Share_Table::Services services()
    {
        Share_Table::Services s;
        s.own_record = [this] { return own; };
        s.server_friend_shares = [this](const std::string&, const std::string&, std::list<NetShareFile>& out) {
            std::lock_guard<std::mutex> lock(asked.mutex);
            ++asked.server_calls;
            // The list is handed over whatever server_whole says; only the return value tells the
            // table whether it is the whole list.
            out = server_list;
            return server_whole;
        };
        // Being online goes by machine key, not by account: with "m1" in the set, bob's share from
        // m1 is online while his share from m2 is offline.
        s.is_friend_machine = [this](const std::string& key) { return online.count(key) != 0; };
        // The "<i>" makes each nickname contain markup, so a label that put it in unescaped would
        // differ from the expected "bob&lt;i&gt;".
        s.nickname_of = [](const std::string& account) { return account.substr(0, account.find('@')) + "<i>"; };
        s.sync_folders = [this](const std::string&) { return sync_folders; };
        s.sync_rooms = [this](const std::list<NetShareFile>&, const std::list<NetShareFile>&) {
            std::lock_guard<std::mutex> lock(asked.mutex);
            ++asked.syncs;
        };
        s.close_orphan_discussions = [this](const std::list<NetShareFile>& listed) {
            asked.orphan_rounds.push_back(listed.size());
        };
        s.open_discussion = [this](const NetShareFile& share) { asked.discussions.push_back(share.room_key()); };
        s.download = [this](const NetShareFile& share, const std::string& folder, bool, int, int) {
            asked.downloads.push_back(share.share_id() + " " + folder);
        };
        // The two lookups return different prefixes, so the recorded chat shows whether a row
        // found its friend by machine or by account.
        s.friend_by_machine = [](const std::string& key) {
            UserInformation_Model u;
            u.set_account("by-machine:" + key);
            return u;
        };
        s.friend_by_account = [](const std::string& account) {
            UserInformation_Model u;
            u.set_account("by-account:" + account);
            return u;
        };
        s.open_chat = [this](const UserInformation_Model& f, int kind) {
            asked.chats.push_back(f.account() + " " + std::to_string(kind));
        };
        s.show_in_explorer = [this](const std::string& path) { asked.explorer.push_back(path); };
        s.tell = [this](const QString& text) { asked.told.push_back(text); };
        s.download_folder = [this] { return download_folder; };
        s.current_page = [this] { return current_page; };
        // Moves current_page as well, so the next fill sees the page that the previous one asked
        // for.
        s.switch_page = [this](int page) {
            asked.pages.push_back(page);
            current_page = page;
        };
        s.registry = &registry;
        return s;
    }

    // Mode 0 is the friends' table and mode 1 the own one. The table has no parent widget, so
    // owned deletes it; tables keeps the bare pointer for the wait in TearDown, also after a page
    // has taken over ownership.
    Share_Table* make_table(int mode)
    {
        auto* table = new Share_Table(mode, nullptr, services());
        owned.emplace_back(table);
        tables.push_back(table);
        table->resize(700, 400);
        return table;
    }

    // Starts a fill and waits until its rows are shown.
    void fill(Share_Table* table, int code)
    {
        table->start_fill(code);
        // A failed ASSERT leaves only this helper, and the calling test goes on with whatever rows
        // there are.
        ASSERT_TRUE(wait_until([&] { return table->fills_running() == 0; }));
        // The end of the worker's part does not yet mean new rows. Events posted to the table are
        // delivered here, and fill_pending() then tells when the result has been taken in.
        QCoreApplication::sendPostedEvents(table);
        ASSERT_TRUE(wait_until([&] { return !table->fill_pending(); }));
    }

    std::vector<std::string> shown_ids(Share_Table* table)
    {
        std::vector<std::string> ids;
        for (Share_Table_Row* row : table->share_rows())
            ids.push_back(row->share().share_id());
        return ids;
    }

    // Replaces the registry's list under its lock, since a fill may be reading it. The rows stay
    // as they are until the next fill.
    void set_friends_list(const std::list<NetShareFile>& list)
    {
        registry.lock_shares();
        registry.share_list() = list;
        registry.unlock_shares();
    }

    UserInformation_Model own;
    // Has no services of its own: the friends' list is written straight into it. Tests of the own
    // list need a registry with services, because that list comes from reload_shares().
    ShareRoomRegistry registry{ShareRoomRegistry::Services{}};
    std::list<NetShareFile> server_list;
    bool server_whole = true;
    std::set<std::string> online;
    std::vector<ShareSyncFolder> sync_folders;
    QString download_folder;
    // In these tests 1 is the add-friend page, 2 the shares page and 3 the notice page.
    int current_page = 1;
    Asked asked;
    // Declared after the registry and the other fields that the services use, so the tables are
    // destroyed before them.
    std::vector<std::unique_ptr<Share_Table>> owned;
    std::vector<Share_Table*> tables;
};

} // namespace

TEST_F(ShareTableTest, FriendsTableFromTheRegistryPutsOnlineFirstAndLeavesThisMachineOut)
{
    online = {"m1", "m3"};
    set_friends_list({share_entry("1", "bob@example.com", "m1", "/b/1"), share_entry("2", "bob@example.com", "m2", "/b/2"),
                      share_entry("3", "carol@example.com", "m3", "/c/3"),
                      share_entry("own", "alice@example.com", kOwnMachine, "/a/own"),
                      share_entry("4", "carol@example.com", "m4", "/c/4")});
    Share_Table* table = make_table(0);
    fill(table, 1);
    // Online entries come out in reverse list order and offline ones in list order: 1 and 3 are
    // online and give 3, 1; 2 and 4 follow unchanged. "own" is dropped because its machine key is
    // kOwnMachine.
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"3", "1", "2", "4"}));
    // The table starts on page 1 and, having rows to show, asks for page 2.
    EXPECT_EQ(asked.pages, std::vector<int>{2});
    EXPECT_EQ(asked.server_calls, 0) << "a non-zero code rebuilds from the lists held";
    // The registry's entries carry the online flags now.
    registry.lock_shares();
    std::vector<bool> flags;
    for (const NetShareFile& s : registry.share_list())
        flags.push_back(s.owner_online());
    registry.unlock_shares();
    // The flags follow the registry's order 1, 2, 3, own, 4. Sorting and leaving out concern only
    // the rows, so the own entry is still in the registry.
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true, false, false}));
}

TEST_F(ShareTableTest, CodeZeroTakesTheServersListAndKeepsTheOldOneWhenTheServerFails)
{
    online = {"m1"};
    server_list = {share_entry("1", "bob@example.com", "m1", "/b/1"), share_entry("2", "bob@example.com", "m2", "/b/2")};
    server_list.front().set_owner_online(true);
    Share_Table* table = make_table(0);
    fill(table, 0);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(asked.syncs, 1);
    EXPECT_EQ(asked.orphan_rounds, std::vector<size_t>{2}) << "discussions are checked on the GUI thread";

    // The server cannot give its list: the shares held stay listed rather than vanish.
    server_whole = false;
    // The failing answer is also empty, so a table that took the list without looking at the
    // return value would lose both rows.
    server_list.clear();
    fill(table, 0);
    EXPECT_EQ(shown_ids(table), (std::vector<std::string>{"1", "2"}));
    registry.lock_shares();
    // The registry has to keep the two shares as well, since later fills with a non-zero code are
    // built from it.
    EXPECT_EQ(registry.share_list().size(), 2u);
    registry.unlock_shares();
}

TEST_F(ShareTableTest, AFriendSigningInWhileTheServerIsAskedDoesNotHideTheServersList)
{
    // The start's fill asks the server; a friend signs in meanwhile and asks for a fill from the lists held,
    // which are still empty. Whichever ends first, the server's shares are listed in the end.
    online = {"m1"};
    server_list = {share_entry("1", "bob@example.com", "m1", "/home/bob/Pictures")};
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool entered = false;
    bool released = false;
    Share_Table::Services s = services();
    // Stops the first fill inside its question to the server until released is set. The lambda
    // uses this test's locals by reference, so the fills must have ended before the body returns.
    s.server_friend_shares = [&](const std::string&, const std::string&, std::list<NetShareFile>& out) {
        std::unique_lock<std::mutex> lock(gate_mutex);
        entered = true;
        gate.notify_all();
        // The wait gives up the mutex, which lets the test read entered and set released. With the
        // predicate, a wake-up that comes early or before the wait does no harm.
        gate.wait(lock, [&] { return released; });
        out = server_list;
        return true;
    };
    auto* table = new Share_Table(0, nullptr, s);
    owned.emplace_back(table);
    tables.push_back(table);
    table->start_fill(0);
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        // Blocking the GUI thread here works because the question is asked on another thread.
        // After this wait the first fill is known to be inside the server's call.
        ASSERT_TRUE(gate.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    table->start_fill(1);
    // Whatever the second fill would show, it has the time to show it before the server answers.
    ASSERT_TRUE(wait_until([&] { return table->fills_running() <= 1 && !table->fill_pending(); }));
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        released = true;
    }
    gate.notify_all();
    ASSERT_TRUE(wait_until([&] {
        // The rows are part of the condition because the two fills may end in either order; what
        // counts is the list that stays.
        return table->fills_running() == 0 && !table->fill_pending() && shown_ids(table) == std::vector<std::string>{"1"};
    })) << "the server's list was hidden";
    ASSERT_EQ(table->share_rows().size(), 1);
    // This test sets no online flag on the server's entry, so the row is online because its
    // machine m1 is in the online set.
    EXPECT_TRUE(table->share_rows()[0]->is_online());
}

TEST_F(ShareTableTest, AServerThatGaveNoWholeListIsAskedAgainAFewTimes)
{
    // The start's one question goes unanswered (the server busy with the sign-in's other calls): nothing else asks
    // again until a friend's share news comes, so the table does, later each time, and stops after a few.
    online = {"m1"};
    server_list = {share_entry("1", "bob@example.com", "m1", "/home/bob/Pictures")};
    struct Case {
        int failures;
        int asked;
        std::vector<std::string> shown;
    };
    // With 1 failure the second question is answered, with 3 the fourth. With 100 no answer comes,
    // and the table stops after six questions, the first and five repeats, with no rows.
    for (const Case& c : {Case{1, 2, {"1"}}, Case{3, 4, {"1"}}, Case{100, 6, {}}}) {
        SCOPED_TRACE(c.failures);
        // The case before left share 1 in the registry. The table that gives up would show it,
        // where no rows are expected.
        set_friends_list({});
        // Shared with the lambda by value because the table stays in owned beyond this turn of the
        // loop. It is atomic because the worker counts while the test reads.
        auto asked = std::make_shared<std::atomic<int>>(0);
        Share_Table::Services s = services();
        const int failures = c.failures;
        const std::list<NetShareFile> listed = server_list;
        s.server_friend_shares = [asked, failures, listed](const std::string&, const std::string&,
                                                           std::list<NetShareFile>& out) {
            if (++*asked <= failures)
                return false;
            out = listed;
            return true;
        };
        auto* table = new Share_Table(0, nullptr, s);
        owned.emplace_back(table);
        tables.push_back(table);
        // Set before the first fill, so that the growing delays between the repeats add up to
        // little.
        table->set_server_retry_delay_ms(1);
        table->start_fill(0);
        ASSERT_TRUE(wait_until([&] {
            // The count is compared with >=, so a question too many ends the wait and fails in the
            // exact comparison below instead of running into the timeout. A pending retry must be
            // gone too, or a further question could still follow.
            return *asked >= c.asked && !table->server_retry_pending() && table->fills_running() == 0 &&
                   !table->fill_pending();
        }));
        EXPECT_EQ(shown_ids(table), c.shown);
        // Answered, or given up: no more questions.
        EXPECT_EQ(*asked, c.asked);
    }
}

TEST_F(ShareTableTest, EmptyResultGoesToTheAddFriendPageExceptWhileTheNoticePageShows)
{
    set_friends_list({share_entry("1", "bob@example.com", "m1", "/b/1")});
    Share_Table* table = make_table(0);
    fill(table, 1);
    ASSERT_EQ(table->share_rows().size(), 1);
    set_friends_list({});
    fill(table, 1);
    EXPECT_TRUE(table->share_rows().isEmpty());
    EXPECT_EQ(table->rows_box()->indexOf(table->filler()), -1) << "no filler without rows";
    // The first fill has a row and leads from page 1 to 2; the second is empty and leads back to
    // 1.
    EXPECT_EQ(asked.pages, (std::vector<int>{2, 1}));

    // Set by hand, as if the user had opened the notices. The next fill has a row and would
    // otherwise ask for page 2.
    current_page = 3;
    set_friends_list({share_entry("1", "bob@example.com", "m1", "/b/1")});
    fill(table, 1);
    EXPECT_EQ(asked.pages, (std::vector<int>{2, 1})) << "the notice page stays";

    // Nobody signed in: no fill at all.
    own.set_state(0);
    set_friends_list({});
    table->start_fill(1);
    // Checked straight after the call: no fill was even begun. The old row stays although the
    // registry's list is now empty.
    EXPECT_EQ(table->fills_running(), 0);
    EXPECT_EQ(table->share_rows().size(), 1);
}

TEST_F(ShareTableTest, RowsLookOnlineOfflineOrInTheStoreHouse)
{
    online = {"m1"};
    NetShareFile stored = share_entry("3", "carol@example.com", "m3", "C:\\sync\\photos", QStringLiteral("文件夹"));
    // Matches the third share in path, apart from the separators, and in machine, and has a
    // reference. m3 is not online, so that row is offline and in the store house at once.
    sync_folders = {{"C:/sync/photos", "m3", "ref"}};
    set_friends_list({share_entry("1", "bob@example.com", "m1", "/b/report.pdf"),
                      share_entry("2", "bob@example.com", "m2", "/b/old.txt"), stored});
    Share_Table* table = make_table(0);
    fill(table, 1);
    const QList<Share_Table_Row*> rows = table->share_rows();
    ASSERT_EQ(rows.size(), 3);
    Share_Table_Row* on = rows[0];
    Share_Table_Row* off = rows[1];
    Share_Table_Row* house = rows[2];
    ASSERT_EQ(on->share().share_id(), "1");
    ASSERT_EQ(house->share().share_id(), "3");

    EXPECT_NE(on->download_button(), nullptr);
    EXPECT_NE(on->save_as_button(), nullptr);
    // The texts are compared whole, so colour, size and escaping all count. An online name is
    // #737373; an offline one is #a8a8a8 and followed by (离线).
    EXPECT_EQ(on->sharer_label()->text(), QStringLiteral("<font color='#737373' style='font-size:12px;'>bob&lt;i&gt;</font>"));
    EXPECT_EQ(off->download_button(), nullptr);
    EXPECT_EQ(off->save_as_button(), nullptr);
    EXPECT_EQ(off->sharer_label()->text(), QStringLiteral("<font color='#a8a8a8' style='font-size:12px;'>bob&lt;i&gt;(离线)</font>"));
    EXPECT_TRUE(off->name_label()->text().startsWith(QStringLiteral("<font color='#a8a8a8'")));
    EXPECT_TRUE(house->share().store_house());
    EXPECT_TRUE(house->sharer_label()->text().contains(QStringLiteral("(仓库)")));
    EXPECT_EQ(house->download_button(), nullptr);
    // The offline icon is grey.
    const QColor grey = off->icon_picture().toImage().pixelColor(14, 14);
    // A fully transparent pixel has no colour to judge. The limit of 10 on a scale of 255 leaves
    // room for rounding when the icon is turned grey.
    if (grey.alpha() > 0) {
        EXPECT_LE(grey.hslSaturation(), 10);
    }

    // Clicking: an online row expands, a second one collapses it; an offline row ignores the mouse.
    table->show();
    QTest::mouseClick(on, Qt::LeftButton);
    EXPECT_EQ(on->height(), Share_Table_Row::kExpandedHeight);
    EXPECT_FALSE(on->download_button()->isHidden());
    QTest::mouseClick(off, Qt::LeftButton);
    EXPECT_EQ(off->height(), Share_Table_Row::kHeight);
    // A click on an offline row does not collapse the row that is open.
    EXPECT_EQ(on->height(), Share_Table_Row::kExpandedHeight);
    QTest::mouseDClick(off, Qt::LeftButton);
    EXPECT_TRUE(asked.chats.empty());
    // ...but says why nothing opens.
    EXPECT_EQ(asked.told, std::vector<QString>{QStringLiteral("好友“bob<i>”不在线，等其上线后才能打开这个共享。")});

    // Double clicks: the sharer's shares for an online row, the store house for a stored offline row.
    QTest::mouseDClick(on, Qt::LeftButton);
    QTest::mouseDClick(house, Qt::LeftButton);
    // The online row finds its friend by machine key m1 and opens kind 1. The store-house row
    // finds its friend by account and opens kind 2.
    EXPECT_EQ(asked.chats, (std::vector<std::string>{"by-machine:m1 1", "by-account:carol@example.com 2"}));
    EXPECT_EQ(asked.told.size(), 1u) << "online and store-house rows open without a word";
    // Comments open the discussion of any row, offline ones too.
    off->comment_button()->click();
    EXPECT_EQ(asked.discussions, std::vector<std::string>{"room-2"});
}

// Calls mark_store_house() directly, without a table. The row is always path C:\s\p on machine m3;
// the first case differs from it only in separators, and each of the others breaks exactly one of
// the three conditions.
TEST_F(ShareTableTest, StoreHouseMarkingNeedsPathMachineAndReference)
{
    struct Case {
        const char* name;
        ShareSyncFolder folder;
        bool marked;
    };
    for (const Case& c : std::vector<Case>{{"same path with other separators", {"C:/s/p", "m3", "r"}, true},
                                           {"other machine", {"C:/s/p", "m4", "r"}, false},
                                           {"no reference", {"C:/s/p", "m3", ""}, false},
                                           {"other path", {"C:/s/q", "m3", "r"}, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<ShareRowData> rows{{share_entry("3", "c@x.com", "m3", QStringLiteral("C:\\s\\p")), ""}};
        mark_store_house(rows, {c.folder});
        EXPECT_EQ(rows[0].share.store_house(), c.marked);
    }
}

TEST_F(ShareTableTest, OwnTableHasNoDownloadsAndOpensTheFileManagerOnOnlineRows)
{
    // The registry's own list as a sign-in leaves it: the server's own shares of this machine.
    const std::list<NetShareFile> mine = {share_entry("8", "alice@example.com", "m8", "/a/eight"),
                                          share_entry("9", "alice@example.com", "m9", "/a/nine")};
    ShareRoomRegistry::Services rs;
    rs.identity = [](std::string& account, std::string& id) {
        account = "alice@example.com";
        id = "@C++3381|" + kOwnMachine + "A";
        return true;
    };
    // The server's list and the local one are both made from mine, so the two sides agree on which
    // shares exist.
    rs.server_shares = [&](const std::string&, const std::string&) { return std::optional<std::list<NetShareFile>>(mine); };
    rs.local_shares = [&](const std::string&) { return std::list<ShareFile>(mine.begin(), mine.end()); };
    rs.add_followers = [](ShareFile, ShareFile) { return true; };
    rs.upload = [](const ShareFile&, const std::string&) { return true; };
    rs.delete_on_server = [](const ShareFile&) { return true; };
    ShareRoomRegistry own_registry(rs);
    // Must come before the fill: code 1 builds the rows from the list the registry already holds.
    own_registry.reload_shares();

    online = {"m9"};
    Share_Table::Services s = services();
    s.registry = &own_registry;
    // Lives on the stack and is declared after own_registry, so it is destroyed before the
    // registry it points to.
    Share_Table table(1, nullptr, s);
    tables.push_back(&table);
    fill(&table, 1);
    const QList<Share_Table_Row*> rows = table.share_rows();
    ASSERT_EQ(rows.size(), 2);
    // Share 9 is second in the list but comes first because only m9 is online. In mode 1 shares
    // with other machine keys than the own one are listed too.
    EXPECT_EQ(rows[0]->share().share_id(), "9") << "online first";
    for (Share_Table_Row* row : rows) {
        EXPECT_EQ(row->download_button(), nullptr);
        EXPECT_EQ(row->save_as_button(), nullptr);
    }
    EXPECT_TRUE(rows[1]->sharer_label()->text().contains(QStringLiteral("(离线)")));
    table.show();
    QTest::mouseDClick(rows[0], Qt::LeftButton);
    QTest::mouseDClick(rows[1], Qt::LeftButton);
    // Both rows were double clicked, but only the online one opens its path.
    EXPECT_EQ(asked.explorer, std::vector<std::string>{"/a/nine"});
    EXPECT_EQ(asked.orphan_rounds, std::vector<size_t>{2});
    // The table is destroyed when the body ends, before TearDown goes through the list.
    tables.pop_back();
}

TEST_F(ShareTableTest, AnEmptyOwnListSaysThereAreNoSharesAndTheNoticeGoesWithTheFirstShare)
{
    std::list<NetShareFile> mine;
    ShareRoomRegistry::Services rs;
    rs.identity = [](std::string& account, std::string& id) {
        account = "alice@example.com";
        id = "@C++3381|" + kOwnMachine + "A";
        return true;
    };
    // An optional that holds an empty list is an answer that there are no shares. mine is captured
    // by reference, so the share added further down is found by the second reload_shares().
    rs.server_shares = [&](const std::string&, const std::string&) { return std::optional<std::list<NetShareFile>>(mine); };
    rs.local_shares = [&](const std::string&) { return std::list<ShareFile>(mine.begin(), mine.end()); };
    rs.add_followers = [](ShareFile, ShareFile) { return true; };
    rs.upload = [](const ShareFile&, const std::string&) { return true; };
    rs.delete_on_server = [](const ShareFile&) { return true; };
    ShareRoomRegistry own_registry(rs);
    own_registry.reload_shares();
    Share_Table::Services s = services();
    s.registry = &own_registry;
    // Hides the fixture's own record of the same name within this test; the lambdas from
    // services() still read the record.
    Share_Table own(1, nullptr, s);
    tables.push_back(&own);
    own.resize(700, 400);
    // isVisible() is true only when the parents are shown as well, so the table has to be shown
    // before the notice is checked.
    own.show();
    fill(&own, 1);
    ASSERT_NE(own.empty_notice(), nullptr);
    EXPECT_TRUE(own.empty_notice()->isVisible());
    EXPECT_EQ(own.empty_notice()->text(), QStringLiteral("您还没有共享任何文件或文件夹"));

    mine.push_back(share_entry("8", "alice@example.com", "m8", "/a/eight"));
    own_registry.reload_shares();
    fill(&own, 1);
    EXPECT_EQ(own.share_rows().size(), 1);
    EXPECT_FALSE(own.empty_notice()->isVisible());
    // Done before make_table() adds the friends' table, because pop_back() takes whichever entry
    // is last.
    tables.pop_back();

    // The friends' list, empty, leads to the invitation page instead.
    Share_Table* friends = make_table(0);
    fill(friends, 1);
    EXPECT_EQ(friends->empty_notice(), nullptr);
}

TEST_F(ShareTableTest, DownloadGoesToTheDownloadFolderAndSaveAsToTheChosenOne)
{
    download_folder = home() + QStringLiteral("/下载/DKDownloads");
    online = {"m1"};
    set_friends_list({share_entry("1", "bob@example.com", "m1", "/b/report.pdf")});
    Share_Table* table = make_table(0);
    fill(table, 1);
    // value(0) gives a null pointer for an empty list, so missing rows fail the next check instead
    // of indexing outside the list.
    Share_Table_Row* row = table->share_rows().value(0);
    ASSERT_NE(row, nullptr);
    table->show();
    QTest::mouseClick(row, Qt::LeftButton);
    row->download_button()->click();

    std::vector<QString> starts;
    // An empty answer stands for a cancelled picker. The chooser reads this variable at each call,
    // so changing it changes the next answer.
    QString answer;
    set_folder_chooser([&](const QString& title, const QString& start) {
        EXPECT_EQ(title, QStringLiteral("另存为"));
        starts.push_back(start);
        return answer;
    });
    row->save_as_button()->click(); // cancelled
    answer = home() + QStringLiteral("/a/b");
    row->save_as_button()->click();
    row->save_as_button()->click();
    // Cancelling remembers nothing, so the second picker starts at the download folder's parent
    // again. The third starts in /a/b itself, not in its parent.
    EXPECT_EQ(starts, (std::vector<QString>{home() + QStringLiteral("/下载"), home() + QStringLiteral("/下载"),
                                            home() + QStringLiteral("/a/b")}))
        << "the first picker starts beside the download folder, later ones in the folder chosen last";
    // The download service takes the folder as GBK bytes, hence the conversion. Four clicks give
    // three downloads, since the cancelled one starts nothing.
    EXPECT_EQ(asked.downloads,
              (std::vector<std::string>{"1 " + to_gbk(download_folder), "1 " + to_gbk(home() + "/a/b"),
                                        "1 " + to_gbk(home() + "/a/b")}));
}

// Puts the shares page over a friends' table and an own table that use the fixture's services,
// with a settings object stored in the test's own home.
class ShareListPageTest : public ShareTableTest {
protected:
    void SetUp() override
    {
        ShareTableTest::SetUp();
        setting = std::make_unique<DK_Stting>();
        setting->readsetting();
        ASSERT_TRUE(QDir().mkpath(home() + QStringLiteral("/dl/DKDownloads")));
        ASSERT_TRUE(setting->set_download_dir(home() + QStringLiteral("/dl/DKDownloads")));
        // Writes the file now, so a test that compares its bytes before and after has a real file
        // to compare.
        setting->writesetting();
        Middle_Left_ShareFile_List::Services ps;
        ps.setting = [this] { return setting.get(); };
        ps.switch_page = [this](int p) { pages.push_back(p); };
        ps.open_folder = [this](const QString& f) { opened.push_back(f); };
        page = std::make_unique<Middle_Left_ShareFile_List>(nullptr, ps, make_table(0), make_table(1));
        // The page owns its tables now.
        for (auto& t : owned)
            (void)t.release();
        owned.clear();
    }
    void TearDown() override
    {
        // The order matters: the fills end while the tables live, the pointers are dropped so the
        // base TearDown does not follow them, and then the page goes together with its tables
        // while setting still exists.
        for (Share_Table* t : tables)
            wait_until([&] { return t->fills_running() == 0; });
        tables.clear();
        page.reset();
        ShareTableTest::TearDown();
    }

    QByteArray settings_bytes() const
    {
        QFile f(setting->settings_path());
        // A file that cannot be opened reads as empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::unique_ptr<DK_Stting> setting;
    // Requests from the page itself, such as its back button. Those of its tables go to
    // asked.pages.
    std::vector<int> pages;
    std::vector<QString> opened;
    std::unique_ptr<Middle_Left_ShareFile_List> page;
};

TEST_F(ShareListPageTest, FolderTextIsElidedToThePageWidth)
{
    // The room is not the page width less a fixed margin: 640 leaves 250 pixels over, 700 only
    // 160. A width of 100 gives the same 390 as 640.
    EXPECT_EQ(Middle_Left_ShareFile_List::path_text_width(640), 390);
    EXPECT_EQ(Middle_Left_ShareFile_List::path_text_width(700), 540);
    EXPECT_EQ(Middle_Left_ShareFile_List::path_text_width(100), 390) << "a page not laid out yet";
    // The 200 letters in the middle cannot fit into 390 pixels, so the text has to be cut there,
    // leaving the start of the path and its last folder readable.
    const QString folder = QStringLiteral("/home/user/") + QString(200, QLatin1Char('x')) + QStringLiteral("/末尾");
    const QString shown = Middle_Left_ShareFile_List::path_text(folder, 390);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("默认下载路径：/home"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/末尾"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    QFont font;
    // The limit is measured in 14 pixel bold; if path_text() measures in another font, this one
    // has to follow.
    font.setPixelSize(14);
    font.setWeight(QFont::Bold);
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), 390);

    // However the font draws it, the label is no wider than the room the page gives it.
    DK_Stting* stored = setting.get();
    stored->set_download_dir(folder);
    page->resize(640, 500);
    page->load_download_path();
    EXPECT_LE(page->path_link()->sizeHint().width(), 390);

    stored->set_download_dir(home() + QStringLiteral("/dl/DKDownloads"));
    page->resize(700, 500);
    page->load_download_path();
    // The stored text is HTML, so the path is compared in its escaped form. It must appear uncut,
    // which needs a home path short enough for the 540 pixels of this page width.
    EXPECT_TRUE(page->path_link()->stored_text().contains(home().toHtmlEscaped() + QStringLiteral("/dl/DKDownloads")));
    page->Open_to_Explorer();
    // The folder is opened by its plain path from the settings, not by the shortened and escaped
    // text of the label.
    EXPECT_EQ(opened, std::vector<QString>{home() + QStringLiteral("/dl/DKDownloads")});
}

TEST_F(ShareListPageTest, ChangingTheFolderPersistsAndMovesThePickersStart)
{
    const QByteArray before = settings_bytes();
    std::vector<QString> starts;
    QString answer;
    set_folder_chooser([&](const QString& title, const QString& start) {
        EXPECT_EQ(title, QStringLiteral("默认下载目录"));
        starts.push_back(start);
        return answer;
    });
    page->slot_selectnewpath(); // cancelled
    EXPECT_EQ(settings_bytes(), before) << "a cancelled picker leaves setting.dk alone";

    answer = home() + QStringLiteral("/新的/b");
    ASSERT_TRUE(QDir().mkpath(answer));
    page->change_button()->click();
    // A second settings object reads the file afresh, so the check does not pass on a value held
    // only in the page's own settings.
    DK_Stting stored;
    stored.readsetting();
    EXPECT_EQ(stored.download_dir(), answer) << "the new folder is in setting.dk";
    EXPECT_TRUE(page->path_link()->stored_text().contains(QStringLiteral("/新的/b")));
    page->slot_selectnewpath();
    // This picker starts in the parent of the current download folder: /dl twice, as cancelling
    // changes nothing, then /新的 once /新的/b is chosen.
    EXPECT_EQ(starts, (std::vector<QString>{home() + QStringLiteral("/dl"), home() + QStringLiteral("/dl"),
                                            home() + QStringLiteral("/新的")}));
}

TEST_F(ShareListPageTest, TabsShowOneTableAndTheSelectedTabIsNotClickable)
{
    // The page is never shown in this test, so isVisible() would be false for both tables;
    // isHidden() tells which one was hidden on purpose.
    EXPECT_FALSE(page->friends_table()->isHidden());
    EXPECT_TRUE(page->own_table()->isHidden());
    EXPECT_FALSE(page->friends_tab()->is_clickable());
    EXPECT_EQ(page->friends_tab()->current_frame(), 2);
    page->own_tab()->click();
    EXPECT_TRUE(page->friends_table()->isHidden());
    EXPECT_FALSE(page->own_table()->isHidden());
    EXPECT_FALSE(page->own_tab()->is_clickable());
    EXPECT_TRUE(page->friends_tab()->is_clickable());
    page->friends_tab()->click();
    EXPECT_FALSE(page->friends_table()->isHidden());
    page->back_button()->click();
    // Changing tabs asks for no page; the single entry comes from the back button.
    EXPECT_EQ(pages, std::vector<int>{1});
}
