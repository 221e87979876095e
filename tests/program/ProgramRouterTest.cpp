// The program's own router targets without a window: none is left empty once a window gives its steps, a share
// notice reloads the friends' shares page through the page hooks, and only a datagram from the network library's
// delivering socket, whose port the program keeps from its start, counts as the library's.

#include "../support/LanSink.h"
#include "../support/RouterTargets.h"
#include "../support/WaitUntil.h"
#include "HeadlessProgram.h"
#include "program/RoomWiring.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

TEST_F(HeadlessProgramTest, TheProgramLeavesNoRouterTargetEmptyOnceAWindowGivesItsSteps)
{
    ProgramControl::WindowSteps steps;
    steps.auto_login = [] {};
    steps.open_printers_folder = [] {};
    steps.refresh_printer_page = [] { return true; };
    steps.share_file = [](const std::string&) {};
    program->attach_window(nullptr, steps);
    EXPECT_EQ(empty_router_targets(program->program_targets()), std::vector<std::string>{});
}

TEST_F(HeadlessProgramTest, AFileShareNoticeReloadsTheFriendsSharesPageWithCodeZero)
{
    sign_in_headless(*program->network());
    std::mutex mutex;
    std::vector<std::pair<int, int>> reloads;
    RoomWindowHooks rooms;
    rooms.reload_share_page = [&](int page, int code) {
        std::lock_guard<std::mutex> hold(mutex);
        reloads.emplace_back(page, code);
    };
    RoomWindowHooks::install(rooms);
    const auto reloaded = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return reloads;
    };

    // A notice without its text is dropped whole; one with it reloads the friends' page (0), once.
    program->dispatch_message("msg#fileshare");
    program->dispatch_message(QByteArray("msg#fileshare,") + QStringLiteral("bob 共享了《计划》").toUtf8(),
                              MainDispatcher::Source::Library);
    ASSERT_TRUE(wait_until([&] { return !reloaded().empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(reloaded(), (std::vector<std::pair<int, int>>{{0, 0}}));
    RoomWindowHooks::install({});
}

namespace {

// The network library as its delivering socket behaves: made when its port is first asked for, on whatever port
// the system then gives, and kept. given_next stands for the system's choice at that moment (0: any free port).
struct DeliveringLibrary {
    std::mutex mutex;
    std::atomic<int> given_next{0};
    std::unique_ptr<LanSink> socket;
    std::atomic<int> port{0};
    std::atomic<int> asked{0};
    std::atomic<bool> engine_at_first_question{false};

    int delivering_port(const Program* program)
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (asked++ == 0) {
            engine_at_first_question = program != nullptr && program->peer_engine() != nullptr;
            if (given_next > 0) {
                port = given_next.load();
            } else {
                socket = std::make_unique<LanSink>();
                port = socket->port();
            }
        }
        return port;
    }
};

// A signed-in program without a window whose text listener takes a free loopback port and whose library is the
// one above.
class ProgramLibraryPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Program::Services s = headless(dir.path() + QStringLiteral("/pipe"));
        s.cont.delivering_port = [this] { return library.delivering_port(program.get()); };
        s.peer_lan = [this] {
            LanSetup lan = lan_heard_only_by(announcements);
            lan.message_address = "127.0.0.1";
            lan.message_port = 0;
            lan.trace = [](const std::string&) {};
            return lan;
        };
        program = std::make_unique<Program>(s);
        bool failed = false;
        ASSERT_EQ(program->find_network(failed), 0);
        program->start();
        ASSERT_TRUE(wait_until([&] { return program->peer_engine()->message_port() > 0; }));
        sign_in_headless(*program->network());
        QObject::connect(program.get(), &Program::message_unrouted, [this](const QByteArray& text) {
            messages.push_back(text);
        });
        QObject::connect(program.get(), &Program::signed_out, [this] { ++sign_outs; });
    }

    void TearDown() override { program.reset(); }

    int listener() const { return program->peer_engine()->message_port(); }

    QTemporaryDir dir;
    LanSink announcements;
    DeliveringLibrary library;
    std::unique_ptr<Program> program;
    std::vector<QByteArray> messages;
    int sign_outs = 0;
};

} // namespace

// Another local account sends "offline" from a port of his, then lets it go: had the library made its socket only
// now, that port would be the only free one and so the library's. The port was fixed before the listener opened.
TEST_F(ProgramLibraryPortTest, ADatagramFromAPortTheLibraryCouldTakeLaterIsNotTheLibrarys)
{
    {
        LanSink other;
        ASSERT_GT(other.port(), 0);
        library.given_next = other.port();
        ASSERT_TRUE(other.send_to(listener(), "offline"));
    }
    ASSERT_TRUE(wait_until([&] { return std::count(messages.begin(), messages.end(), "offline") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(sign_outs, 0) << "another account's datagram was taken as the library's";
    EXPECT_TRUE(program->network()->is_signed_in());
    EXPECT_FALSE(library.engine_at_first_question) << "the port was asked for after the listener opened";

    // The library's own socket still ends the sign-in, and its port is only read again.
    ASSERT_NE(library.socket, nullptr);
    ASSERT_TRUE(library.socket->send_to(listener(), "offline"));
    ASSERT_TRUE(wait_until([&] { return sign_outs == 1; }));
    EXPECT_EQ(library.asked, 1);
}
