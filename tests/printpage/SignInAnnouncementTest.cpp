// Signing in through the login window, the real VL_cont and svcbridge against the call-server and web test
// peers: the printer page is read first, so the own shared printers go out under their current names, and each
// online instance of a friend they are shared with hears of them once.

#include "../mainwindow/SignedInFixture.h"

#include "CallServerPeer.h"
#include "DynamicLibrary.h"
#include "Printing.h"
#include "SeededPeers.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/LogoFrom.h"
#include "toolkit/My_button.h"

#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <memory>


namespace {

testpeers::DemoPeers& peers() { return testpeers::demo_peers(); }

const DynamicLibrary& program_library()
{
    static const DynamicLibrary library = DynamicLibrary::load(VL_PROGRAM_DIR, "VL_cont.dll");
    return library;
}

SharePrint shared(const std::string& owner, const std::string& key, const std::string& shown,
                  const std::vector<std::string>& friends)
{
    SharePrint record;
    record.set_owner_account(owner);
    record.set_printer_name(key);
    record.set_display_name(shown);
    for (const std::string& account : friends) {
        FilePermission right;
        right.set_account(account);
        right.set_right(1);
        record.permissions().push_back(right);
    }
    record.set_grant_count(static_cast<int>(record.permissions().size()));
    return record;
}

class SignInAnnouncement : public SignedInWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        peers();
        ASSERT_TRUE(program_library().loaded()) << program_library().error();
        set_printing(std::make_shared<RecordingPrinting>(std::vector<PrinterEntry>{
            {"HP_LaserJet", "HP LaserJet 1020", "FrontDesk", 1}, {"Lab", "Canon LBP", "", 2}}));
        build_on(LoopbackMachine{}, services());
        // Messages to friends go through the same VL_cont as the sign-in.
        net->set_cont_module(&program_library());
        open_login(login_services(&program_library(), QString::fromStdString(peers().web.base_url())));
    }

    void TearDown() override
    {
        MainWindowTest::TearDown();
        set_printing(nullptr);
    }

    std::vector<std::string> announcements() const
    {
        std::vector<std::string> found;
        for (const std::string& d : peers().server.hole_datagrams())
            if (d.rfind("PEERMSG#", 0) == 0 && d.find("printshare,") != std::string::npos)
                found.push_back(d);
        return found;
    }
};

} // namespace

TEST_F(SignInAnnouncement, EachAllowedOnlineFriendInstanceHearsOfTheOwnPrintersOnceUnderTheirCurrentNames)
{
    net->lock_share_print_list();
    net->share_print_list() = {
        // Bob twice among the rights still hears once; Dave is offline; Carol has no right.
        shared("alice@example.com", "HP_LaserJet_1020", "OldName",
               {"bob@example.com", "dave@example.com", "bob@example.com"}),
        // Another account's record on this machine is not the user's to announce.
        shared("zed@example.com", "Canon_LBP", "Lab", {"bob@example.com", "carol@example.com"}),
    };
    net->unlock_share_print_list();

    QTest::keyClicks(login->user_field(), QStringLiteral("alice@example.com"));
    QTest::keyClicks(login->password_field(), QStringLiteral("alice123"));
    QTest::mouseClick(login->login_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !results.empty() && !net->is_logging_in(); }));
    ASSERT_EQ(results.front(), 1);
    ASSERT_TRUE(wait_until([&] { return !announcements().empty(); })) << [] {
        std::string all;
        for (const std::string& d : peers().server.hole_datagrams())
            all += d.substr(0, 120) + "\n";
        return all;
    }();
    ASSERT_TRUE(wait_until([&] { return !program->sign_in().busy(); }));
    // A marker sent after the sign-in's steps: everything before it has arrived.
    net->send_server_message("carol@example.com", "@C++3381|0000CA0100000CA0carolexamplecomA", "marker");
    ASSERT_TRUE(wait_until([&] {
        for (const std::string& d : peers().server.hole_datagrams())
            if (d.find("marker") != std::string::npos)
                return true;
        return false;
    }));

    const std::vector<std::string> sent = announcements();
    ASSERT_EQ(sent.size(), 1u) << (sent.empty() ? std::string() : sent.back());
    EXPECT_NE(sent[0].find("bobexamplecom"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("HP_LaserJet_1020"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("FrontDesk"), std::string::npos) << "the current name, read before announcing";
    EXPECT_EQ(sent[0].find("OldName"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("@C++3381|0123456789ABCDEF"), std::string::npos) << "as this instance's";
}
