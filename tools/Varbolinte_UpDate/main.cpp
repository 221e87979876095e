#include "updater_main.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Q_INIT_RESOURCE(updater);
    return updater_main(QApplication::arguments(), UpdateContext::system());
}
