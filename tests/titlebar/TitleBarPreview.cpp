// The main window with its title bar in one of its looks, for a person to look at
// (scripts/screenshot titlebar_preview out.png <look>). Looks: full (default), simple (the narrow strip),
// restored (simple, then full again), help (the help button pressed). Run it with a home of its own.

#include "core/DataFolder.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/MainWidget.h"
#include "program/Program.h"

#include <QApplication>
#include <QTimer>

namespace {

void set_own_state(MainWidget& window, int state)
{
    UserInformation_Model own = window.get_manage_net_obj()->my_user_info_copy();
    own.set_state(state);
    window.get_manage_net_obj()->set_my_user_info(own);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    prepare_data_folder();
    const QString look = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("full");
    Program program(Program::Services::program());
    MainWidget window(program, nullptr, false);
    bool failed = false;
    if (program.find_network(failed) != 0 || failed)
        return 1;
    window.init();
    program.start();
    window.build();
    window.show_window(true);
    QTimer::singleShot(300, &window, [&window, look] {
        if (look == "simple" || look == "restored") {
            // The simple layout shows the friends side, which asks for a signed-in user.
            set_own_state(window, 1);
            window.slot_showsimpel();
            if (look == "restored") {
                set_own_state(window, 0);
                window.slot_showall();
            }
        } else if (look == "help") {
            window.slot_show_helpwidget();
        }
    });
    return app.exec();
}
