// The friends side signed in as a demo account through the program's real VL_cont and svcbridge against the
// call-server and web test peers: the rows of the friends page, the refresh link's loading panel, the simple
// layout, friend requests that the other account sees, and a delete that ends the friendship on both sides.
// Set FRIENDS_SCREENSHOTS to a folder to keep pictures of the page.

#include "../mainwindow/SignedInFixture.h"

#include "CallServerPeer.h"
#include "DynamicLibrary.h"
#include "Md5.h"
#include "SeededPeers.h"
#include "contacts/FriendTable.h"
#include "contacts/MixShowUser.h"
#include "contacts/NetWorkFrom.h"
#include "core/facade/SYSTEM_DK.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "peer/ManageNetObj.h"
#include "toolkit/C_Londing.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <memory>

using testpeers::CallServerPeer;

namespace {

// The peer's account record takes the password as a hex MD5 digest, so the plain text is hashed
// here before Erin is added.
std::string md5_hex(const std::string& text)
{
    Md5 md5;
    md5.digest(text.data(), static_cast<int32_t>(text.size()));
    return md5.to_hex();
}

// Adds Erin to the demo accounts through the setup callback. She is not yet a friend of Alice,
// which gives the friend request test one account that can be asked with success.
testpeers::DemoPeers& peers()
{
    return testpeers::demo_peers([](CallServerPeer& server) {
        server.state().add_account({"erin@example.com", md5_hex("erin123"), "Erin", "", "", "default.png", "1010",
                                    "0", 0});
    });
}

// The static local loads the library on the first call and keeps it until the process ends, so the
// login, the page's fetch and the test workers share one loaded copy. A failed load shows only in
// loaded() and error(), which SetUp checks.
const DynamicLibrary& program_library()
{
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return library;
}

class FriendsPeerTest : public SignedInWindowTest {
protected:
    void SetUp() override
    {
        SignedInWindowTest::SetUp();
        peers();
        // A failed ASSERT ends SetUp and skips the test body, but TearDown still runs. That is why
        // page starts as null and is tested there.
        ASSERT_TRUE(program_library().loaded()) << program_library().error();
        build_on(LoopbackMachine{}, services());
        open_login(login_services(&program_library(), QString::fromStdString(peers().web.base_url())));
        int refreshes = 0;
        // Connected before sign_in, so that a refresh asked for while the sign-in is still running
        // is counted too.
        const QMetaObject::Connection started = QObject::connect(
            window.get(), &MainWidget::signal_data_refresh_requested, window.get(), [&refreshes] { ++refreshes; });
        ASSERT_EQ(sign_in(QStringLiteral("alice@example.com"), QStringLiteral("alice123")), 1);
        // The login's own follow-up (offline messages, then the data refresh) ends before the test goes on.
        ASSERT_TRUE(wait_until([&] { return refreshes > 0; }));
        // The slot writes to a local counter, so it is cut off here, before the tests cause
        // further refreshes.
        QObject::disconnect(started);
        page = window->getMainMiddle()->get_mian_right()->get_network_from();
        table = page->get_friend_pane()->table();
        // From here on the page gets its friend list through the real library. The facade is a
        // temporary made for each fetch; the result goes into the ManageNetObj that the page hands
        // in.
        page->set_fetch([](const std::string& account, ManageNetObj& n) {
            return SYSTEM_DK(program_library()).get_friend_list(account, 2, n);
        });
    }

    void TearDown() override
    {
        // The worker is set through the class and not through an object, so it would outlast this
        // fixture. The delete test installs one that captures this, and the empty function drops
        // it before the window goes.
        MixShowUser::set_friend_worker({});
        if (page != nullptr)
            wait_until([&] { return !page->is_busy(); });
        SignedInWindowTest::TearDown();
    }

    // Brings the table to a settled state in two steps: first the fills that are running must end,
    // then the result that the table still holds back must be shown. Rows read earlier could be
    // those from before the refresh.
    void reload()
    {
        page->Data_Refresh();
        // Delivers at once what is queued for the pane. A count of zero read before that could
        // also mean that the fill has not started yet.
        QCoreApplication::sendPostedEvents(page->get_friend_pane());
        ASSERT_TRUE(wait_until([&] { return table->fills_running() == 0; }));
        QCoreApplication::sendPostedEvents(table);
        ASSERT_TRUE(wait_until([&] { return !table->fill_pending(); }));
    }

    std::vector<std::string> row_texts()
    {
        std::vector<std::string> out;
        for (Friend_Table_Row* row : table->friend_rows())
            out.push_back(row->user().account() + "/" + std::to_string(row->user().state()) + "/"
                          + row->badge_letter().toStdString());
        return out;
    }

    // Does nothing unless the environment variable is set, so the checks never depend on a picture
    // being written.
    void shoot(const char* name)
    {
        if (const char* folder = std::getenv("FRIENDS_SCREENSHOTS"))
            window->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
    }

    // Both point into the window's own widgets and are valid only between the end of SetUp and the
    // end of TearDown.
    NetWorkFrom* page = nullptr;
    Friend_Table* table = nullptr;
};

} // namespace

TEST_F(FriendsPeerTest, PageListsOwnOnlineAndOfflineRowsAndRefreshes)
{
    // The sign-in alone fills the page.
    ASSERT_TRUE(wait_until([&] { return table->friend_rows().size() == 4; }));
    const std::vector<std::string> rows = row_texts();
    ASSERT_EQ(rows.size(), 4u) << ::testing::PrintToString(rows);
    // rfind with position 0 can match only at the start, so this is a prefix test: account and
    // state are fixed, the badge letter is left open.
    EXPECT_EQ(rows[0].rfind("alice@example.com/1/", 0), 0u);
    // Carol's role "2" puts her before Bob; both instance ids end in "A".
    EXPECT_EQ(rows[1], "carol@example.com/1/A");
    EXPECT_EQ(rows[2], "bob@example.com/1/A");
    EXPECT_EQ(rows[3].rfind("dave@example.com/0/", 0), 0u);
    EXPECT_EQ(table->friend_rows()[3]->avatar_source(), QStringLiteral(":/images/sys_unline.png"));

    window->resize(1100, 650);
    window->getMainMiddle()->showmainpage(0);
    window->show();
    QCoreApplication::processEvents();
    shoot("friends-full.png");

    // Counts over everything the server has received so far, sign-in included. Only the difference
    // between two calls says something about the refresh.
    auto friend_list_requests = [] {
        int n = 0;
        for (const auto& r : peers().server.received(9013))
            n += r.command() == 23 || r.command() == 24 ? 1 : 0;
        return n;
    };
    const int asked = friend_list_requests();
    // No events are processed between the click and the checks below, so the loading panel must
    // already be up when the click handler returns.
    QTest::mouseClick(page->refresh_link(), Qt::LeftButton);
    ASSERT_NE(window->progress_panel(), nullptr);
    EXPECT_TRUE(window->progress_panel()->isVisible());
    EXPECT_TRUE(window->progress_panel()->message().contains(QStringLiteral("正在刷新网络数据,请稍等……")));
    shoot("friends-refreshing.png");
    // The panel hiding and the page falling idle are separate conditions; the requests are counted
    // only after both hold.
    ASSERT_TRUE(wait_until([&] { return window->progress_panel()->isHidden() && !page->is_busy(); }));
    EXPECT_GT(friend_list_requests(), asked);
    reload();
    EXPECT_EQ(row_texts(), rows);

    Mian_right* right = window->getMainMiddle()->get_mian_right();
    right->set_simple_layout();
    window->resize(400, 650);
    QCoreApplication::processEvents();
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(right->page(n)->isHidden());
    EXPECT_TRUE(page->isVisible());
    shoot("friends-simple.png");
    right->set_full_layout();
}

TEST_F(FriendsPeerTest, FriendRequestsReachTheOtherAccount)
{
    // Only tell is replaced, to collect its messages. The other services stay those of the
    // program, so the requests really go to the server peer.
    AddFriendServices s = AddFriendServices::program(net, &program_library());
    std::vector<QString> told;
    s.tell = [&](const QString& t) { told.push_back(t); };
    // shown is the text run_add_friend must return, and counted is how far the window's request
    // counter must move.
    struct Case {
        std::string account;
        QString shown;
        int counted;
    };
    const std::vector<Case> cases = {
        {"", QString(), 0},
        {"alice@example.com", QStringLiteral("您不能添加自己为好友"), 0},
        {"nobody@example.com", QStringLiteral("该用户不存在"), 0},
        {"bob@example.com", QStringLiteral("该用户已经是您的好友"), 0},
        {"erin@example.com", QStringLiteral("已向好友发出邀请信息"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        UserInformation_Model selected;
        selected.set_account(c.account);
        // The counter runs on over the cases, so each one compares with its own starting value.
        // Only Erin's request may add 1; the refused ones add 0.
        const int before = window->friend_request_count();
        EXPECT_EQ(run_add_friend(selected, s), c.shown);
        EXPECT_EQ(window->friend_request_count() - before, c.counted);
    }
    const std::vector<std::string> asking = peers().server.state().pending_for("erin@example.com");
    EXPECT_NE(std::find(asking.begin(), asking.end(), "alice@example.com"), asking.end())
        << "Erin's account holds Alice's request";
}

TEST_F(FriendsPeerTest, DeleteAsksThenEndsTheFriendshipOnBothSides)
{
    // The friend workers of the main window come with their own issue; this one does their part for type 3:
    // the server, then the own list and the pane.
    MixShowUser::set_friend_worker([this](int type, std::string own, std::string other, std::string note,
                                          std::string, std::string, std::string) {
        if (type != 3)
            return;
        SYSTEM_DK facade(program_library());
        // The order matters: the list fetched next lacks the other account only if the server has
        // already ended the friendship, and the page then refreshes from that list.
        facade.send_add_friend(own, other, note, 3);
        facade.get_friend_list(own, 2, *net);
        page->Data_Refresh();
    });
    reload();
    Friend_Table_Row* bob = nullptr;
    for (Friend_Table_Row* row : table->friend_rows())
        if (row->user().account() == "bob@example.com")
            bob = row;
    ASSERT_NE(bob, nullptr);
    // The click selects Bob's row, and delfriend() below takes the account from that selection.
    QTest::mouseClick(bob, Qt::LeftButton);
    EXPECT_EQ(page->get_friend_pane()->menu_entries(),
              QStringList({QStringLiteral("&刷新")}))
        << "Bob runs on this machine's address, so only refresh is offered";

    std::vector<QString> asked;
    // Stands in for the question to the user and answers yes. The recorded accounts show that it
    // was asked exactly once, and for Bob.
    page->get_friend_pane()->set_delete_question([&](const QString& account) {
        asked.push_back(account);
        return true;
    });
    page->get_friend_pane()->delfriend();
    ASSERT_EQ(asked, std::vector<QString>{QStringLiteral("bob@example.com")});
    ASSERT_TRUE(wait_until([&] {
        if (peers().server.state().are_friends("alice@example.com", "bob@example.com"))
            return false;
        for (const std::string& r : row_texts())
            if (r.rfind("bob@example.com", 0) == 0)
                return false;
        // A table that is empty in the middle of a refill has no Bob either, so at least one row
        // must be there before his absence counts.
        return !table->friend_rows().isEmpty();
    }));
    // Asked with the accounts swapped, because the wait above covered only Alice's side.
    EXPECT_FALSE(peers().server.state().are_friends("bob@example.com", "alice@example.com"));
}
