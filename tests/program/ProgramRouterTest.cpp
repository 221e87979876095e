// The program's own router targets without a window: none is left empty once a window gives its steps, and a
// share notice reloads the friends' shares page through the page hooks.

#include "../support/RouterTargets.h"
#include "../support/WaitUntil.h"
#include "HeadlessProgram.h"
#include "program/RoomWiring.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

void sign_in_as_own(ManageNetObj& net)
{
    UserInformation_Model own;
    own.set_account("own@example.com");
    own.set_instance_id("@C++3381|00000000000000A1Z");
    own.set_state(1);
    net.set_my_user_info(own);
    net.set_signed_in(true);
}

} // namespace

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
    sign_in_as_own(*program->network());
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
