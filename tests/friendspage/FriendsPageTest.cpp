// The friends side without a server: the add-friend chain's decisions, the e-mail line, the order of the rows,
// the context menu, the rows' pictures, delete, the single fetch of two refreshes, and the two panels.

#include "../mainwindow/MainWindowFixture.h"
#include "../support/RecordingShell.h"

#include "contacts/FriendRequests.h"
#include "contacts/FriendTable.h"
#include "contacts/MixShowUser.h"
#include "contacts/NetWorkFrom.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/C_Londing.h"

#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Builds a friend record without a server. The nickname is the account up to its '@', so "bob@x"
// becomes "bob"; an account with no '@' is its own nickname, since find() then gives npos. State 1
// is online and 0 offline. Kind 2 is a confirmed friend, 0 a pending request and 1 an invited
// address, as the menu test's cases name them.
UserInformation_Model user(const std::string& account, int state, int kind = 2, const std::string& role = "",
                           const std::string& instance = "", const std::string& ip = "")
{
    UserInformation_Model u;
    u.set_account(account);
    u.set_nickname(account.empty() ? "" : account.substr(0, account.find('@')));
    u.set_state(state);
    u.set_friend_kind(kind);
    u.set_role_code(role);
    u.set_instance_id(instance);
    u.set_ip(ip);
    return u;
}

// Reduces records to nicknames so that an order can be compared in one expectation. Duplicates
// stay, which lets a test see that no row was merged.
std::vector<std::string> names(const std::list<UserInformation_Model>& list)
{
    std::vector<std::string> out;
    for (const UserInformation_Model& u : list)
        out.push_back(u.nickname());
    return out;
}

// Stands in for the friend worker: records each start as "type|own|other|note|rest" for a test to wait on.
struct RecordedFriendWorker {
    // Guards calls: the hook may run on a worker's thread while the test reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;

    RecordedFriendWorker()
    {
        // The hook belongs to the class MixShowUser, not to one pane, and holds this object's
        // address. The destructor therefore has to take it back before the object goes, or a later
        // start would write into a dead recorder.
        MixShowUser::set_friend_worker([this](int type, std::string own, std::string other, std::string note,
                                              std::string a, std::string b, std::string c) {
            std::lock_guard<std::mutex> lock(m);
            // The last three arguments are joined without a separator, so a start whose note and
            // remaining arguments are empty ends in "||".
            calls.push_back(std::to_string(type) + "|" + own + "|" + other + "|" + note + "|" + a + b + c);
            cv.notify_all();
        });
    }
    ~RecordedFriendWorker() { MixShowUser::set_friend_worker({}); }
    // Waits until at least count starts are recorded. The predicate is checked before sleeping, so
    // a start that came before this call is not missed; after 60 seconds the result is false, and
    // the test fails instead of hanging.
    bool wait_for(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return calls.size() >= count; });
    }
    // Returns a copy taken under the lock, so that the test can compare it while a worker might
    // still add to the original.
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
};

// Runs the friends' side inside a complete main window. Each test starts signed out of any account
// of its own: it calls sign_in and set_friends first, then reload when it needs table rows.
class FriendsSideTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        build();
        // Borrowed from the window that build() has just made, so it is usable only after that
        // call and only while the window lives.
        net = window->get_manage_net_obj();
    }

    // Makes the program look signed in by editing its own record; no login runs. The record is
    // copied, changed and set back, so fields not named here keep their values. The IP matters to
    // the menu, which treats a record with the same address as this machine.
    void sign_in(const std::string& account, const std::string& ip = "10.0.0.5")
    {
        UserInformation_Model own = net->my_user_info_copy();
        own.set_account(account);
        own.set_nickname("Me");
        own.set_state(1);
        own.set_ip(ip);
        net->set_my_user_info(own);
    }

    void set_friends(const std::list<UserInformation_Model>& list)
    {
        // The list is handed out by reference, so the lock has to span the whole assignment: a
        // fill running on another thread could otherwise read a half-replaced list.
        net->lock_friend_list();
        net->friend_list() = list;
        net->unlock_friend_list();
    }

    // These three walk down from the window at each call instead of keeping pointers, so they need
    // build() to have run but no setup of their own.
    Mian_right* right() { return window->getMainMiddle()->get_mian_right(); }
    NetWorkFrom* page() { return right()->get_network_from(); }
    Friend_Table* table() { return page()->get_friend_pane()->table(); }

    // Reloads the pane and waits until the rows stand.
    void reload()
    {
        page()->get_friend_pane()->reload_table();
        // A failed assertion here leaves only reload(), not the test that called it; the test goes
        // on with whatever rows stand.
        ASSERT_TRUE(wait_until([&] { return table()->fills_running() == 0; }));
        // The finished fill is posted to the table; once taken, the next tick builds the rows.
        QCoreApplication::sendPostedEvents(table());
        ASSERT_TRUE(wait_until([&] { return !table()->fill_pending(); }));
    }

    ManageNetObj* net = nullptr;
};

// The friends' pages alone: a network manager of their own and a recording shell in place of the main window.
class FriendsPageAlone : public DataFolderTest {
protected:
    void sign_in(const std::string& account)
    {
        UserInformation_Model own = net.my_user_info_copy();
        own.set_account(account);
        own.set_nickname("Me");
        own.set_state(1);
        own.set_ip("10.0.0.5");
        net.set_my_user_info(own);
    }
    void set_friends(const std::list<UserInformation_Model>& list)
    {
        net.lock_friend_list();
        net.friend_list() = list;
        net.unlock_friend_list();
    }

    // Declared before the shell because the shell takes its address: members are built in this
    // order and destroyed in reverse, so the shell never outlives its network manager.
    ManageNetObj net{ManageNetObj::Services{}};
    RecordingShell shell{&net};
};

} // namespace

TEST_F(FriendsPageAlone, AddFriendChainDecidesAndCountsEveryRequestSent)
{
    sign_in("me@example.com");
    set_friends({user("friend@example.com", 1, 2), user("asked@example.com", 0, 0)});
    struct Case {
        std::string account;
        int send_result;
        QString shown;
        int sent;
    };
    const std::vector<Case> cases = {
        {"", 0, QString(), 0},
        {"me@example.com", 0, QStringLiteral("您不能添加自己为好友"), 0},
        {"Me@Example.com", 0, QStringLiteral("已向好友发出邀请信息"), 1},
        {"ghost@example.com", 0, QStringLiteral("该用户不存在"), 0},
        {"friend@example.com", 0, QStringLiteral("该用户已经是您的好友"), 0},
        {"asked@example.com", 0, QStringLiteral("已向好友发出邀请信息"), 1},
        {"other@example.com", 1, QStringLiteral("添加好友失败"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        // Starts from the program's own services and replaces only the account lookup, the sending
        // and the message, so the rest of the chain, its counting included, runs as in the
        // program.
        AddFriendServices s = AddFriendServices::program(&net);
        std::vector<std::string> sent;
        std::vector<QString> told;
        s.account_exists = [](const std::string& a) { return a != "ghost@example.com"; };
        s.send_request = [&](const std::string& own, const std::string& other, const std::string& note) {
            sent.push_back(own + ">" + other + ":" + note);
            return c.send_result;
        };
        s.tell = [&](const QString& t) { told.push_back(t); };
        // The shell lives through all cases and its counter keeps growing, so each case compares
        // the difference.
        const int before = shell.usage_count(ProgramShell::Usage::FriendRequest);
        EXPECT_EQ(run_add_friend(user(c.account, 1), s), c.shown);
        EXPECT_EQ(static_cast<int>(sent.size()), c.sent);
        EXPECT_EQ(shell.usage_count(ProgramShell::Usage::FriendRequest) - before, c.sent)
            << "every request sent is counted";
        // The text is both returned and told, exactly once; the empty account returns an empty
        // text and tells nothing.
        EXPECT_EQ(told.size(), c.shown.isEmpty() ? 0u : 1u);
        if (c.sent == 1) {
            // The request carries the own account, the other one as it was typed, and the own
            // nickname "Me" as its note.
            EXPECT_EQ(sent[0], "me@example.com>" + c.account + ":Me");
        }
    }
}

TEST(Eml_textLine, PlaceholderNeverCountsAsInput)
{
    Eml_textLine line;
    EXPECT_TRUE(line.edit()->text().isEmpty()) << "no number yet, no placeholder";
    // The placeholder contains the line's number, so the number has to be set before it can be
    // shown: 2 gives "好友2".
    line.set_number(2);
    line.show_placeholder();
    EXPECT_EQ(line.edit()->text(), QStringLiteral("好友2"));
    EXPECT_TRUE(line.entered_text().isEmpty());

    // The focus slots are called directly with events made here, so the test needs no shown window
    // and no real keyboard focus.
    QFocusEvent in(QEvent::FocusIn);
    line.slot_focusIn(&in);
    EXPECT_TRUE(line.focused_look());
    EXPECT_TRUE(line.edit()->text().isEmpty()) << "focus clears the placeholder";
    line.edit()->setText(QStringLiteral("a@b.com"));
    EXPECT_EQ(line.entered_text(), QStringLiteral("a@b.com"));
    // This is not the line's placeholder "好友2", yet it is rejected too: the rule looks for the two
    // characters anywhere in the text, not for an exact match.
    line.edit()->setText(QStringLiteral("我的好友"));
    EXPECT_TRUE(line.entered_text().isEmpty()) << "any text containing the two characters";

    line.edit()->clear();
    QFocusEvent out(QEvent::FocusOut);
    line.slot_focusOut(&out);
    EXPECT_FALSE(line.focused_look());
    EXPECT_EQ(line.edit()->text(), QStringLiteral("好友2")) << "an empty line gets its placeholder back";
}

TEST(FriendOrder, OwnThenOnlineThenOfflineEachByRoleKeepingOrder)
{
    // Traced through: both "me" records come first and neither is dropped. The online friends
    // follow by role 3, 2, none: a5, then a2 and a4, then a1 and a3. The offline ones repeat that
    // order: o1 and o2 with role 3, then p1 without a role.
    const std::list<UserInformation_Model> list = {
        user("a1@x", 1, 2, ""),   user("me@x", 1, 2, "3"), user("a2@x", 1, 2, "2"), user("o1@x", 0, 2, "3"),
        user("a3@x", 1, 2, ""),   user("a4@x", 1, 2, "2"), user("p1@x", 0, 0, ""),  user("o2@x", 0, 2, "3"),
        user("me@x", 1, 2, "3"),  user("a5@x", 1, 2, "3"),
    };
    const std::vector<std::string> expected = {"me", "me", "a5", "a2", "a4", "a1", "a3", "o1", "o2", "p1"};
    EXPECT_EQ(names(order_friend_records(list, "me@x")), expected)
        << "equal roles keep the list's order; an offline role 3 comes after every online friend";
    EXPECT_TRUE(order_friend_records({}, "me@x").empty());
}

TEST(FriendMenu, EntriesFollowTheSelectedRecord)
{
    // The list is consulted separately from the selected record: bob is in it, eve is not, which
    // is what separates the two online cases of kind 2 below.
    const std::list<UserInformation_Model> friends = {user("bob@x", 1, 2, "", "idA", "10.0.0.9")};
    const QString refresh = QStringLiteral("&刷新");
    const QString del = QStringLiteral("&删除好友");
    const QString chat = QStringLiteral("&聊天");
    const QString add = QStringLiteral("&加为好友");
    struct Case {
        const char* what;
        bool selected;
        UserInformation_Model record;
        QStringList entries;
    };
    const std::vector<Case> cases = {
        {"none", false, {}, {refresh}},
        {"offline friend", true, user("bob@x", 0, 2), {del, chat, refresh}},
        {"pending request", true, user("new@x", 0, 0),
         {QStringLiteral("&接受好友请求"), QStringLiteral("&拒绝好友请求"), del, refresh}},
        {"invited address", true, user("inv@x", 0, 1), {del, refresh}},
        {"same ip", true, user("bob@x", 1, 2, "", "idA", "10.0.0.5"), {refresh}},
        {"online friend", true, user("bob@x", 1, 2, "", "idA", "10.0.0.9"), {chat, del, refresh}},
        {"online, not in list", true, user("eve@x", 1, 2, "", "idB", "10.0.0.8"), {chat, add, refresh}},
        {"online, not a friend", true, user("eve@x", 1, 0, "", "idB", "10.0.0.8"), {refresh}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null record stands for an empty selection and has to be accepted.
        EXPECT_EQ(friend_menu_entries(c.selected ? &c.record : nullptr, "10.0.0.5", friends), c.entries);
    }
}

TEST_F(FriendsSideTest, RowsShowEveryInstanceWithItsPictureAndBadge)
{
    sign_in("me@example.com");
    // The picture must be on disk before reload(), since building the rows is what looks for it.
    // Its name is the last part of the avatar's address, which is how the row finds it.
    const QString folder = DK_Stting().avatar_dir;
    QDir().mkpath(folder);
    // An offline friend whose picture is there but whose grey copy is missing.
    QPixmap(60, 60).save(folder + QStringLiteral("carol.png"));
    UserInformation_Model carol = user("carol@example.com", 0, 2, "3");
    carol.set_avatar("http://127.0.0.1:1/img/carol.png");
    // The records are already in display order, so the row numbers below match them: own, bob
    // twice, carol, and the entry without an account. The two bob records differ only in instance
    // and IP. Each badge expected below is the last letter of the instance id, as "me-idA" gives
    // "A".
    set_friends({user("me@example.com", 1, 2, "", "me-idA", "10.0.0.5"),
                 user("bob@example.com", 1, 2, "2", "bob-id-machineB", "10.0.0.9"),
                 user("bob@example.com", 1, 2, "2", "bob-id-machineC", "10.0.0.10"), carol,
                 user("", 0, 1)});
    reload();
    const QList<Friend_Table_Row*> rows = table()->friend_rows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[1]->user().account(), rows[2]->user().account()) << "one row per instance";
    EXPECT_EQ(rows[0]->badge_letter(), QStringLiteral("A"));
    EXPECT_EQ(rows[1]->badge_letter(), QStringLiteral("B"));
    EXPECT_EQ(rows[1]->role_icon(), QStringLiteral(":/images/commons/role_operate_master.png"));
    EXPECT_EQ(rows[3]->role_icon(), QStringLiteral(":/images/commons/role_company_owner.png"));
    // Without the grey copy the offline row falls back to the built-in picture, and it deletes the
    // coloured file as well.
    EXPECT_EQ(rows[3]->avatar_source(), QStringLiteral(":/images/sys_unline.png"));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("carol.png"))) << "deleted so that it is fetched again";
    EXPECT_TRUE(rows[3]->badge_letter().isEmpty());
    EXPECT_EQ(rows[4]->second_label()->text(), QString()) << "no account: the IP text, empty here";
    EXPECT_EQ(rows[0]->avatar_picture().size(), QSize(39, 39));
    // indexOf() gives -1 for a widget that is not in the layout, so this checks that the filler
    // has been added below the rows.
    EXPECT_NE(table()->rows_box()->indexOf(table()->filler()), -1);

    set_friends({});
    reload();
    EXPECT_TRUE(table()->friend_rows().isEmpty());
    EXPECT_EQ(table()->rows_box()->indexOf(table()->filler()), -1) << "no rows, no filler";
}

TEST_F(FriendsSideTest, DeleteAsksThenStartsTheFriendWorker)
{
    sign_in("me@example.com");
    set_friends({user("bob@example.com", 0, 2)});
    reload();
    MixShowUser* pane = page()->get_friend_pane();
    RecordedFriendWorker worker;
    std::vector<QString> asked;
    bool answer = false;
    // The question is replaced so that no modal box blocks the test. It reads answer by reference,
    // so changing the variable later changes the reply.
    pane->set_delete_question([&](const QString& account) {
        asked.push_back(account);
        return answer;
    });

    pane->delfriend();
    EXPECT_TRUE(asked.empty()) << "nothing selected: no question";
    // Selects the row as a click would; delfriend() acts on the selected row.
    table()->slot_rowclick(table()->friend_rows()[0]);
    pane->delfriend();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], QStringLiteral("bob@example.com"));
    answer = true;
    pane->delfriend();
    ASSERT_TRUE(worker.wait_for(1));
    const std::vector<std::string> calls = worker.copy();
    // The refused attempt came before the accepted one, so a start from it would be counted here
    // as well.
    ASSERT_EQ(calls.size(), 1u) << "the refused question started nothing";
    // Type 3 also serves to refuse a request; a deletion differs by its note, the GBK text "删除好友",
    // where a refusal's note is empty.
    EXPECT_EQ(calls[0], "3|me@example.com|bob@example.com|" + to_gbk(QStringLiteral("删除好友")) + "|");
}

TEST_F(FriendsSideTest, APendingRequestIsAcceptedOrRefusedWhereTheEntryIsShown)
{
    sign_in("me@example.com");
    set_friends({user("bob@example.com", 0, 2), user("dave@example.com", 0, 0)});
    reload();
    MixShowUser* pane = page()->get_friend_pane();
    RecordedFriendWorker worker;
    // 0 is neither accept nor refuse and stands for answering later: the double click then starts
    // no worker.
    int question_answer = 0;
    std::vector<QString> asked;
    pane->set_request_question([&](const QString& account) {
        asked.push_back(account);
        return question_answer;
    });
    bool opened_chat = false;
    pane->set_chat_opener([&](const UserInformation_Model&, int) { opened_chat = true; });

    const QList<Friend_Table_Row*> rows = table()->friend_rows();
    ASSERT_EQ(rows.size(), 2);
    // The rows are found by account rather than by position, so the test does not depend on how
    // the table sorts them.
    Friend_Table_Row* bob = rows[0]->user().account() == "bob@example.com" ? rows[0] : rows[1];
    Friend_Table_Row* dave = bob == rows[0] ? rows[1] : rows[0];

    // A confirmed friend has no request to answer.
    table()->slot_rowclick(bob);
    // Nothing can be checked at once, as a start might arrive late. A wrong start for bob would
    // show in the full list of calls compared at the end.
    pane->accept_request();
    pane->refuse_request();

    // The menu's entries, then the double click's question: later, accept.
    table()->slot_rowclick(dave);
    pane->accept_request();
    // Waiting after each start fixes the order in which the worker's calls are recorded; without
    // it the accept and the refusal could swap.
    ASSERT_TRUE(worker.wait_for(1));
    pane->refuse_request();
    ASSERT_TRUE(worker.wait_for(2));
    pane->gotochitchat();
    question_answer = MixShowUser::kAccept;
    pane->gotochitchat();
    ASSERT_TRUE(worker.wait_for(3));
    // Two questions for the two double clicks: the menu's accept and refuse entries act without
    // asking.
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("dave@example.com"), QStringLiteral("dave@example.com")}));
    EXPECT_FALSE(opened_chat) << "an unconfirmed entry opens no chat";
    EXPECT_EQ(worker.copy(), (std::vector<std::string>{"1|me@example.com|dave@example.com||",
                                                       "3|me@example.com|dave@example.com||",
                                                       "1|me@example.com|dave@example.com||"}));
}

TEST_F(FriendsPageAlone, TwoFetchesAtOnceAskTheServerOnce)
{
    NetWorkFrom friends_page(&shell, nullptr);
    auto page = [&] { return &friends_page; };
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> calls{0};
    // Replaces the server by a call that counts itself and then blocks until released, which keeps
    // the first fetch open for as long as the test needs.
    page()->set_fetch([&](const std::string&, ManageNetObj&) {
        ++calls;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
        return true;
    });

    // Signed out: no panel, no fetch.
    page()->Net_Refresh();
    EXPECT_TRUE(shell.busy.empty());
    page()->fetch_friend_list();
    EXPECT_EQ(calls.load(), 0);

    sign_in("me@example.com");
    std::thread first([&] { page()->fetch_friend_list(); });
    // The second refresh may start only once the first is inside the fetch, or it could become the
    // one that asks the server.
    ASSERT_TRUE(wait_until([&] { return calls.load() == 1; }));
    page()->Net_Refresh(); // a second refresh while the first still waits for the server
    ASSERT_EQ(shell.busy.size(), 1u);
    EXPECT_EQ(shell.busy[0].first, QStringLiteral("正在刷新网络数据,请稍等……"));
    EXPECT_EQ(shell.busy[0].second, 3);
    // The first fetch is still blocked here, so the bar can be hidden only if the second worker
    // gave up instead of waiting for it.
    EXPECT_TRUE(wait_until([&] { return shell.busy_hidden == 1; }))
        << "the second worker ends at once and hides the bar";
    {
        // The flag is set under the mutex the waiting fetch uses, so the wake-up cannot fall
        // between its check and its sleep.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    first.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(page()->is_busy());
    // release stays true, so this fetch runs through on the test's own thread without blocking.
    page()->fetch_friend_list();
    EXPECT_EQ(calls.load(), 2) << "a later fetch asks again";
}

TEST_F(FriendsSideTest, RightPanelRemembersPagesAcrossLayouts)
{
    Mian_right* r = right();
    // isHidden() tells whether a page itself was hidden, whatever its parents do; isVisible()
    // would be false for every page while the window is not shown.
    auto visible = [&] {
        std::vector<int> shown;
        for (int n = 1; n <= 3; ++n)
            if (!r->page(n)->isHidden())
                shown.push_back(n);
        return shown;
    };
    EXPECT_EQ(visible(), std::vector<int>{1});
    r->set_simple_layout();
    // The switch is made while no page shows; it is only remembered, and the full layout then
    // brings up page 3.
    r->switch_page(3);
    EXPECT_TRUE(visible().empty()) << "the simple layout shows only the friends column";
    r->set_full_layout();
    EXPECT_EQ(visible(), std::vector<int>{3});
    r->switch_page(5);
    EXPECT_EQ(visible(), std::vector<int>{3}) << "an unknown page changes nothing visible";
    // The unknown number 5 was remembered although it changed nothing visible. Leaving and
    // re-entering the full layout applies it, no page matches, and all three stay hidden until a
    // known page is chosen.
    r->set_simple_layout();
    r->set_full_layout();
    EXPECT_TRUE(visible().empty());
    r->switch_page(2);
    EXPECT_EQ(visible(), std::vector<int>{2});
}

TEST_F(FriendsSideTest, SignOutClearsTheListsBeforeItReturns)
{
    sign_in("me@example.com");
    set_friends({user("bob@example.com", 1, 2)});
    right()->switch_page(2);
    program->sign_out(false);
    // Read straight after sign_out(), with no event processed in between, so a clearing that was
    // merely posted would fail these checks.
    const UserInformation_Model own = net->my_user_info_copy();
    EXPECT_EQ(own.state(), 0);
    EXPECT_TRUE(own.account().empty());
    EXPECT_EQ(own.login_result(), 0);
    EXPECT_EQ(own.nickname(), "desk-7");
    std::list<UserInformation_Model> left;
    net->copy_friend_list(left);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(right()->current_page(), 1);

    // A sign-in that follows at once keeps its new list.
    set_friends({user("carol@example.com", 1, 2)});
    // Delivers whatever the sign-out may have queued; a late clearing would empty carol's new list
    // here.
    QCoreApplication::processEvents();
    net->copy_friend_list(left);
    EXPECT_EQ(left.size(), 1u);
}

TEST_F(FriendsSideTest, DoubleClickTipSitsCentredAndGoesForGood)
{
    // The position depends on the panel's size alone, so it can be checked without a panel.
    EXPECT_EQ(Mian_left::tip_position(QSize(600, 400)), QPoint(302, 233));
    EXPECT_EQ(Mian_left::tip_position(QSize(1000, 700)), QPoint(377, 343));
    Mian_left* left = window->getMainMiddle()->get_mian_left();
    // In a panel smaller than the position assumes, the tip stays whole inside it.
    left->resize(400, 200);
    left->place_tip();
    EXPECT_TRUE(left->rect().contains(left->tip()->geometry())) << left->tip()->x() << "," << left->tip()->y();
    EXPECT_FALSE(left->tip()->isHidden()) << "shown at the first start";
    left->slot_I_Know();
    EXPECT_TRUE(left->tip()->isHidden());
    // Read again from storage into a copy: this shows that the choice was saved, not only changed
    // in memory, and leaves the window's own settings untouched.
    DK_Stting reread = *net->get_setting();
    reread.readsetting();
    EXPECT_FALSE(reread.show_home_guide());

    // At the next start the tip stays away.
    Mian_left next(window.get(), nullptr);
    next.resize(900, 500);
    next.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(next.tip()->isHidden());
}
