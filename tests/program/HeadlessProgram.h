#pragma once
// A program without a window that reaches nothing outside the test: no interface, no web API, no VL_cont, no
// LAN listener; its pipe in the test's folder. The fixture starts one.

#include "core/network/ManageNetObj.h"
#include "program/Program.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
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
    s.pipe_path = pipe_path;
    s.peer_lan = [] { return LanSetup::none(); };
    return s;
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
