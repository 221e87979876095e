/*
 * Builds a main window over a stand-alone network manager and drives the login window with key
 * presses and clicks. The order of calls matters: build_on opens the window and sets net,
 * login_services points the program's sign-in at the test peers, open_login sets login, and
 * sign_in can then be called as often as a test needs. Each attempt's result reaches results
 * through the login window's signal, and the waiting code reads it from there.
 */
#include "SignedInFixture.h"

#include "toolkit/My_button.h"

#include <QLineEdit>
#include <QTest>

void SignedInWindowTest::build_on(const LoopbackMachine& machine, Services s)
{
    // The machine is captured by value, so the factory can run after the caller's LoopbackMachine
    // is gone.
    s.make_network_manager = [machine] {
        ManageNetObj::Services net;
        NetworkInterfaceInfo lo;
        lo.name = "eth0";
        lo.up = true;
        lo.ipv4 = {{machine.address, "255.0.0.0", "127.255.255.255"}};
        lo.hardware = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, machine.hardware_last};
        net.interfaces = [lo] { return std::vector<NetworkInterfaceInfo>{lo}; };
        net.sleep = [](int) {};
        net.web_base = machine.web_base;
        net.web_limits.timeout_ms = machine.web_timeout_ms;
        net.machine_key = machine.machine_key;
        net.bind_address = machine.address;
        net.computer_name = machine.computer_name;
        return std::make_unique<ManageNetObj>(net);
    };
    ASSERT_TRUE(open(s));
    // A failed open returns from here through the assertion, and net then stays null.
    net = window->get_manage_net_obj();
}

LogoFrom::Services SignedInWindowTest::login_services(const DynamicLibrary* library, const QString& web_base)
{
    // The current services are copied, changed in two fields and set again, so the rest of the
    // sign-in's services stay as they were.
    SignIn::Services sign_in = program->sign_in().services();
    sign_in.library = library;
    sign_in.web_base = web_base;
    program->sign_in().set_services(sign_in);
    LogoFrom::Services s;
    s.web_base = web_base;
    s.open_url = [](const QUrl&) {};
    return s;
}

void SignedInWindowTest::open_login(const LogoFrom::Services& services)
{
    window->open_login();
    login = window->login_window();
    login->set_services(services);
    QObject::connect(login, &LogoFrom::send_message, login, [this](int r) { results.push_back(r); });
}

void SignedInWindowTest::type_in(const QString& account, const QString& password)
{
    login->user_field()->clear();
    QTest::keyClicks(login->user_field(), account);
    login->password_field()->clear();
    QTest::keyClicks(login->password_field(), password);
}

int SignedInWindowTest::click_and_wait()
{
    // The count is taken before the click, so a result left from an earlier attempt is not
    // mistaken for this one.
    const std::size_t before = results.size();
    QTest::mouseClick(login->login_button(), Qt::LeftButton);
    const bool ended = wait_until([&] { return results.size() > before && !net->is_logging_in(); });
    EXPECT_TRUE(wait_until([&] { return !program->sign_in().busy(); }));
    return ended ? results.back() : -1;
}

int SignedInWindowTest::sign_in(const QString& account, const QString& password)
{
    type_in(account, password);
    return click_and_wait();
}
