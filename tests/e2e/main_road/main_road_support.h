#pragma once
// What every part of the main-road driver shares: its answer lines and its bounded waits on the event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <cstdio>
#include <functional>

namespace main_road {

// One answer line for the harness: "@@ <line>".
inline void say(const QString& line)
{
    const QByteArray bytes = QStringLiteral("@@ %1\n").arg(line).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Runs the event loop until done() holds or the bound passes; whether it holds.
inline bool wait_until(const std::function<bool()>& done, int bound_ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > bound_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QTest::qWait(20);
    }
    return true;
}

} // namespace main_road
