#include "watchdog_main.h"

#include "Duvrek_Watch_start.h"
#include "ProcessCounter.h"
#include "ProgramNames.h"
#include "WatchTrace.h"
#include "qt/GbkCodec.h"

#include <QCoreApplication>
#include <exception>

int watchdog_main(int argc, char* argv[])
{
    // The count includes this process.
    if (ProcessCounter(program_names::kWatchdog).count() >= 2)
        return 1;
    QCoreApplication app(argc, argv);
    // 8-bit texts are GB18030 (GBK and beyond); the locale codec stays UTF-8 so file names stay UTF-8.
    gbk_codec();
    try {
        const QString main_program = QString::fromLatin1(program_names::kMainProgram);
        Duvrek_Watch_start watch(nullptr, main_program);
        QObject::connect(&watch, &Duvrek_Watch_start::signal_finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        if (!watch.start_watch(main_program)) {
            watch_trace(QStringLiteral("异常关闭了1"));
            return 1;
        }
        return app.exec();
    } catch (const std::exception&) {
        return 1;
    }
}
