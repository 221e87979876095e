#pragma once
// A main window built against stand-ins: a network manager that finds a fixed adapter and posts its usage
// record to a closed port, recorded VL_cont calls, a recording tray, a fixed screen and a private pipe path.

#include "../common/SettingsFixture.h"

#include "mainwindow/MainWidget.h"
#include "program/Program.h"
#include "mainwindow/TrayIcon.h"
#include "../support/LanSink.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

struct Balloon {
    QString title;
    QString text;
    int milliseconds = 0;
};

class RecordingTray : public TrayIcon {
public:
    void set_icon(const QIcon&) override { ++icons; }
    void set_context_menu(QMenu* m) override { menu = m; }
    void show() override { shown = true; }
    void hide() override { shown = false; }
    void show_message(const QString& title, const QString& text, int milliseconds) override
    {
        balloons.push_back({title, text, milliseconds});
    }
    void click(QSystemTrayIcon::ActivationReason reason) { emit activated(reason); }

    int icons = 0;
    QMenu* menu = nullptr;
    bool shown = false;
    std::vector<Balloon> balloons;
};

struct ContCall {
    std::string name;
    int port = 0;
    bool function_given = false;
    std::string path;
};

class MainWindowTest : public DataFolderTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // What the program and its window take.
    struct Services : Program::Services, MainWidget::Services {
    };

    Services services(bool with_tray = true);
    // A window built with services(); init() has run and succeeded.
    MainWidget& build(bool with_tray = true);
    // As the program's entry does: the program, then the window over it; when the network is found the program
    // starts and the window builds. False when it was not.
    // Empty transfer starting and update check take the program's, as at the entry.
    bool open(const Services& s, bool autostart = false);

    QString pipe_path() const { return home() + QStringLiteral("/DuvrekPipe"); }

    std::vector<ContCall> cont_calls;
    std::vector<QString> notices;
    RecordingTray* tray = nullptr;
    QRect screen{0, 0, 1366, 728};
    int pipe_limit_ms = 0;
    // Where a signed-in program announces itself: no other test's listener hears it.
    LanSink lan_sink;
    // The program outlives its window.
    std::unique_ptr<Program> program;
    std::unique_ptr<MainWidget> window;
};
