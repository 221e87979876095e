// The entry of Varbolinte: a fixed sequence from the process start to the event loop. Every copy that is
// started runs the steps before the single-instance rule, including one that is then refused.

#include "core/CrashReporting.h"
#include "core/DataFolder.h"
#include "core/ProgramStatics.h"
#include "core/StartupSteps.h"
#include "core/testhooks/TestHooks.h"
#include "Firewall.h"
#include "mainwindow/LogoLoad.h"
#include "mainwindow/MainWidget.h"
#include "program/Program.h"
#include "core/network/ManageNetObj.h"
#include "qt/DateTexts.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "qt/TraceOutput.h"
#include "storehouse/VL_Sync_Manage.h"
#include "toolkit/FileDialogs.h"
#include "core/WindowPlacement.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Once the program has started the connection library, its threads run until the process ends: static
// destructors would tear its socket tables down under them (a crash at quit). Everything the program keeps is
// saved before the event loop ends, so it leaves without them.
[[noreturn]] void leave(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    prepare_date_texts();
    keep_traces_off_terminal(default_trace_file());
    // The trace file, when it is standard output (shared with the programs this one starts), is kept within its
    // bound for as long as the program runs, not only at a start.
    QTimer trace_bound;
    QObject::connect(&trace_bound, &QTimer::timeout, [] { bound_trace_file(default_trace_file()); });
    trace_bound.start(kTraceBoundCheckMs);
    // 8-bit texts are GB18030 (GBK and beyond); the locale codec stays UTF-8 so file names on disk stay UTF-8.
    gbk_codec();

    prepare_data_folder();
    VL_Sync_Manage::instance();
    install_crash_handler(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
                          + QStringLiteral("/DuvrekData/LOG_TEXT"));

    const QStringList arguments = app.arguments();
    const bool autostart = has_autostart_argument(arguments);
    if (autostart)
        DebugStream(0) << "isautoStart ==true";

    application_folder = QCoreApplication::applicationDirPath() + QStringLiteral("/");
    DebugStream(0) << "当前exe跟目录" << application_folder;

    startup_housekeeping();

    DebugStream(0) << open_firewall_profile();
    const std::u16string program_path = arguments.value(0).left(1024).toStdU16String();
    DebugStream(0) << authorize_in_firewall(&program_path, &program_path) << arguments.value(0);

    QTranslator translator;
    install_translation(app, translator);
    install_chinese_file_dialogs(app);

    if (const int refused = single_instance_exit_code(autostart))
        return refused;

    load_style_sheet(app);
    use_style_pictures(app);
    app.setQuitOnLastWindowClosed(false);

    LogoLoad loader(autostart);
    if (loader.run_version_check())
        return 0;

    start_watchdog();

    // The program first, the window over it: the window goes first, the program after it.
    Program::Services services = Program::Services::program();
    services.update_ready = [] { return LogoLoad::update_ready(); };
    auto* program = new Program(std::move(services));
    auto* window = new MainWidget(*program, nullptr, autostart);
    bool failed = false;
    const int network = program->find_network(failed);
    if (failed || network != 0) {
        window->say_no_network(network);
        window->close_and_quit();
        delete window;
        delete program;
        leave(1);
    }
    window->init();
    program->start();
    window->build();

    // Several copies on one screen (scripts/demo): VARBOLINTE_WINDOW_SIDE "left" or "right" puts this copy's
    // window at that edge of the screen instead of its centre, so that the copies stand side by side.
    const QByteArray side = qgetenv("VARBOLINTE_WINDOW_SIDE");
    if (side == "left" || side == "right") {
        const QRect area = screen_area_at(window->frameGeometry().center());
        window->move(side == "left" ? area.left() : area.right() + 1 - window->frameGeometry().width(),
                     window->y());
    }

    // Before the flag is written: a test that sees the flag may use the hooks at once.
    install_test_hooks([window] { window->restart_for_update(); });
    program->clear_restart_flag();
    QObject::connect(&loader, SIGNAL(signal_ReadyToSoftUpdate(int)), window, SLOT(slot_SoftUpdateIsReady(int)));

    apply_message_font(app);
    // A desktop logout or a shutdown ends the program as its own quit does, losing nothing.
    program->quit_on_signals();
    // The quit saved everything and cut its workers off at their deadline; tearing the window and the program
    // down now would wait for a worker still inside a call.
    leave(app.exec());
}
