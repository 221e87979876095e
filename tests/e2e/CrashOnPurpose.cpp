// Installs the program's crash handler the way start-up does and then crashes, so a test can look at what a
// crash leaves behind. "abort" crashes through std::terminate instead of a bad pointer.
#include "core/CrashReporting.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <cstring>
#include <stdexcept>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data_folder = QDir::homePath() + QStringLiteral("/DuvrekData/");
    QDir().mkpath(data_folder + QStringLiteral("LOG_TEXT"));
    install_crash_handler(QDir::homePath() + QStringLiteral("/DuvrekData/LOG_TEXT"));

    if (argc > 1 && std::strcmp(argv[1], "abort") == 0)
        throw std::runtime_error("uncaught on purpose");
    // Not null, so the undefined-behaviour checker lets the fault reach the handler.
    volatile int* nowhere = reinterpret_cast<volatile int*>(16);
    return *nowhere;
}
