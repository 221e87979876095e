// The friends side's pages in a program signed in as the demo account alice, through the real VL_cont and
// svcbridge (this test runs from a folder of its own that holds them, as the program does) against the
// call-server and web test peers: the friends' shares and the own shares, invitations from the add-friend page,
// and downloads from a friend's client (tests/peer_share_host) that arrive.
// Set SHAREPAGES_SCREENSHOTS to a folder to keep pictures of the pages.

#include "../mainwindow/SignedInFixture.h"

#include "../peer/FakeConnection.h"
#include "AnsweringClient.h"
#include "CallServerPeer.h"
#include "SeededPeers.h"
#include "WebPeer.h"
#include "contacts/FriendRequests.h"
#include "contacts/FriendTable.h"
#include "contacts/MixShowUser.h"
#include "contacts/NetWorkFrom.h"
#include "core/ProgramStatics.h"
#include "StringArchive.h"
#include "mainwindow/LogoFrom.h"
#include "core/records/dk_Chitchat_MSG.h"
#include "peer/ClientAction.h"
#include "qt/GbkCodec.h"
#include "printing/PrinterVerificationDataDriver.h"
#include "sharing/pages/PrinterVerificationFrom_TableView.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "core/network/ManageNetObj.h"
#include "sharing/pages/FolderPicker.h"
#include "sharing/pages/Middle_Left_Addfriend.h"
#include "sharing/pages/Middle_Left_ShareFile_List.h"
#include "sharing/pages/Share_Table.h"
#include "sharing/pages/VL_Notice_Centre.h"
#include "toolkit/C_DKTextEdit.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include "DynamicLibrary.h"
#include "../support/OwnTempFolder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <memory>

using testpeers::CallServerPeer;
using testpeers::WebPeer;

namespace {

const std::string kBobMachine = "@C++3381|0000B0B00000B0B0bobexamplecomA";
const std::string kBobKey = "0000B0B00000B0B0bobexamplecom";
// The machine key this test's client signs in with, and the key of the shares it publishes (the piece of
// the client-instance id the call server gives it, "@C++3381|<key><account>0", without its last character).
const std::string kOwnKey = "0123456789ABCDEF";
const std::string kOwnShareKey = "0123456789ABCDEFaliceexamplecom";

struct Peers {
    CallServerPeer* server;
    WebPeer& web;
    QTemporaryDir shared;     // bob's shared files, served by the friend's client
    std::unique_ptr<AnsweringClient> bob;
    explicit Peers(testpeers::DemoPeers& demo) : server(&demo.server), web(demo.web) {}
    QString report() const { return shared.path() + QStringLiteral("/report.txt"); }
};

std::unique_ptr<Peers>& made_peers()
{
    static std::unique_ptr<Peers> p;
    return p;
}

// Ends the friend's client and removes bob's shared files once the tests have ended, before the tests' own
// temporary folder that holds them goes: environments end in the reverse order of their registration, and this
// one is registered after it.
class PeersEnd : public ::testing::Environment {
public:
    void TearDown() override { made_peers().reset(); }
};

Peers& peers()
{
    std::unique_ptr<Peers>& p = made_peers();
    if (p)
        return *p;
    p = [] {
        auto made = std::make_unique<Peers>(testpeers::demo_peers());
        if (!made->shared.isValid())
            std::abort();
        QFile file(made->report());
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(300000, 'r')) != 300000)
            std::abort();
        file.close();
        // Bob's client on a loopback address of its own serves the report to alice.
        const std::string report = made->report().toStdString();
        made->bob = std::make_unique<AnsweringClient>(
            std::vector<std::string>{"bob@example.com", report + "=alice@example.com:2",
                                     AnsweringClient::friend_here("alice@example.com")}, std::vector<std::string>{},
            PEER_SHARE_HOST);
        if (!made->bob->ready())
            std::abort();
        for (const char* name : {"erin", "frank"})
            made->server->state().add_account({std::string(name) + "@example.com", "0", name, "", "", "default.png",
                                               "1010", "0", 0});
        made->server->state().set_machine_ip("bob@example.com", kBobMachine, made->bob->address());
        testpeers::Share share;
        share.id = "77aa0000000000000000000000000077";
        share.path = report;
        share.size = "293KB";
        share.owner = "bob@example.com";
        share.text100 = kBobKey;
        share.followers = {{"alice@example.com", 0}};
        made->server->state().add_share(share);
        // Published by bob from this very machine: never listed among the friends' shares here.
        share.id = "88aa0000000000000000000000000088";
        share.path = "/home/bob/on-this-machine";
        share.text100 = kOwnShareKey;
        made->server->state().add_share(share);
        // Alice's own share of this machine.
        share.id = "99aa0000000000000000000000000099";
        share.path = made->shared.path().toStdString() + "/Music";
        share.owner = "alice@example.com";
        share.size = "3MB";
        share.kind = 1;
        share.text100 = kOwnShareKey;
        share.followers = {{"bob@example.com", 1}};
        made->server->state().add_share(share);
        return made;
    }();
    return *p;
}

class SharePagesPeerTest : public SignedInWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        peers();
        ASSERT_TRUE(vl_cont_module.loaded()) << "VL_cont beside the test program: " << vl_cont_module.error();
        set_remembered_folder(QString());
        Services s = services();
        s.cont = {};
        s.cont.listen = [](AcceptCallback, int) { return true; };
        LoopbackMachine machine;
        machine.web_base = QString::fromStdString(peers().web.base_url());
        machine.web_timeout_ms = 5000;
        machine.machine_key = kOwnKey;
        build_on(machine, s);
        // Alice shares a folder of this machine; the sign-in reconciles it with the server's list.
        const QString music = peers().shared.path() + QStringLiteral("/Music");
        ASSERT_TRUE(QDir().mkpath(music));
        ShareFile local;
        local.set_share_id("99aa0000000000000000000000000099");
        local.set_owner_email("alice@example.com");
        local.file().set_path(music.toStdString());
        local.file().set_name("Music");
        local.permissions().push_back(FilePermission("bob@example.com", 1));
        net->lock_share_file_list();
        net->share_file_list().push_back(local);
        net->unlock_share_file_list();
        // Downloads here do not ask about automatic sync.
        net->get_setting()->set_auto_sync_choice(1);
        open_login(login_services(nullptr, QString::fromStdString(peers().web.base_url())));
        ASSERT_EQ(sign_in(QStringLiteral("alice@example.com"), QStringLiteral("alice123")), 1);
        right = window->getMainMiddle()->get_mian_right();
        page = right->get_share_file_list();
        window->resize(1100, 650);
        window->getMainMiddle()->showmainpage(0);
        window->show();
    }

    void TearDown() override
    {
        set_folder_chooser({});
        // The friends page's refresh that an invitation started ends before the window goes.
        if (right != nullptr && right->get_network_from() != nullptr)
            wait_until([&] { return !right->get_network_from()->is_busy(); });
        if (page != nullptr) {
            wait_until([&] {
                return page->friends_table()->fills_running() == 0 && page->own_table()->fills_running() == 0;
            });
        }
        MainWindowTest::TearDown();
    }

    std::vector<std::string> paths(Share_Table* table)
    {
        std::vector<std::string> out;
        for (Share_Table_Row* row : table->share_rows())
            out.push_back(row->share().file().get_path());
        return out;
    }

    void shoot(const char* name)
    {
        if (const char* folder = std::getenv("SHAREPAGES_SCREENSHOTS")) {
            QCoreApplication::processEvents();
            window->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
        }
    }

    Mian_right* right = nullptr;
    Middle_Left_ShareFile_List* page = nullptr;
};

bool same_bytes(const QString& a, const QString& b)
{
    QFile fa(a);
    QFile fb(b);
    return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly) && fa.readAll() == fb.readAll();
}

} // namespace

TEST_F(SharePagesPeerTest, FriendsAndOwnSharesAfterSignInThenDownloadsArrive)
{
    // The sign-in fills the friends' table from the server: online friends first, this machine's entry left out,
    // the offline one last, grey and without buttons.
    Share_Table* friends = page->friends_table();
    ASSERT_TRUE(wait_until([&] { return friends->share_rows().size() == 4; })) << friends->share_rows().size() << " "
        << friends->row_data().size() << " " << net->my_user_info_copy().instance_id();
    const std::vector<std::string> listed = paths(friends);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "/home/bob/on-this-machine"), 0);
    EXPECT_EQ(listed.back(), "/home/carol/Music");
    const QList<Share_Table_Row*> rows = friends->share_rows();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(rows[i]->is_online()) << listed[i];
        EXPECT_NE(rows[i]->download_button(), nullptr) << listed[i];
    }
    EXPECT_FALSE(rows[3]->is_online());
    EXPECT_EQ(rows[3]->download_button(), nullptr);
    EXPECT_TRUE(rows[3]->sharer_label()->text().contains(QStringLiteral("Carol(离线)")));

    // The download folder shown is the one in setting.dk.
    const QString folder = net->get_setting()->download_dir();
    EXPECT_TRUE(page->path_link()->stored_text().contains(QDir(folder).dirName())) << folder.toStdString();
    right->switch_page(2);
    shoot("friends-shares.png");

    // Download into the download folder, then save as into another folder: both arrive whole.
    Share_Table_Row* report = nullptr;
    for (Share_Table_Row* row : rows)
        if (row->share().file().get_path() == peers().report().toStdString())
            report = row;
    ASSERT_NE(report, nullptr);
    QTest::mouseClick(report, Qt::LeftButton);
    shoot("friends-shares-row-open.png");
    report->download_button()->click();
    const QString arrived = folder + QStringLiteral("/report.txt");
    EXPECT_TRUE(wait_until([&] { return same_bytes(arrived, peers().report()); }, std::chrono::seconds(60)))
        << arrived.toStdString();

    const QString other = home() + QStringLiteral("/另存/b");
    ASSERT_TRUE(QDir().mkpath(other));
    set_folder_chooser([&](const QString&, const QString&) { return other; });
    report->save_as_button()->click();
    EXPECT_TRUE(wait_until([&] { return same_bytes(other + QStringLiteral("/report.txt"), peers().report()); },
                           std::chrono::seconds(60)));
    EXPECT_EQ(remembered_folder(), other);

    // The own shares: alice's share of this machine.
    page->own_tab()->click();
    Share_Table* own = page->own_table();
    ASSERT_TRUE(wait_until([&] { return own->share_rows().size() == 1; }));
    EXPECT_EQ(paths(own), std::vector<std::string>{peers().shared.path().toStdString() + "/Music"});
    shoot("own-shares.png");
    page->friends_tab()->click();
}

TEST_F(SharePagesPeerTest, AShareNoticeFromAFriendReloadsTheFriendsSharesFromTheServer)
{
    Share_Table* friends = page->friends_table();
    ASSERT_TRUE(wait_until([&] { return friends->share_rows().size() == 4; }));
    // Bob shares a folder with alice; the server holds it before his client tells her.
    testpeers::Share share;
    share.id = "66aa0000000000000000000000000066";
    share.path = "/home/bob/album-2026";
    share.size = "1MB";
    share.owner = "bob@example.com";
    share.text100 = kBobKey;
    share.kind = 1;
    share.followers = {{"alice@example.com", 1}};
    peers().server->state().add_share(share);

    // His notice arrives on a peer connection as one chat block of the share-notice kind.
    dk_Chitchat_MSG notice;
    notice.set_version(338100);
    notice.set_sender_key("bob@example.com" + kBobMachine);
    notice.set_kind(dk_Chitchat_MSG::ShareNotice);
    notice.set_text(to_gbk(QStringLiteral("  共享了文件《新相册》(所有权限)")));
    // Only an online friend's notice costs a reload: bob's instance, at the address his connection comes from.
    list_friend(*window->get_manage_net_obj(), "bob@example.com", "127.0.0.1", kBobMachine);
    auto connection = std::make_unique<FakeConnection>();
    connection->push_text("22 serialization::archive 10 6 duvrek 1000");
    StringArchive chat_request("");
    chat_request.write_string("duvrek");
    chat_request.write_int(10001);
    connection->push_text(chat_request.text());
    connection->push_text(notice.save());
    program->peer_engine()->connection_handler(std::move(connection));

    const auto listed = [&] {
        const std::vector<std::string> now = paths(friends);
        return std::count(now.begin(), now.end(), share.path);
    };
    EXPECT_TRUE(wait_until([&] { return listed() == 1; }));

    // Withdrawn again, so the other tests meet the list they expect.
    share.followers.clear();
    peers().server->state().add_share(share);
    page->reload_friend_shares(0);
    EXPECT_TRUE(wait_until([&] { return listed() == 0 && friends->fills_running() == 0; }));
}

TEST_F(SharePagesPeerTest, AFriendWhoSignsInComesOnlineOnTheFriendsPage)
{
    NetWorkFrom* friends_page = right->get_network_from();
    Friend_Table* table = friends_page->get_friend_pane()->table();
    const auto bob_row = [&] {
        for (Friend_Table_Row* row : table->friend_rows())
            if (row->user().account() == "bob@example.com")
                return std::to_string(row->user().state()) + "/" + row->badge_letter().toStdString();
        return std::string();
    };
    ASSERT_TRUE(wait_until([&] { return bob_row() == "1/A"; })) << bob_row();
    // Bob's client signs out and the page is filled again without him.
    const std::string ip = peers().bob->address();
    ASSERT_TRUE(peers().server->state().remove_machine("bob@example.com", kBobMachine));
    friends_page->fetch_friend_list();
    ASSERT_TRUE(wait_until([&] { return bob_row().rfind("0/", 0) == 0; })) << bob_row();

    // It signs in again: the server lists his machine and tells this client.
    peers().server->state().add_machine("bob@example.com", {kBobMachine, ip, "nk-bob-1", true});
    program->on_datagram_message(QByteArray::fromStdString("login#bob@example.com," + kBobMachine));
    EXPECT_TRUE(wait_until([&] { return bob_row() == "1/A"; })) << bob_row();
    EXPECT_TRUE(wait_until([&] { return !friends_page->is_busy() && table->fills_running() == 0; }));
}

TEST_F(SharePagesPeerTest, ChangingTheDownloadFolderPersists)
{
    const QString chosen = home() + QStringLiteral("/下载到这里");
    ASSERT_TRUE(QDir().mkpath(chosen));
    set_folder_chooser([&](const QString&, const QString&) { return chosen; });
    page->change_button()->click();
    DK_Stting stored;
    stored.readsetting();
    EXPECT_EQ(stored.download_dir(), chosen);
    EXPECT_TRUE(page->path_link()->stored_text().contains(QStringLiteral("下载到这里")))
        << page->path_link()->stored_text().toStdString() << " " << page->width();
}

TEST_F(SharePagesPeerTest, InvitationsFromTheAddFriendPageReachTheCallServer)
{
    right->switch_page(1);
    Middle_Left_Addfriend* add = right->get_add_friend();
    ASSERT_NE(add, nullptr);
    shoot("add-friend.png");
    // The program's page shows its answers in message boxes; this one, on the same services, records them.
    Middle_Left_Addfriend::Services s = Middle_Left_Addfriend::Services::program();
    std::vector<QString> told;
    s.tell = [&](const QString& text) { told.push_back(text); };
    Middle_Left_Addfriend page_under_test(nullptr, s);
    page_under_test.line(1)->edit()->setText(QStringLiteral(" Erin@Example.com "));
    page_under_test.line(2)->edit()->setText(QStringLiteral("bob@example.com"));
    page_under_test.line(3)->edit()->setText(QStringLiteral("frank@example.com"));
    page_under_test.message_box()->setPlainText(QString(66, QChar(0x4E2D)));
    const int before = window->friend_request_count();
    auto requests = [] {
        std::vector<std::string> to;
        for (const auto& r : peers().server->received(9013))
            if (r.command() == 67)
                to.push_back(r.payload.substr(50, r.payload.find('\0', 50) - 50));
        return to;
    };
    const std::size_t asked_before = requests().size();
    page_under_test.send_button()->click();
    ASSERT_TRUE(wait_until([&] { return page_under_test.sends_running() == 0 && !told.empty(); }));
    EXPECT_EQ(told, std::vector<QString>{QStringLiteral("已向好友发出邀请信息")});
    EXPECT_EQ(window->friend_request_count() - before, 1);
    const std::vector<std::string> sent = requests();
    ASSERT_EQ(sent.size(), asked_before + 2);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
              (std::vector<std::string>{"erin@example.com", "frank@example.com"}))
        << "bob is a confirmed friend";
    const auto pending = peers().server->state().pending_for("frank@example.com");
    EXPECT_NE(std::find(pending.begin(), pending.end(), "alice@example.com"), pending.end());
}

TEST_F(SharePagesPeerTest, NoticePageShowsRequestsFromTheWebAPI)
{
    peers().web.script("group/list_auth",
                       testpeers::WebScript::reply(200, R"({"status":1,"auth_list":[{"uid":"1003","email":)"
                                                        R"("carol@example.com","nick":"Carol","answer":"我是Carol",)"
                                                        R"("time":"2026-12-12 09:30:00"}]})"));
    ASSERT_TRUE(PrinterVerificationDataDriver::instance()->fetch_auth_list());
    right->switch_page(3);
    VL_Notice_Centre* notice = right->get_notice_centre();
    ASSERT_TRUE(wait_until([&] { return notice->table()->request_rows().size() == 1; }));
    shoot("notice-page.png");
    notice->table()->request_rows()[0]->agree_button()->click();
    ASSERT_TRUE(wait_until([&] { return notice->status_label()->text() == QStringLiteral("保存成功."); }));
    const auto decisions = peers().web.received("group/deal_auth");
    ASSERT_FALSE(decisions.empty());
    EXPECT_EQ(decisions.back().form().at("verify"), "1");
    EXPECT_EQ(decisions.back().form().at("uid"), "1003");
    EXPECT_EQ(decisions.back().form().at("puid"), "1001");
    shoot("notice-page-saved.png");
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PeersEnd);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    // The connection library's threads (UDT's among them) may still run: leave without running the loaded
    // libraries' finalizers under them, as the program that answers does.
    std::_Exit(result);
}
