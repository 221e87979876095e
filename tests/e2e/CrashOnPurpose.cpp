// Installs the program's crash handler the way start-up does and then crashes, so a test can look at what a
// crash leaves behind. "abort" crashes through std::terminate instead of a bad pointer; "locked" crashes while
// another thread holds the error log's lock, as a thread in the middle of writing an entry would.
#include "core/CrashReporting.h"
#include "qt/ErrorLog.h"
#include "qt/ProgramFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    data_folder = QDir::homePath() + QStringLiteral("/DuvrekData/");
    QDir().mkpath(data_folder + QStringLiteral("LOG_TEXT"));
    install_crash_handler(QDir::homePath() + QStringLiteral("/DuvrekData/LOG_TEXT"));

    const char* how = argc > 1 ? argv[1] : "segv";
    if (std::strcmp(how, "abort") == 0)
        throw std::runtime_error("uncaught on purpose");
    if (std::strcmp(how, "locked") == 0) {
        std::promise<void> holding;
        std::thread([&holding] {
            std::lock_guard<std::mutex> lock(error_log_mutex());
            holding.set_value();
            for (;;)
                ::pause();
        }).detach();
        holding.get_future().wait();
    }
    // An address the compiler cannot see through (volatile), not null, so the undefined-behaviour checker lets
    // the fault reach the handler.
    volatile std::uintptr_t address = 16;
    return *reinterpret_cast<volatile int*>(address);
}
