/*
 * Exercises the start-up of ManageNetObj with its surroundings replaced: a Services record
 * supplies a made-up adapter, a sleep that only notes its argument, and the address of a local web
 * peer. The fixture fills that record, a test may change it, and only then is ManageNetObj built
 * from it and init() called. The tests then compare what init() left behind (identity, own user
 * record, settings) with the requests the web peer received and the pauses noted. Failed and
 * throwing adapter lookups and a silent web server are covered too; init() returns 0 in each of
 * these cases.
 */
#include "../common/SettingsFixture.h"

#include "WebPeer.h"
#include "core/network/ManageNetObj.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

NetworkInterfaceInfo lan_adapter()
{
    NetworkInterfaceInfo info;
    info.name = "eth0";
    info.up = true;
    info.ipv4 = {{"192.168.1.5", "255.255.255.0", "192.168.1.255"}};
    info.gateways = {"192.168.1.1"};
    info.hardware = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    return info;
}

// The colons of the hardware address travel as %3A. The last field is compared literally, so
// changing the version or the address in lan_adapter() means changing this text as well.
const char* const kGoldenUsageBody =
    "ver=3.3.8.1.0.0&clientIdentifie=00%3A1A%3A2B%3A3C%3A4D%3A5E&md5str=f3cb80628bf568720c0c0c4ef271ed21";

class ManageNetObjInit : public DataFolderTest {
protected:
    // The web peer has to be running before base_url() is read.
    void SetUp() override
    {
        DataFolderTest::SetUp();
        ASSERT_TRUE(web.start());
        services.interfaces = [] { return std::vector<NetworkInterfaceInfo>{lan_adapter()}; };
        // Pauses are noted instead of waited for, so a run through all five retries costs no real
        // time.
        services.sleep = [this](int ms) { sleeps.push_back(ms); };
        services.web_base = QString::fromStdString(web.base_url());
        services.machine_key = "0123456789ABCDEF";
        services.computer_name = "desk-7";
        services.web_limits.timeout_ms = 3000;
    }

    testpeers::WebPeer web;
    ManageNetObj::Services services;
    std::vector<int> sleeps;
};

} // namespace

TEST(ManageNetObj, VersionTextInstanceIdAndUsageForm)
{
    EXPECT_EQ(ManageNetObj::version_text(338100), "3.3.8.1.0.0");
    EXPECT_EQ(ManageNetObj::version_text(340215), "3.4.0.2.1.5");
    EXPECT_EQ(ManageNetObj::client_instance_id(338100, "0123456789ABCDEF"), "@C++3381|0123456789ABCDEF");
    EXPECT_EQ(WebCall::form_body(ManageNetObj::usage_record_fields("3.3.8.1.0.0", "00:1A:2B:3C:4D:5E")),
              kGoldenUsageBody);
}

TEST_F(ManageNetObjInit, FindsTheNetworkPostsTheUsageRecordAndBuildsTheIdentity)
{
    ManageNetObj net(services);
    EXPECT_EQ(net.init(), 0);
    EXPECT_TRUE(net.is_network_ok());
    EXPECT_TRUE(sleeps.empty());

    const auto posts = web.received("/SoftRecord/record");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(posts[0].body, kGoldenUsageBody);
    EXPECT_EQ(posts[0].form().at("clientIdentifie"), "00:1A:2B:3C:4D:5E");

    EXPECT_EQ(net.instance_id(), "@C++3381|0123456789ABCDEF");
    EXPECT_EQ(net.local_instance_id(), net.instance_id());
    EXPECT_EQ(net.broadcast_address(), "192.168.1.255");
    const UserInformation_Model own = net.my_user_info_copy();
    EXPECT_EQ(own.ip(), "192.168.1.5");
    EXPECT_EQ(own.instance_id(), "@C++3381|0123456789ABCDEF");
    EXPECT_EQ(own.nickname(), "desk-7");
    EXPECT_EQ(own.address_key(), "192.168.1.500:1A:2B:3C:4D:5E");
    EXPECT_EQ(own.machine_key(), "0123456789ABCDE") << "the lookups' key drops the last character";

    ASSERT_NE(net.get_setting(), nullptr);
    EXPECT_EQ(net.get_setting()->mac_text(), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(net.get_setting()->lan_member_count(), 1);
    EXPECT_FALSE(net.get_setting()->os_name().isEmpty());
    EXPECT_FALSE(net.get_setting()->os_name().contains(' '));
    EXPECT_TRUE(QFileInfo::exists(net.get_setting()->settings_path()));

    // Logout puts the local identity back into the own record.
    net.my_user_info().set_instance_id("@C++3381|SERVERCHOSENKEYX");
    net.my_user_info().set_nickname("Alice");
    net.restore_local_instance_id();
    net.restore_local_nickname();
    EXPECT_EQ(net.my_user_info().instance_id(), "@C++3381|0123456789ABCDEF");
    EXPECT_EQ(net.my_user_info().nickname(), "desk-7");
}

TEST_F(ManageNetObjInit, NoUsableInterfaceGivesUpAfterFiveTries)
{
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    ManageNetObj net(services);
    testing::internal::CaptureStdout();
    const int result = net.init();
    const std::string output = testing::internal::GetCapturedStdout();
    // The return value does not tell success from failure; is_network_ok() does.
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(net.is_network_ok());
    EXPECT_EQ(sleeps, std::vector<int>(5, 3000)) << "a pause after every failure, the last included";
    std::size_t lines = 0;
    // Resuming one byte after each hit keeps the loop from finding the same line again.
    for (std::size_t at = output.find("网络获取失败"); at != std::string::npos; at = output.find("网络获取失败", at + 1))
        ++lines;
    EXPECT_EQ(lines, 5u);
    EXPECT_EQ(net.get_setting(), nullptr);
    EXPECT_TRUE(net.instance_id().empty());
    EXPECT_TRUE(web.received().empty());
}

TEST_F(ManageNetObjInit, ADiscoveryThatThrowsCountsAsAFailedTry)
{
    int calls = 0;
    services.interfaces = [&calls]() -> std::vector<NetworkInterfaceInfo> {
        // Calls 1 and 2 throw and call 3 returns the adapter, hence exactly two pauses below.
        if (++calls <= 2)
            throw std::runtime_error("interface list unreadable");
        return {lan_adapter()};
    };
    ManageNetObj net(services);
    EXPECT_EQ(net.init(), 0);
    EXPECT_TRUE(net.is_network_ok());
    EXPECT_EQ(sleeps.size(), 2u);
}

TEST_F(ManageNetObjInit, AWebApiThatNeverAnswersDelaysStartUpOnlyUpToTheLimit)
{
    web.script("SoftRecord/record", testpeers::WebScript::silent());
    // Lowered from the fixture's 3000 ms before net is built, so the unanswered post holds the
    // test up only briefly; the identity must still be complete afterwards.
    services.web_limits.timeout_ms = 200;
    ManageNetObj net(services);
    EXPECT_EQ(net.init(), 0);
    EXPECT_TRUE(net.is_network_ok());
    EXPECT_EQ(net.instance_id(), "@C++3381|0123456789ABCDEF");
}
