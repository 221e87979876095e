// The main window as the program builds it, shown at once instead of after a sign-in, for a person to look at
// (scripts/screenshot mainwindow_preview out.png). Run it with a home of its own. With "balloon" it also posts a
// printer's failure balloon, which shows in the window where neither a tray nor a notification service is there.

#include "core/DataFolder.h"
#include "mainwindow/MainWidget.h"
#include "program/Program.h"
#include "qt/GbkCodec.h"

#include <QApplication>
#include <QTimer>

#include <cstring>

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
    if (argc > 1 && std::strcmp(argv[1], "balloon") == 0)
        QTimer::singleShot(500, &window, [&window] {
            window.post_balloon(1, to_gbk(QStringLiteral("打印机")),
                                to_gbk(QStringLiteral("打印机连接失败，请查看打印机是否在线")), "");
        });
    return app.exec();
}
