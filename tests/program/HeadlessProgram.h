#pragma once
// A program without a window that reaches nothing outside the test: no interface, no web API, no VL_cont, no
// LAN listener; its pipe in the test's folder. The fixture starts one.

#include "core/network/ManageNetObj.h"
#include "program/Program.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline Program::Services headless(const QString& pipe_path)
{
    Program::Services s;
    s.make_network_manager = [] {
        ManageNetObj::Services net;
        net.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
        net.sleep = [](int) {};
        net.web_base = QStringLiteral("http://127.0.0.1:1/");
        return std::make_unique<ManageNetObj>(net);
    };
    s.init_network_manager = [](ManageNetObj&) { return 0; };
    s.cont.load_dll = [] { return false; };
    s.cont.listen = [](AcceptCallback, int) { return false; };
    s.cont.set_callbacks = [](TransferFinishedCallback, FileReceivedCallback, TransferProgressCallback,
                              TransferErrorCallback) { return 0; };
    s.cont.set_app_path = [](const char*) { return 0; };
    s.cont.delivering_port = [] { return 0; };
    s.pipe_path = pipe_path;
    s.peer_lan = [] { return LanSetup::none(); };
    return s;
}

// A network manager with one adapter on loopback, whose broadcast address is loopback's and never a real
// network's, reading the web API at web; key and name make the machine the account registers and signs in as.
inline std::function<std::unique_ptr<ManageNetObj>()> loopback_network(const QString& web, const std::string& key,
                                                                     const std::string& name,
                                                                     std::uint8_t hardware_end)
{
    return [web, key, name, hardware_end] {
        ManageNetObj::Services net;
        NetworkInterfaceInfo lo;
        lo.name = "eth0";
        lo.up = true;
        lo.ipv4 = {{"127.0.0.1", "255.0.0.0", "127.255.255.255"}};
        lo.hardware = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, hardware_end};
        net.interfaces = [lo] { return std::vector<NetworkInterfaceInfo>{lo}; };
        net.sleep = [](int) {};
        net.web_base = web;
        net.web_limits.timeout_ms = 10000;
        net.machine_key = key;
        net.bind_address = "127.0.0.1";
        net.computer_name = name;
        return std::make_unique<ManageNetObj>(net);
    };
}

// The network manager as a sign-in leaves it: the own record signed in as own@example.com on this machine.
inline void sign_in_headless(ManageNetObj& net)
{
    UserInformation_Model own;
    own.set_account("own@example.com");
    own.set_instance_id("@C++3381|00000000000000A1Z");
    own.set_state(1);
    net.set_my_user_info(own);
    net.set_signed_in(true);
}

class HeadlessProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        program = std::make_unique<Program>(headless(dir.path() + QStringLiteral("/pipe")));
        bool failed = false;
        program->find_network(failed);
        ASSERT_FALSE(failed);
        ASSERT_EQ(program->peer_engine(), nullptr) << "the engine comes with the start";
        program->start();
    }

    QTemporaryDir dir;
    std::unique_ptr<Program> program;
};
