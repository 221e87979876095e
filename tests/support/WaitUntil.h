#pragma once
// The tests' one bounded wait: checks a condition until it holds or the bound passes; no test sleeps a fixed
// time for an outcome. Between checks it runs this thread's Qt events (queued signals, timers, sockets) unless
// told to skip them, then pauses briefly so the threads it waits for can run; a costly check may pause longer.

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <chrono>
#include <thread>

// run_and_delete also carries out deleteLater(), for waits on a QPointer going null.
enum class WaitEvents { run, skip, run_and_delete };

// True as soon as condition() holds; false once the bound has passed without it.
template <class Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds bound = std::chrono::seconds(60),
                WaitEvents events = WaitEvents::run, std::chrono::milliseconds pause = std::chrono::milliseconds(2))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (events != WaitEvents::skip)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (events == WaitEvents::run_and_delete)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(pause);
    }
    return true;
}
