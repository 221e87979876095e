#include "MainWindowFixture.h"

#include "core/network/ManageNetObj.h"
#include "mainwindow/LogoLoad.h"
#include "program/ContCallbacks.h"

#include <QThread>
#include <thread>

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

} // namespace

void MainWindowTest::SetUp()
{
    DataFolderTest::SetUp();
}

void MainWindowTest::TearDown()
{
    window.reset();
    program.reset();
    DataFolderTest::TearDown();
}

MainWindowTest::Services MainWindowTest::services(bool with_tray)
{
    Services s;
    s.make_network_manager = [] {
        ManageNetObj::Services net;
        net.interfaces = [] { return std::vector<NetworkInterfaceInfo>{lan_adapter()}; };
        net.sleep = [](int) {};
        // A closed port: the usage record fails at once.
        net.web_base = QStringLiteral("http://127.0.0.1:1/");
        net.web_limits.timeout_ms = 3000;
        net.machine_key = "0123456789ABCDEF";
        net.computer_name = "desk-7";
        return std::make_unique<ManageNetObj>(net);
    };
    s.show_notice = [this](QWidget*, const QString& text) { notices.push_back(text); };
    s.make_tray = [this, with_tray]() -> std::unique_ptr<TrayIcon> {
        if (!with_tray)
            return nullptr;
        auto made = std::make_unique<RecordingTray>();
        // Ownership passes to the caller and the fixture keeps a bare pointer, which dangles once
        // that owner is gone. Tests that reopen the window set it to null first.
        tray = made.get();
        return made;
    };
    s.available_area = [this] { return screen; };
    s.cont.load_dll = [this] {
        cont_calls.push_back({"DLL_LoadDll", 0, true, ""});
        return true;
    };
    s.cont.listen = [this](AcceptCallback on_accept, int port) {
        // Records whether the pointer handed over is the expected callback, so a test can check
        // the binding without calling it.
        cont_calls.push_back({"DLL_Cont_listening", port, on_accept == &ContCallbacks::on_accept, ""});
        return true;
    };
    s.cont.set_callbacks = [this](TransferFinishedCallback a, FileReceivedCallback b, TransferProgressCallback c,
                                  TransferErrorCallback d) {
        const bool ours = a == &ContCallbacks::on_transfer_result && b == &ContCallbacks::on_file_received
                          && c == &ContCallbacks::on_transfer_progress && d == &ContCallbacks::on_link_state;
        cont_calls.push_back({"DLL_Set_All_CallBack", 0, ours, ""});
        return 0;
    };
    s.cont.set_app_path = [this](const char* path) {
        cont_calls.push_back({"DLL_SetAppPath", 0, true, path});
        return 0;
    };
    s.pipe_path = pipe_path();
    s.pipe_client_limit_ms = pipe_limit_ms;
    s.peer_lan = [this] { return lan_heard_only_by(lan_sink); };
    return s;
}

MainWidget& MainWindowTest::build(bool with_tray)
{
    EXPECT_TRUE(open(services(with_tray)));
    return *window;
}

bool MainWindowTest::open(const Services& s, bool autostart)
{
    // An earlier pair is dropped in the same order as in TearDown(), since the window holds a
    // reference to the program.
    window.reset();
    program.reset();
    // Copies just the program's half of the combined services; the window gets its half from s
    // below.
    Program::Services mine = s;
    if (!mine.start_transfer)
        mine.start_transfer = Program::Services::program().start_transfer;
    if (!mine.update_ready)
        mine.update_ready = [] { return LogoLoad::update_ready(); };
    program = std::make_unique<Program>(std::move(mine));
    window = std::make_unique<MainWidget>(*program, nullptr, autostart, s);
    bool failed = false;
    const int network = program->find_network(failed);
    // Both are needed: a search that threw can leave the number at 0.
    if (failed || network != 0) {
        window->say_no_network(network);
        return false;
    }
    window->init();
    program->start();
    window->build();
    return true;
}
