#pragma once
// Waits for a condition while the event loop runs, up to a bound; never a fixed sleep.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <class Condition>
bool wait_until(Condition condition, int bound_ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > bound_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}
