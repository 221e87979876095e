#pragma once
// The web API test peer and a network manager pointed at it, signed in as amy (web user id 1001) on machine
// key "AMYKEY01"; the spool and group drivers use it for one test.

#include "../support/WaitUntil.h"
#include "../common/SettingsFixture.h"

#include "WebPeer.h"
#include "core/network/ManageNetObj.h"
#include "core/records/UserInformation_Model.h"
#include "printing/GroupDataDriver.h"
#include "printing/PrintQueueDataDriver.h"

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>


class WebDataTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        std::string error;
        ASSERT_TRUE(web.start(&error)) << error;
        ManageNetObj::Services services;
        services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
        services.sleep = [](int) {};
        services.web_base = QString::fromStdString(web.base_url());
        services.web_limits.timeout_ms = time_limit_ms;
        net = std::make_unique<ManageNetObj>(services);
        UserInformation_Model own;
        own.set_account("amy@x.com");
        own.set_instance_id("@C++3381|AMYKEY01Z");
        own.set_web_uid("1001");
        own.set_state(1);
        net->set_my_user_info(own);
        PrintQueueDataDriver::instance().set_network_manager(net.get());
        PrintQueueDataDriver::instance().replace_list({});
        PrintQueueDataDriver::instance().take_changed();
        GroupDataDriver::instance()->set_network_manager(net.get());
        GroupDataDriver::instance()->clear();
    }
    void TearDown() override
    {
        PrintQueueDataDriver::instance().set_network_manager(nullptr);
        PrintQueueDataDriver::instance().replace_list({});
        GroupDataDriver::instance()->set_network_manager(nullptr);
        GroupDataDriver::instance()->set_calls({});
        GroupDataDriver::instance()->clear();
        web.stop();
        DataFolderTest::TearDown();
    }

    // Only ends a failure: the peer answers at once unless a script says otherwise.
    int time_limit_ms = 30000;
    testpeers::WebPeer web;
    std::unique_ptr<ManageNetObj> net;
};
