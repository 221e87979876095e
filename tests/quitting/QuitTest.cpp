// The program quits (the tray's exit, then the main window's teardown) while it is signing in, while it serves
// a friend's listing and while it sends a friend a file. Each time the teardown ends what it started before the
// objects go: the run stays clean under the sanitizers, the friend sees its connection end, and the teardown
// does not wait out the library's time limits on connections it could close.

#include "../mainwindow/SignedInFixture.h"

#include "AnsweringClient.h"
#include "CallServerPeer.h"
#include "SeededPeers.h"
#include "core/network/ManageNetObj.h"
#include "core/records/ShareFile.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/TitleBar.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <memory>

using testpeers::CallServerPeer;
using testpeers::Scripted;

namespace {

CallServerPeer& server() { return testpeers::seeded_call_server(testpeers::seed_demo); }

// The connection library's own time limit on a silent peer connection; a teardown that waited it out would
// take at least this long.
constexpr auto kLibraryIoLimit = std::chrono::seconds(60);

class QuitTest : public SignedInWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        server();
        address_ = AnsweringClient::loopback_address(40);
        // Before the library starts: it listens and sends from this address only.
        setenv("VARBOLINTE_BIND", address_.c_str(), 1);
        setenv("VARBOLINTE_BROADCAST", "127.255.255.255", 1);
        root_ = home() + QStringLiteral("/shared");
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/docs")));
        for (int i = 0; i < 40; ++i) {
            QFile file(root_ + QStringLiteral("/docs/file-%1.txt").arg(i));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    // A main window on the program's own VL_cont, listening on this test's address.
    MainWidget& build_live()
    {
        Services s = services();
        s.cont = Program::Services::program().cont;
        LoopbackMachine machine;
        machine.address = address_;
        build_on(machine, s);
        return *window;
    }

    // Alice is signed in on this machine and shares the folder with Carol.
    void share_with_carol()
    {
        ManageNetObj* net = window->get_manage_net_obj();
        UserInformation_Model own = net->my_user_info_copy();
        own.set_account("alice@example.com");
        own.set_state(1);
        net->set_my_user_info(own);
        ShareFile share;
        share.file().set_path((root_).toStdString());
        share.file().set_name("shared");
        share.set_owner_email("alice@example.com");
        share.set_permissions({FilePermission("carol@example.com", 1)});
        ASSERT_TRUE(net->replace_share_files({share}));
        net->set_signed_in(true);
    }

    // Carol online at her client's address, as the friend list would hold her: the engine serves her only from there.
    void list_carol(const std::string& address)
    {
        ManageNetObj* net = window->get_manage_net_obj();
        UserInformation_Model carol;
        carol.set_account("carol@example.com");
        carol.set_instance_id("@C++3381|CAROL");
        carol.set_ip(address);
        carol.set_state(1);
        net->lock_friend_list();
        net->friend_list().push_back(carol);
        net->unlock_friend_list();
    }

    // The tray's exit, then what follows the event loop's end: the window goes, then the program with its peer
    // engine. How long the teardown took.
    std::chrono::steady_clock::duration quit()
    {
        const auto start = std::chrono::steady_clock::now();
        window->Mclose();
        window.reset();
        program.reset();
        return std::chrono::steady_clock::now() - start;
    }

    // Alice signs in through the login window, as a person does; true once she is.
    bool sign_in_alice()
    {
        LogoFrom* login = window->login_window();
        LogoFrom::Services services;
        services.web_base = QStringLiteral("http://127.0.0.1:1/");
        services.open_url = [](const QUrl&) {};
        login->set_services(services);
        login->set_login_fields(QStringLiteral("alice@example.com"), QStringLiteral("alice123"), false);
        login->m_Login(0);
        return wait_until([&] {
            return !window->get_manage_net_obj()->is_logging_in()
                && window->get_manage_net_obj()->my_user_info_copy().state() == 1;
        });
    }

    // Bob's client signs in: the friend worker asks the server for the friend list again, which answers late.
    void friend_signs_in_slowly();

    std::string address_;
    QString root_;
};

int requests_of(int command)
{
    int n = 0;
    for (const testpeers::Received& r : server().received())
        n += r.command() == command ? 1 : 0;
    return n;
}

void QuitTest::friend_signs_in_slowly()
{
    const int asked = requests_of(23);
    server().script(23, Scripted::delay(2700));
    program->dispatch_message("login#bob@example.com,@C++3381|BOBSECOND", MainDispatcher::Source::Datagram);
    ASSERT_TRUE(wait_until([&] { return requests_of(23) > asked; }));
}

} // namespace

// A sign-out while a friend's sign-in worker waits for the server: the title bar's sign-out returns with the
// worker still inside its call and the login window shown; a 登录 made at once starts no sign-in until the old
// one has settled, then signs in.
TEST_F(QuitTest, ASignOutDuringAFriendsSignInAndASignInAgain)
{
    build_live();
    ASSERT_TRUE(sign_in_alice());
    window->show();
    friend_signs_in_slowly();
    int logins_at_settle = -1;
    QObject::connect(&window->program(), &Program::sign_out_settled, window.get(),
                     [&] { logins_at_settle = requests_of(50); });

    ASSERT_TRUE(window->get_title_bar()->sign_out(0));
    EXPECT_EQ(program->dispatch_workers().running(), 1) << "the sign-out waited for the friend worker";
    EXPECT_TRUE(program->sign_out_settling());
    EXPECT_TRUE(window->login_window()->isVisible());
    EXPECT_FALSE(window->isVisible());
    const int logins_before = requests_of(50);
    LogoFrom* login = window->login_window();
    login->set_login_fields(QStringLiteral("alice@example.com"), QStringLiteral("alice123"), false);
    login->m_Login(0);
    EXPECT_FALSE(window->get_manage_net_obj()->is_logging_in()) << "the sign-in began before the old one ended";

    ASSERT_TRUE(wait_until([&] {
        return logins_at_settle >= 0 && !window->get_manage_net_obj()->is_logging_in()
            && window->get_manage_net_obj()->my_user_info_copy().state() == 1;
    }));
    EXPECT_EQ(logins_at_settle, logins_before) << "the login went out before the sign-out settled";
    EXPECT_GT(requests_of(50), logins_before);
}

// A quit while a friend's sign-in worker waits for the server: the windows go at once and the quit returns
// with the worker still inside its call.
TEST_F(QuitTest, DuringAFriendsSignIn)
{
    build_live();
    ASSERT_TRUE(sign_in_alice());
    const std::string machine = window->get_manage_net_obj()->my_user_info_copy().instance_id();
    window->show();
    friend_signs_in_slowly();
    const std::size_t before_quit = server().hole_datagrams().size();
    window->Mclose();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(program->dispatch_workers().running(), 1) << "the quit waited for the friend worker";
    EXPECT_TRUE(program->sign_out_settling());
    ASSERT_TRUE(wait_until([&] { return !program->sign_out_settling(); }));
    // The session at the server ended under the machine the login chose: the account alone ends nothing.
    const std::vector<std::string> datagrams = server().hole_datagrams();
    bool logged_out = false;
    for (std::size_t i = before_quit; i < datagrams.size(); ++i)
        logged_out = logged_out || datagrams[i].rfind("LOGOUT#" + machine + "#", 0) == 0;
    EXPECT_TRUE(logged_out) << machine;
    window.reset();
}

TEST_F(QuitTest, DuringASignIn)
{
    build_live();
    LogoFrom* login = window->login_window();
    LogoFrom::Services services;
    services.web_base = QStringLiteral("http://127.0.0.1:1/");
    services.open_url = [](const QUrl&) {};
    login->set_services(services);
    // The server answers the first login step late, so the quit lands while the call runs.
    const int asked = requests_of(50);
    server().script(50, Scripted::delay(3000));
    login->set_login_fields(QStringLiteral("alice@example.com"), QStringLiteral("alice123"), false);
    login->m_Login(0);
    ASSERT_TRUE(window->get_manage_net_obj()->is_logging_in());
    ASSERT_TRUE(wait_until([&] { return requests_of(50) > asked; }));
    quit();
    // The attempt was ended, not left behind: the machine it signed in is signed out again.
    EXPECT_TRUE(wait_until([] {
        for (const std::string& d : server().hole_datagrams())
            if (d.rfind("LOGOUT#@C++3381|0123456789ABCDEF", 0) == 0)
                return true;
        return false;
    }));
}

TEST_F(QuitTest, DuringAListing)
{
    build_live();
    share_with_carol();
    AnsweringClient carol({"carol@example.com"}, {}, PEER_SHARE_HOST);
    ASSERT_TRUE(carol.ready());
    list_carol(carol.address());
    // Carol lists the folder (40 entries follow the reply's head) and leaves her browser open on it.
    carol.command("browse " + address_ + " " + (root_ + "/docs").toStdString() + " carol@example.com");
    const std::string listed = carol.wait_line("@@ browse ", 30000);
    ASSERT_TRUE(QString::fromStdString(listed).contains(QRegularExpression("duvrek 40 1$"))) << listed;

    const auto took = quit();
    EXPECT_LT(took, kLibraryIoLimit / 2) << "the teardown waited for the open connection to time out";
    EXPECT_EQ(carol.wait_line("@@ browse closed", 30000), "@@ browse closed");
}

TEST_F(QuitTest, DuringATransfer)
{
    // A large file that costs no disk: a sparse one.
    const QString big = root_ + QStringLiteral("/big.bin");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(2) << 30));
    }
    const QString received = home() + QStringLiteral("/received");
    ASSERT_TRUE(QDir().mkpath(received));
    build_live();
    share_with_carol();
    AnsweringClient carol({"carol@example.com"}, {}, PEER_SHARE_HOST);
    ASSERT_TRUE(carol.ready());
    list_carol(carol.address());
    carol.command("fetch " + address_ + " @C++anyone0 alice@example.com " + big.toStdString() + " " +
                  received.toStdString() + " quit1");
    ASSERT_EQ(carol.wait_line("@@ fetch quit1", 30000), "@@ fetch quit1 started");
    const std::string progress = carol.wait_line("@@ progress quit1 ", 60000);
    ASSERT_FALSE(progress.empty()) << "the transfer did not start sending";

    const auto took = quit();
    EXPECT_LT(took, kLibraryIoLimit / 2) << "the teardown waited for the transfer's connection to time out";
    // Carol's side sees the job end without the whole file.
    std::string end;
    for (std::string line = carol.wait_line("@@ ", 90000); !line.empty(); line = carol.wait_line("@@ ", 90000)) {
        if (line.rfind("@@ finished ", 0) == 0 || line.rfind("@@ error quit1", 0) == 0) {
            end = line;
            break;
        }
    }
    EXPECT_FALSE(end.empty()) << "the interrupted job never ended on Carol's side";
    EXPECT_NE(end, "@@ finished 1 200 quit1");
}
