#pragma once
// A main window on a loopback machine that signs in through its own login window, as a person does: keys into
// the fields and a click on the button, against the test peers (support/SeededPeers.h).

#include "MainWindowFixture.h"

#include "core/network/ManageNetObj.h"
#include "mainwindow/LogoFrom.h"

#include <QString>
#include <string>
#include <vector>

class DynamicLibrary;

// The machine the network manager finds: one adapter on a loopback address, a fixed key and name; its usage
// record goes to web_base (by default a closed port).
struct LoopbackMachine {
    std::string address = "127.0.0.1";
    std::string machine_key = "0123456789ABCDEF";
    std::string computer_name = "desk-7";
    unsigned char hardware_last = 0x5E;
    QString web_base = QStringLiteral("http://127.0.0.1:1/");
    int web_timeout_ms = 3000;
};

class SignedInWindowTest : public MainWindowTest {
protected:
    // The window built from s on machine, initialised (asserted); net is its network manager.
    void build_on(const LoopbackMachine& machine, Services s);

    // The program's sign-in goes through library (null: the program's own VL_cont); what the login window
    // reports to: the web API at web_base; no browser opens.
    LogoFrom::Services login_services(const DynamicLibrary* library, const QString& web_base);
    // Opens the login window with services; each attempt's result goes to results.
    void open_login(const LogoFrom::Services& services);

    // Types the account and the password into the emptied fields.
    void type_in(const QString& account, const QString& password);
    // Clicks the login button; the attempt's result once it has ended, -1 when none came within the bound.
    int click_and_wait();
    // Both: 1 when the account signed in.
    int sign_in(const QString& account, const QString& password);

    ManageNetObj* net = nullptr;
    LogoFrom* login = nullptr;
    std::vector<int> results;
};
