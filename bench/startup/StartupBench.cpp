// Time from the start of the program to its event loop, against a bare Qt program started the same way on the
// same machine in the same run. The program reaches its event loop when it rewrites its load-time record with the
// restart flag 0; the bare program writes a mark there instead.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Both measured programs and the test peers are started from this directory, which the build
// supplies as a macro.
const QString kBin = QStringLiteral(VL_PROGRAM_DIR);
// The two records differ only in the last digit. Each run seeds the file with this one, so it
// cannot match kNoRestart until the program has rewritten it. The match is byte for byte, newline
// included, so a change to the record's layout must be made here too or the wait times out.
const QByteArray kRestart = "22 serialization::archive 10 2 30 10 2026-12-12 1\n";
const QByteArray kNoRestart = "22 serialization::archive 10 2 30 10 2026-12-12 0\n";

// A file that is absent or cannot be opened reads as empty, which equals neither expected content,
// so the caller just polls again.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts program and waits until the file at done holds expected; milliseconds, or -1.
double time_to_loop(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                    const QString& done, const QByteArray& expected)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Started before the process, so the cost of creating it is part of the figure.
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    double elapsed = -1;
    while (clock.elapsed() < 30000 && process.state() != QProcess::NotRunning) {
        if (read_file(done) == expected) {
            elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            break;
        }
        // Limits how finely the time is resolved: a mark can be seen about half a millisecond
        // late. Polling without a pause would take processor time from the program being measured.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // A program that reached its event loop would stay in it, so it is killed. Waiting for its end
    // keeps it from overlapping the next start or the removal of its home folder.
    process.kill();
    process.waitForFinished(10000);
    return elapsed;
}

// Sorts its own copy, so the caller keeps the run order. An even count averages the middle two: 4,
// 1, 3, 2 gives 2.5. No values give -1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? -1 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 and is raised to one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    // The test peers on a loopback address of this run's own.
    const int pid = static_cast<int>(::getpid());
    const QString peers_address = QStringLiteral("127.%1.%2.1").arg(120 + pid % 60).arg((pid / 60) % 250);
    const QString client_address = QStringLiteral("127.%1.%2.9").arg(120 + pid % 60).arg((pid / 60) % 250);
    const int web_port = 20000 + pid % 20000;
    QProcess peers;
    peers.setProcessChannelMode(QProcess::MergedChannels);
    peers.start(kBin + "/testpeers", {"--seed", VL_DEMO_SEED, "--address", peers_address, "--web-port",
                                      QString::number(web_port)});
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    while (!said.contains("testpeers: ready on") && waited.elapsed() < 20000
           && peers.state() != QProcess::NotRunning) {
        peers.waitForReadyRead(100);
        // Output is gathered across reads because the ready line may arrive in pieces.
        said += peers.readAll();
    }
    if (!said.contains("testpeers: ready on")) {
        std::fprintf(stderr, "startup_bench: the test peers did not listen:\n%s\n", said.constData());
        return 1;
    }

    std::vector<double> program_times;
    std::vector<double> bare_times;
    std::vector<double> ratios; // the bare program's time over the program's, per run
    for (int i = 0; i < runs; ++i) {
        // A new home for each run, so neither the rewritten record nor the bare program's mark can
        // be left over from the run before.
        QTemporaryDir home;
        QDir().mkpath(home.path() + "/DuvrekData");
        const QString loadtime = home.path() + "/DuvrekData/loadtime.dk";
        QFile file(loadtime);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(kRestart);
        file.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("VARBOLINTE_BIND", client_address);
        env.insert("VARBOLINTE_BROADCAST", "127.255.255.255");
        env.insert("VARBOLINTE_SERVER", peers_address);
        env.insert("VARBOLINTE_WEB", QStringLiteral("http://%1:%2/").arg(peers_address).arg(web_port));

        const double program = time_to_loop(kBin + "/Varbolinte", {}, env, loadtime, kNoRestart);
        const QString mark = home.path() + "/bare-mark";
        const double bare = time_to_loop(kBin + "/bare_qt_start", {mark}, env, mark, "0");
        // One missed start ends the benchmark, since a -1 would distort the medians and ratios.
        if (program < 0 || bare < 0) {
            std::fprintf(stderr, "startup_bench: run %d did not reach its event loop\n", i + 1);
            return 1;
        }
        program_times.push_back(program);
        bare_times.push_back(bare);
        ratios.push_back(bare / program);
    }
    peers.terminate();
    if (!peers.waitForFinished(5000))
        peers.kill();

    const double program = median(program_times);
    const double bare = median(bare_times);
    std::printf("start to event loop, median of %d runs\n", runs);
    std::printf("  Varbolinte      %8.1f ms\n", program);
    std::printf("  bare Qt program %8.1f ms\n", bare);
    // This ratio is the program's time over the bare one's, so lower is better; the last line is
    // the other way round. With 300 ms against 60 ms in every run they read 5.00 and 0.200.
    std::printf("  ratio           %8.2f (the goal: at most 15)\n", program / bare);
    std::printf("median ratio %.3f\n", median(ratios));
    return 0;
}
