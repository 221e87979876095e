// Entries per second of DirListing (plain, and with icons) against `ls -f` on the same folder, in one run.
// The last line, "median ratio R", is the median over five rounds of `ls -lU`'s time / the time of the listing
// with icons (the browser's listing), each round timing both.

#include "core/localfiles/DirListing.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

double seconds_of(const std::function<void()>& run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Best of three runs, in seconds; count receives the number of entries the last run saw.
double best_of_three(const std::function<std::size_t()>& run, std::size_t& count)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        count = run();
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

void report(const char* label, std::size_t count, double seconds, double reference)
{
    std::printf("%-28s %8zu entries  %8.3f s  %12.0f entries/s  %6.2fx ls -f\n", label, count, seconds,
                static_cast<double>(count) / seconds, seconds / reference);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // icons need the GUI side of Qt

    QString folder;
    QTemporaryDir temp;
    int entries = 100000;
    if (argc > 2 && QByteArray(argv[1]) == "--folder") {
        folder = QString::fromLocal8Bit(argv[2]);
    } else {
        if (argc > 1)
            entries = std::max(1, atoi(argv[1]));
        folder = temp.path();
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
    std::printf("folder: %s\n", folder.toUtf8().constData());

    std::size_t count = 0;
    const double ls = best_of_three(
        [&] {
            QProcess process;
            process.start(QStringLiteral("ls"), {QStringLiteral("-f"), folder});
            process.waitForFinished(-1);
            // ls -f also prints "." and ".."
            return static_cast<std::size_t>(std::max(0, process.readAllStandardOutput().count('\n') - 2));
        },
        count);
    report("ls -f", count, ls, ls);

    const double plain = best_of_three([&] { return DirListing(folder).list_folder().entries().size(); }, count);
    report("DirListing::list_folder", count, plain, ls);

    const double icons =
        best_of_three([&] { return DirListing(folder).list_folder_with_places().entries().size(); }, count);
    report("list_folder_with_places", count, icons, ls);

    std::vector<double> ratios;
    for (int round = 0; round < 5; ++round) {
        const double long_ls = seconds_of([&] {
            QProcess process;
            process.start(QStringLiteral("ls"), {QStringLiteral("-lU"), folder});
            process.waitForFinished(-1);
            process.readAllStandardOutput();
        });
        const double listing = seconds_of([&] { DirListing(folder).list_folder_with_places(); });
        std::printf("round %d: ls -lU %.3f s, list_folder_with_places %.3f s\n", round + 1, long_ls, listing);
        ratios.push_back(long_ls / listing);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("median ratio %.3f\n", ratios[ratios.size() / 2]);
    return 0;
}
