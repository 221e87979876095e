// The footer with the navigation bar above it, or the about window, for a person to look at
// (scripts/screenshot loader_preview out.png bars|about). Run it with a home of its own.

#include "core/DataFolder.h"
#include "mainwindow/BottomBar.h"
#include "mainwindow/CustomizeMenus.h"
#include "mainwindow/DK_About.h"

#include <QApplication>
#include <QPropertyAnimation>
#include <QVBoxLayout>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    prepare_data_folder();
    const QString what = app.arguments().value(1, QStringLiteral("bars"));
    if (what == QLatin1String("about")) {
        auto* about = new DK_About;
        about->fade()->pause();
        about->show();
        return app.exec();
    }
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    auto* menus = new CustomizeMenus;
    menus->changezhuangtai(2);
    column->addWidget(menus);
    auto* footer = new BottomBar(nullptr);
    footer->set_notice_count(3);
    column->addWidget(footer);
    window.resize(800, 90);
    window.show();
    return app.exec();
}
