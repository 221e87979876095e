// The download notice at a given percentage, for a person to look at
// (scripts/screenshot updater_preview out.png [percent]).

#include "Down_loading_show.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    Down_loading_show notice;
    notice.show();
    notice.set_percent(app.arguments().value(1, QStringLiteral("40")).toInt());
    return app.exec();
}
