// The main window as the program builds it, shown at once instead of after a sign-in, for a person to look at
// (scripts/screenshot mainwindow_preview out.png). Run it with a home of its own.

#include "core/DataFolder.h"
#include "mainwindow/MainWidget.h"
#include "program/Program.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    prepare_data_folder();
    Program program(Program::Services::program());
    MainWidget window(program, nullptr, false);
    bool failed = false;
    if (program.find_network(failed) != 0 || failed)
        return 1;
    window.init();
    program.start();
    window.build();
    window.show_window(true);
    return app.exec();
}
