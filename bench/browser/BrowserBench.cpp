// A large folder opened in the main window's local browser: the longest time the GUI thread did not answer (a
// 5 ms timer measuring its own lateness, from the request until the views have been idle for a while) and the
// time until the listing reaches the views, against `ls -lU` on the same folder in the same round.

#include "core/DataFolder.h"
#include "mainwindow/MainWidget.h"
#include "program/Program.h"
#include "qt/GbkCodec.h"
#include "sharing/lbrowse.h"

#include "GuiStall.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::median;
using bench::StallMeter;

void make_folder(const QString& folder, int entries)
{
    const QByteArray base = folder.toUtf8();
    const char* suffixes[] = {".txt", ".jpg", ".pdf", ".doc", ".zip", ".cpp", ""};
    for (int i = 0; i < entries; ++i) {
        if (i % 50 == 0) {
            QDir().mkdir(folder + QStringLiteral("/folder%1").arg(i));
            continue;
        }
        const QByteArray path = base + "/file" + QByteArray::number(i) + suffixes[i % 7];
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0600);
        if (fd >= 0)
            ::close(fd);
    }
}

// Milliseconds `ls -lU` takes on the folder, its output read.
double ls_time(const QString& folder)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.start(QStringLiteral("ls"), {QStringLiteral("-lU"), folder});
    process.waitForStarted(-1);
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(-1);
        process.readAllStandardOutput();
    }
    process.readAllStandardOutput();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void run_for(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Opened {
    double listing_ms = -1;
    double stall_ms = -1;
};

// Opens the folder from home in the browser's current folder view; the views then run for settle_ms.
Opened open_folder(lbrowse* browser, const QString& folder, int settle_ms)
{
    browser->home();
    run_for(200);
    StallMeter meter;
    Opened result;
    QElapsedTimer clock;
    QEventLoop loop;
    const QMetaObject::Connection shown = QObject::connect(browser, &lbrowse::listing_shown, [&] {
        if (result.listing_ms < 0)
            result.listing_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    meter.start();
    clock.start();
    browser->go_to_path(to_gbk(folder));
    if (!qEnvironmentVariableIsEmpty("BROWSER_BENCH_TRACE"))
        std::fprintf(stderr, "go_to_path returned after %.1f ms\n", static_cast<double>(clock.nsecsElapsed()) / 1e6);
    if (result.listing_ms < 0)
        loop.exec();
    QObject::disconnect(shown);
    run_for(settle_ms);
    result.stall_ms = meter.stop();
    return result;
}

// With BROWSER_BENCH_TRACE=N, every event that held the GUI thread over N ms is named on stderr.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!tracing_ || depth_ > 0)
            return QApplication::notify(receiver, event);
        ++depth_;
        QElapsedTimer clock;
        clock.start();
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        if (clock.elapsed() > trace_ms_)
            std::fprintf(stderr, "slow event %d to %s (%s): %lld ms\n", type, receiver->metaObject()->className(),
                         receiver->objectName().toUtf8().constData(), static_cast<long long>(clock.elapsed()));
        return result;
    }

private:
    bool tracing_ = !qEnvironmentVariableIsEmpty("BROWSER_BENCH_TRACE");
    int depth_ = 0;
    int trace_ms_ = qEnvironmentVariableIntValue("BROWSER_BENCH_TRACE");
};

} // namespace

int main(int argc, char** argv)
{
    const int entries = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    QTemporaryDir home;
    QTemporaryDir work;
    if (!home.isValid() || !work.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Nothing leaves this machine.
    qputenv("VARBOLINTE_BIND", "127.0.0.1");
    qputenv("VARBOLINTE_BROADCAST", "127.255.255.255");
    qputenv("VARBOLINTE_SERVER", "127.0.0.1");

    TracingApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    prepare_data_folder();
    // The program's own services, but VL_cont stays unbound (another program may hold its port) and the pipe
    // is this run's own.
    Program::Services services = Program::Services::program();
    services.cont.load_dll = [] { return true; };
    services.cont.listen = [](AcceptCallback, int) { return true; };
    services.cont.set_callbacks = [](TransferFinishedCallback, FileReceivedCallback, TransferProgressCallback,
                                     TransferErrorCallback) { return 0; };
    services.cont.set_app_path = [](const char*) { return 0; };
    services.pipe_path = home.path() + QStringLiteral("/bench-pipe");
    Program program(services);
    MainWidget window(program, nullptr, false);
    bool failed = false;
    if (program.find_network(failed) != 0 || failed) {
        std::fprintf(stderr, "browser_bench: the main window did not start\n");
        return 1;
    }
    window.init();
    program.start();
    window.build();
    window.show_window(true);
    window.slot_show_mainpage();
    lbrowse* browser = window.local_browser();
    if (browser == nullptr) {
        std::fprintf(stderr, "browser_bench: no local browser\n");
        return 1;
    }
    run_for(500);

    const QString folder = work.path() + QStringLiteral("/big");
    QDir().mkpath(folder);
    make_folder(folder, entries);
    std::printf("folder of %d entries: %s\n", entries, folder.toUtf8().constData());
    ls_time(folder); // the folder's inodes into the cache

    std::vector<double> ratios;
    std::vector<double> listings;
    std::vector<double> references;
    std::vector<double> stalls;
    std::vector<double> idle_stalls;
    for (int round = 1; round <= rounds; ++round) {
        // The floor: how late the timer is on this machine while the window does nothing.
        StallMeter idle;
        idle.start();
        run_for(1500);
        idle_stalls.push_back(idle.stop());
        const double reference = ls_time(folder);
        browser->setTabel();
        const Opened table = open_folder(browser, folder, 1500);
        browser->setIcon();
        const Opened icons = open_folder(browser, folder, 1500);
        if (table.listing_ms < 0 || icons.listing_ms < 0) {
            std::fprintf(stderr, "browser_bench: round %d: the listing never came\n", round);
            return 1;
        }
        const double listing = (table.listing_ms + icons.listing_ms) / 2;
        const double stall = std::max(table.stall_ms, icons.stall_ms);
        std::printf("round %d: ls -lU %7.1f ms  listing %7.1f ms (table) %7.1f ms (icons)  %5.2fx ls -lU  "
                    "GUI stall %7.1f ms (table) %7.1f ms (icons), idle %5.1f ms\n",
                    round, reference, table.listing_ms, icons.listing_ms, listing / reference, table.stall_ms,
                    icons.stall_ms, idle_stalls.back());
        std::fflush(stdout);
        ratios.push_back(reference / listing);
        listings.push_back(listing);
        references.push_back(reference);
        stalls.push_back(stall);
    }
    std::printf("listing %.1f ms, ls -lU %.1f ms (medians of %d rounds; the goal: listing within 3x ls -lU, "
                "ratio at least 0.33)\n",
                median(listings), median(references), rounds);
    std::printf("an idle window's longest stall %.0f ms (median)\n", median(idle_stalls));
    std::printf("median ratio %.3f\n", median(ratios));
    std::printf("longest GUI stall %.0f ms\n", median(stalls));
    return 0;
}
