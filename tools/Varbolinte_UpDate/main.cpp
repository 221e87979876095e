/*
 * Sets up the Qt application, trace output and resources; updater_main supplies the exit code.
 */
#include "updater_main.h"

#include "qt/TraceOutput.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    keep_traces_off_terminal(default_trace_file());
    Q_INIT_RESOURCE(updater);
    return updater_main(QApplication::arguments(), UpdateContext::system());
}
