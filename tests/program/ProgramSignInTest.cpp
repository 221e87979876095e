// The program signs in, hears a friend, signs out and signs in again by itself: under QCoreApplication, with no
// window, through the real VL_cont and svcbridge against the call server and web API test peers (demo seed).
// A friend's message left at the server before the sign-in reaches the program's router once, a friend's live
// message through the rendezvous reaches it too, the sign-out logs out at the server before it settles, and
// nothing of a sign-in reaches the one after it.

#include "../support/LanSink.h"
#include "../support/WaitUntil.h"
#include "CallServerPeer.h"
#include "DynamicLibrary.h"
#include "HeadlessProgram.h"
#include "Md5.h"
#include "SeededPeers.h"

#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "Printing.h"
#include "print/PrinterInstallArgument.h"
#include "messaging/rooms/VL_NetShare_Chitchat_Manage.h"
#include "peer/ClientAction.h"
#include "storehouse/VL_Sync_Manage.h"
#include "program/SignIn.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kAlice = "alice@example.com";
const char* const kBobMachine = "@C++3381|0000B0B00000B0B0bobexamplecomA";

testpeers::DemoPeers& peers()
{
    // A server that hands each pending message over once: what the program shows twice is its own doing.
    return testpeers::demo_peers(
        [](testpeers::CallServerPeer& server) { server.state().set_messages_handed_once(true); });
}

const DynamicLibrary& program_library()
{
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return library;
}

QByteArray gbk(const QString& text) { return QByteArray::fromStdString(to_gbk(text)); }

// Where the network library hands over what the server relays: the address its sockets bind to. The program
// binds the call server's own loopback address, free for this process alone, so that a window test beside it
// that holds the text port on 127.0.0.1 is not in its way.
std::string text_address()
{
    static const std::string address = [] {
        const std::string server = peers().server.address();
        setenv("VARBOLINTE_BIND", server.c_str(), 1);
        return server;
    }();
    return address;
}

// Bob's client as the rendezvous sees it: a datagram socket of its own on loopback, signed in as his listed
// machine, that relays texts to a machine through the server.
class FriendClient {
public:
    FriendClient()
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        server_.sin_family = AF_INET;
        server_.sin_port = htons(9014);
        inet_pton(AF_INET, peers().server.address().c_str(), &server_.sin_addr);
    }
    ~FriendClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FriendClient(const FriendClient&) = delete;
    FriendClient& operator=(const FriendClient&) = delete;

    // The server's answer to the request: "1", "-1" (no such machine signed in), ...; empty when none came.
    std::string ask(const std::string& verb, const std::string& fields)
    {
        const std::string id = std::to_string(++id_);
        const std::string text = verb + "#" + id + "#" + fields;
        if (!bound_ || ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&server_),
                                sizeof server_) != static_cast<ssize_t>(text.size()))
            return std::string();
        // Notices of friends signing in and out come between; only this request's answer counts.
        const std::string answer = "ANS#" + id + "#";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            const std::string got(buffer, static_cast<std::size_t>(n));
            if (got.compare(0, answer.size(), answer) == 0)
                return got.substr(answer.size());
            heard_.push_back(got);
        }
        return std::string();
    }

    // Whether a text the server delivered to this machine holds part, waiting for it within the bound.
    bool hears(const std::string& part)
    {
        const auto holds = [&] {
            return std::any_of(heard_.begin(), heard_.end(),
                               [&](const std::string& got) { return got.find(part) != std::string::npos; });
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holds() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0)
                heard_.emplace_back(buffer, static_cast<std::size_t>(n));
        }
        return holds();
    }

private:
    int fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool bound_ = false;
    sockaddr_in server_{};
    int id_ = 0;
    std::vector<std::string> heard_;
};

class ProgramSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No widget anywhere: the program runs under a plain QCoreApplication.
        ASSERT_NE(qApp, nullptr);
        ASSERT_FALSE(qApp->inherits("QGuiApplication")) << qApp->metaObject()->className();
        text_address();
        ASSERT_TRUE(program_library().loaded()) << program_library().error();
        ASSERT_TRUE(dir.isValid());
        kept_data_folder_ = data_folder;
        data_folder = dir.path() + QStringLiteral("/DuvrekData/");
        ASSERT_TRUE(QDir().mkpath(data_folder));

        Program::Services s = headless(dir.path() + QStringLiteral("/pipe"));
        const QString web = QString::fromStdString(peers().web.base_url());
        // One adapter on loopback with a fixed key: the machine the account registers and signs in as.
        s.make_network_manager = loopback_network(web, "0123456789ABCDEF", "desk-7", 0x5E);
        s.init_network_manager = [](ManageNetObj& net) { return net.init(); };
        s.spool_root = dir.path() + QStringLiteral("/PrintSpool");
        // The text-datagram listener where the hole-punching client hands over what the server relays; the
        // presence listener on a port of its own, so that no other client's announcement reaches it, and its own
        // announcement reaches no other test's listener.
        s.peer_lan = [] {
            static LanSink announcements;
            LanSetup lan = lan_heard_only_by(announcements);
            lan.message_address = text_address();
            lan.message_port = LanSetup::kMessagePort;
            lan.trace = [](const std::string&) {};
            return lan;
        };
        // The library the sign-in goes through delivers what the server relays.
        s.cont.delivering_port = [] { return SYSTEM_DK(program_library()).delivering_port(); };
        program = std::make_unique<Program>(s);
        bool failed = false;
        ASSERT_EQ(program->find_network(failed), 0);
        ASSERT_FALSE(failed);
        program->start();
        // What the server relays comes through the text port: a run beside another program that holds it
        // cannot hear it.
        ASSERT_TRUE(wait_until([&] { return program->peer_engine()->message_port() == LanSetup::kMessagePort; }))
            << "the text port is held by another program";

        SignIn::Services services;
        services.library = &program_library();
        services.web_base = web;
        program->sign_in().set_services(services);
        QObject::connect(program.get(), &Program::sign_in_ended, [this](int r) { results.push_back(r); });
        QObject::connect(program.get(), &Program::message_unrouted,
                         [this](const QByteArray& text) { messages.push_back(text); });
        QObject::connect(program.get(), &Program::data_refresh_started, [this] { ++refreshes; });
        QObject::connect(program.get(), &Program::sign_out_settled, [this] { ++settled; });
    }

    void TearDown() override
    {
        // The server session goes with the test, so that the process leaves nothing signed in behind it.
        if (program && program->network() != nullptr && program->network()->is_signed_in()) {
            const int before = settled;
            sign_out();
            EXPECT_TRUE(wait_until([&] { return settled > before; }));
        }
        program.reset();
        data_folder = kept_data_folder_;
    }

    // Starts a sign-in as the login window does for a typed password; its result once it ended and its steps
    // ran (the data-refresh queue started), -1 when that did not come within the bound.
    int sign_in_as(const QString& account, const QString& password, bool remember = false)
    {
        const std::size_t before = results.size();
        const int refreshed = refreshes;
        SignIn::Request request;
        request.account = account;
        request.password = password;
        request.remember = remember;
        if (!program->sign_in().start(request))
            return -1;
        if (!wait_until([&] { return results.size() > before; }))
            return -1;
        if (results.back() == SignIn::kSignedIn
            && !wait_until([&] { return refreshes > refreshed && !program->sign_in().busy(); }))
            return -1;
        return results.back();
    }

    // What the title bar's sign-out asks of the program, with no window to show.
    void sign_out() { program->sign_out(false); }

    // The rendezvous logouts that name the machine Alice signed in on.
    static int logouts_of(const std::string& machine)
    {
        int n = 0;
        for (const std::string& d : peers().server.hole_datagrams())
            n += d.rfind("LOGOUT#" + machine + "#", 0) == 0 ? 1 : 0;
        return n;
    }

    std::vector<std::string> friend_entries()
    {
        std::list<UserInformation_Model> list;
        program->network()->copy_friend_list(list);
        std::vector<std::string> entries;
        for (const UserInformation_Model& entry : list)
            entries.push_back(entry.account() + "/" + std::to_string(entry.state()));
        return entries;
    }

    int count_of(const QByteArray& message) const
    {
        return static_cast<int>(std::count(messages.begin(), messages.end(), message));
    }

    std::vector<QByteArray> messages_since(std::size_t first) const
    {
        return std::vector<QByteArray>(messages.begin() + static_cast<std::ptrdiff_t>(first), messages.end());
    }

    QTemporaryDir dir;
    std::unique_ptr<Program> program;
    std::vector<int> results;
    std::vector<QByteArray> messages;
    int refreshes = 0;
    int settled = 0;

private:
    QString kept_data_folder_;
};

// The own record, then the friends' clients in the reverse of the reply's order, the friend without a client,
// the friend still to confirm.
const std::vector<std::string> kAlicesFriends = {"alice@example.com/1", "carol@example.com/1", "bob@example.com/1",
                                                 "dave@example.com/0"};

TEST_F(ProgramSignInTest, SignsInHearsAFriendSignsOutAndSignsInAgainWithoutAWindow)
{
    // Bob's client is signed in at the rendezvous before Alice's program signs in.
    FriendClient bob;
    ASSERT_EQ(bob.ask("LOGIN", std::string("bob@example.com#") + kBobMachine), "1");
    const QByteArray welcome = gbk(QStringLiteral("msg#MSGOTHER,欢迎使用#"));
    const QByteArray live = QByteArrayLiteral("msg#fileshare,bob@example.com");

    // Signed in: the own record, the friend list, the message Bob left at the server.
    ASSERT_EQ(sign_in_as(QStringLiteral("Alice@Example.COM"), QStringLiteral("alice123")), SignIn::kSignedIn);
    ManageNetObj* net = program->network();
    ASSERT_NE(net, nullptr);
    EXPECT_TRUE(net->is_signed_in());
    const UserInformation_Model own = net->my_user_info_copy();
    EXPECT_EQ(own.account(), kAlice);
    EXPECT_EQ(own.nickname(), "Alice");
    EXPECT_EQ(own.web_uid(), "1001");
    EXPECT_EQ(own.state(), 1);
    const std::string machine = own.instance_id();
    EXPECT_EQ(machine.rfind("@C++3381|0123456789ABCDEF", 0), 0u) << machine;
    EXPECT_EQ(program->sign_in().record().account(), kAlice);
    EXPECT_EQ(friend_entries(), kAlicesFriends);
    EXPECT_EQ(refreshes, 1);

    // Bob's live message goes through the rendezvous to the program's listener and router.
    ASSERT_EQ(bob.ask("PEERMSG", machine + "#fileshare,bob@example.com"), "1") << "Alice is not signed in there";
    ASSERT_TRUE(wait_until([&] { return count_of(live) == 1; }));
    EXPECT_EQ(messages, (std::vector<QByteArray>{welcome, live})) << "the offline message once, then the live one";

    // Signed out: the program forgets the account and its friends, and has asked the server to end the session
    // before the sign-out settles.
    const std::size_t before_sign_out = messages.size();
    const int logouts = logouts_of(machine);
    sign_out();
    SignIn::Request early;
    early.account = QString::fromLatin1(kAlice);
    early.password = QStringLiteral("alice123");
    EXPECT_FALSE(program->sign_in().start(early)) << "a sign-in began before the sign-out settled";
    ASSERT_TRUE(wait_until([&] { return settled == 1; }));
    EXPECT_EQ(logouts_of(machine), logouts + 1) << "the sign-out settled without a logout at the server";
    EXPECT_FALSE(net->is_signed_in());
    const UserInformation_Model gone = net->my_user_info_copy();
    EXPECT_EQ(gone.account(), "");
    EXPECT_EQ(gone.state(), 0);
    EXPECT_EQ(friend_entries(), std::vector<std::string>{});
    EXPECT_EQ(messages.size(), before_sign_out);
    // The server let go of the machine: nothing of Bob's reaches a program that signed out.
    EXPECT_NE(bob.ask("PEERMSG", machine + "#fileshare,after-sign-out"), "1") << "the server still has Alice there";

    // Meanwhile Bob leaves another message at the server.
    peers().server.state().add_message(kAlice, "bob@example.com,second");
    const QByteArray second = QByteArrayLiteral("msg#MSGOTHER,second#");

    // Signed in again: the new message and the friends once each; nothing of the first sign-in comes again.
    ASSERT_EQ(sign_in_as(QStringLiteral("alice@example.com"), QStringLiteral("alice123")), SignIn::kSignedIn);
    EXPECT_TRUE(net->is_signed_in());
    EXPECT_EQ(net->my_user_info_copy().account(), kAlice);
    EXPECT_EQ(net->my_user_info_copy().instance_id(), machine);
    EXPECT_EQ(friend_entries(), kAlicesFriends) << "the friend list is the new sign-in's alone";
    EXPECT_EQ(refreshes, 2);
    ASSERT_EQ(bob.ask("PEERMSG", machine + "#fileshare,bob@example.com"), "1");
    // The live message comes after everything the sign-in handed to the router.
    ASSERT_TRUE(wait_until([&] { return count_of(live) == 2; }));
    EXPECT_EQ(messages_since(before_sign_out), (std::vector<QByteArray>{second, live}));
    EXPECT_EQ(count_of(welcome), 1) << "the first sign-in's offline message was delivered again";
}

// What a sign-in leaves for the next start is in the settings file when the windows hear of the sign-in, so that
// a window's own write of the settings then keeps it: the account, and when asked, the digest and the automatic
// sign-in.
TEST_F(ProgramSignInTest, TheSettingsHoldWhatTheSignInLeavesWhenTheWindowsHearOfIt)
{
    struct Kept {
        std::string account;
        std::string password;
        bool auto_login;
    };
    std::vector<Kept> kept;
    QObject::connect(program.get(), &Program::sign_in_ended, [&](int result) {
        if (result != SignIn::kSignedIn)
            return;
        DK_Stting reread = *program->network()->get_setting();
        reread.readsetting();
        kept.push_back({reread.last_account().toStdString(), reread.last_password().toStdString(),
                        reread.auto_login()});
    });
    for (const bool remember : {true, false}) {
        ASSERT_EQ(sign_in_as(QStringLiteral("Alice@Example.COM"), QStringLiteral("alice123"), remember),
                  SignIn::kSignedIn);
        const int before = settled;
        sign_out();
        ASSERT_TRUE(wait_until([&] { return settled > before; }));
    }
    Md5 md5;
    md5.digest("alice123", 8);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].account, kAlice);
    EXPECT_EQ(kept[0].password, md5.to_hex());
    EXPECT_TRUE(kept[0].auto_login);
    EXPECT_EQ(kept[1].account, kAlice);
    EXPECT_EQ(kept[1].password, "") << "a sign-in not to be remembered kept the digest";
    EXPECT_FALSE(kept[1].auto_login);
}

TEST_F(ProgramSignInTest, ASignOutInsideASignInEndsItAsCancelledAndLeavesNothingRunning)
{
    // The server holds back its answer to the account's machines: the login call has opened the session, and
    // the sign-in waits there when the sign-out comes.
    const auto machine_requests = [] {
        int n = 0;
        for (const testpeers::Received& r : peers().server.received())
            n += r.command() == 68 ? 1 : 0;
        return n;
    };
    const int asked = machine_requests();
    peers().server.script(68, testpeers::Scripted::delay(2000));
    SignIn::Request request;
    request.account = QString::fromLatin1(kAlice);
    request.password = QStringLiteral("alice123");
    const std::size_t before = results.size();
    ASSERT_TRUE(program->sign_in().start(request));
    ASSERT_TRUE(wait_until([&] { return machine_requests() > asked; }));
    const int settled_before = settled;
    sign_out();

    ASSERT_TRUE(wait_until([&] { return results.size() > before && !program->sign_in().busy(); }));
    EXPECT_EQ(results.back(), SignIn::kCancelled);
    ASSERT_TRUE(wait_until([&] { return settled > settled_before; }));
    QCoreApplication::processEvents();
    ManageNetObj* net = program->network();
    EXPECT_FALSE(net->is_signed_in());
    EXPECT_FALSE(net->is_logging_in());
    EXPECT_EQ(net->my_user_info_copy().account(), "");
    EXPECT_EQ(net->my_user_info_copy().state(), 0);
    EXPECT_EQ(friend_entries(), std::vector<std::string>{});
    EXPECT_FALSE(VL_NetShare_Chitchat_Manage::instance()->running()) << "the share-room sender runs";
    EXPECT_TRUE(VL_Sync_Manage::instance()->client_ids().isEmpty()) << "a sync client runs";
    EXPECT_EQ(refreshes, 0) << "the data-refresh queue started for an account that signed out";
    // The session the server opened ends under the machine the login chose.
    const std::string machine = program->sign_in().record().instance_id();
    EXPECT_EQ(machine.rfind("@C++3381|0123456789ABCDEF", 0), 0u) << machine;
    ASSERT_TRUE(wait_until([&] { return logouts_of(machine) >= 1; }));
    const std::vector<std::string> online = peers().server.online_machines();
    EXPECT_EQ(std::count(online.begin(), online.end(), machine), 0) << "the server still has the machine";

    // The next sign-in is whole.
    ASSERT_EQ(sign_in_as(QStringLiteral("alice@example.com"), QStringLiteral("alice123")), SignIn::kSignedIn);
    EXPECT_EQ(friend_entries(), kAlicesFriends);
    EXPECT_TRUE(VL_NetShare_Chitchat_Manage::instance()->running());
}

// Any local process can send a datagram to the text port, and any signed-in account can have the server relay
// a text to this machine; only the server's own "offline", handed over by the network library from its own
// socket, ends the sign-in.
TEST_F(ProgramSignInTest, OnlyTheNetworkLibrarysOfflineSignsTheUserOut)
{
    FriendClient bob;
    ASSERT_EQ(bob.ask("LOGIN", std::string("bob@example.com#") + kBobMachine), "1");
    ASSERT_EQ(sign_in_as(QString::fromLatin1(kAlice), QStringLiteral("alice123")), SignIn::kSignedIn);
    ManageNetObj* net = program->network();
    const std::string machine = net->my_user_info_copy().instance_id();

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in port{};
    port.sin_family = AF_INET;
    port.sin_port = htons(LanSetup::kMessagePort);
    inet_pton(AF_INET, text_address().c_str(), &port.sin_addr);
    for (const char* text : {"offline", "msg#offline"})
        ::sendto(fd, text, std::strlen(text), 0, reinterpret_cast<const sockaddr*>(&port), sizeof port);
    ::close(fd);
    ASSERT_TRUE(wait_until([&] {
        return count_of(QByteArrayLiteral("offline")) == 1 && count_of(QByteArrayLiteral("msg#offline")) == 1;
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(net->is_signed_in()) << "another process signed the user out";
    EXPECT_EQ(net->my_user_info_copy().account(), kAlice);
    EXPECT_EQ(settled, 0);

    // Another account's text relayed through the rendezvous comes from the library's socket as "msg#offline":
    // it is the account's word, not the server's.
    ASSERT_EQ(bob.ask("PEERMSG", machine + "#offline"), "1");
    ASSERT_TRUE(wait_until([&] { return count_of(QByteArrayLiteral("msg#offline")) == 2; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(net->is_signed_in()) << "a text another account had relayed signed the user out";
    EXPECT_EQ(settled, 0);

    // The server's own "offline", handed over by the library, signs out.
    const int logouts = logouts_of(machine);
    ASSERT_TRUE(peers().server.deliver_to(machine, "offline"));
    ASSERT_TRUE(wait_until([&] { return settled == 1; }));
    EXPECT_EQ(count_of(QByteArrayLiteral("offline")), 2);
    EXPECT_FALSE(net->is_signed_in());
    EXPECT_EQ(net->my_user_info_copy().account(), "");
    EXPECT_EQ(friend_entries(), std::vector<std::string>{});
    EXPECT_EQ(logouts_of(machine), logouts + 1);
}

// A copy that one account signed out of takes another: the server holds carol's registered machine, where no
// client of hers is signed in, and that must not refuse her here ("帐号已被登录").
TEST_F(ProgramSignInTest, AnotherAccountSignsInOnTheSameCopyAfterASignOut)
{
    // As in the demo: no client of carol's runs anywhere.
    const std::string carols = "@C++3381|0000CA0100000CA0carolexamplecomA";
    ASSERT_TRUE(peers().server.state().set_online("carol@example.com", carols, false));
    struct Back {
        std::string machine;
        ~Back() { peers().server.state().set_online("carol@example.com", machine, true); }
    } back{carols};

    ASSERT_EQ(sign_in_as(QString::fromLatin1(kAlice), QStringLiteral("alice123")), SignIn::kSignedIn);
    const int before = settled;
    sign_out();
    ASSERT_TRUE(wait_until([&] { return settled > before; }));

    ASSERT_EQ(sign_in_as(QStringLiteral("carol@example.com"), QStringLiteral("carol123")), SignIn::kSignedIn)
        << "login result " << program->sign_in().record().login_result();
    ManageNetObj* net = program->network();
    EXPECT_EQ(net->my_user_info_copy().account(), "carol@example.com");
    EXPECT_EQ(net->my_user_info_copy().nickname(), "Carol");
    const std::vector<std::string> friends = friend_entries();
    ASSERT_FALSE(friends.empty());
    EXPECT_EQ(friends.front(), "carol@example.com/1");
    EXPECT_EQ(std::count(friends.begin(), friends.end(), "carol@example.com/1"), 1);
}

// A friend's second machine signs in and out at the server: the program without a window hears it through the
// library and its friend list gains the machine and loses it again.
TEST_F(ProgramSignInTest, HearsAFriendsSecondMachineSignInAndOutWithoutAWindow)
{
    const std::string second = "@C++3381|0000B0B10000B0B1bobexamplecomA";
    peers().server.state().add_machine("bob@example.com", {second, "127.0.0.1", "nk-bob-2"});
    ASSERT_EQ(sign_in_as(QString::fromLatin1(kAlice), QStringLiteral("alice123")), SignIn::kSignedIn);
    const auto listed = [this, &second] {
        std::list<UserInformation_Model> list;
        program->network()->copy_friend_list(list);
        return std::count_if(list.begin(), list.end(), [&](const UserInformation_Model& entry) {
            return entry.account() == "bob@example.com" && entry.instance_id() == second;
        });
    };
    EXPECT_EQ(listed(), 0);

    FriendClient bob;
    ASSERT_EQ(bob.ask("LOGIN", "bob@example.com#" + second), "1");
    ASSERT_TRUE(wait_until([&] { return listed() == 1; })) << "the second machine's sign-in was not heard";
    ASSERT_EQ(bob.ask("LOGOUT", second + "#0"), "1");
    ASSERT_TRUE(wait_until([&] { return listed() == 0; })) << "the second machine's sign-out was not heard";
    EXPECT_TRUE(program->network()->is_signed_in());
}

// A window that names another library while the account is signed in does not take the logout elsewhere: the
// session ends through the library the sign-in went through.
TEST_F(ProgramSignInTest, TheLogoutGoesThroughTheLibraryTheSignInWentThrough)
{
    ASSERT_EQ(sign_in_as(QString::fromLatin1(kAlice), QStringLiteral("alice123")), SignIn::kSignedIn);
    const std::string machine = program->network()->my_user_info_copy().instance_id();
    static const DynamicLibrary elsewhere = DynamicLibrary::load("/nonexistent-varbolinte", "VL_cont.dll");
    ASSERT_FALSE(elsewhere.loaded());
    SignIn::Services services = program->sign_in().services();
    services.library = &elsewhere;
    program->sign_in().set_services(services);

    const int logouts = logouts_of(machine);
    const int before = settled;
    sign_out();
    ASSERT_TRUE(wait_until([&] { return settled > before; }));
    EXPECT_EQ(logouts_of(machine), logouts + 1) << "the logout went through another library";
    const std::vector<std::string> online = peers().server.online_machines();
    EXPECT_EQ(std::count(online.begin(), online.end(), machine), 0) << "the server still has the machine";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// An own shared printer renamed while no one was signed in reaches a friend's machine under its new name at the
// sign-in, though no printer page ever opened: the program itself reads the names before it announces.
TEST_F(ProgramSignInTest, AnOwnSharedPrinterRenamedBeforeASignInReachesAFriendUnderItsNewName)
{
    const std::string model = "Office Laser 4000";
    auto service = std::make_shared<RecordingPrinting>(
        std::vector<PrinterEntry>{{"Office", model, "二楼打印机", 1}});
    set_printing(service);
    struct PutBack {
        ~PutBack() { set_printing(nullptr); }
    } put_back;

    SharePrint printer;
    printer.set_owner_account(kAlice);
    printer.set_printer_name(printer_key_from_model(model));
    printer.set_display_name(to_gbk(QStringLiteral("前台打印机")));
    printer.set_colour_mode(1);
    FilePermission grant;
    grant.set_account("bob@example.com");
    grant.set_right(1);
    printer.permissions().push_back(grant);
    printer.set_permission_count(1);
    ManageNetObj* net = program->network();
    ASSERT_NE(net, nullptr);
    // Messages to friends go through the same VL_cont as the sign-in.
    net->set_cont_module(&program_library());
    net->lock_share_print_list();
    net->share_print_list().push_back(printer);
    net->unlock_share_print_list();

    FriendClient bob;
    ASSERT_EQ(bob.ask("LOGIN", std::string("bob@example.com#") + kBobMachine), "1");
    ASSERT_EQ(sign_in_as(QString::fromLatin1(kAlice), QStringLiteral("alice123")), SignIn::kSignedIn);
    const std::string renamed = to_gbk(QStringLiteral("二楼打印机"));
    EXPECT_TRUE(bob.hears("printshare,")) << "no printer announcement reached the friend";
    // The wire carries the name in UTF-8.
    EXPECT_TRUE(bob.hears("二楼打印机")) << "the friend did not get the printer's new name";
    std::list<SharePrint> kept;
    net->copy_share_print_list(kept);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().display_name(), renamed);
}
