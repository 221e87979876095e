/*
 * Runs posted calls one after another on a detached worker thread and hands their answers to the
 * Qt event loop. Owner and worker share one state block, whose mutex guards the queue and the
 * flags. The first post starts the worker, which then sleeps between calls until the owner's
 * destructor sets stop. The destructor does not join, so it never waits for a running call.
 */
#include "printing/OrderedCalls.h"

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

struct OrderedCalls::State {
    struct Call {
        std::function<void()> work;
        QPointer<QObject> receiver;
        std::function<void()> answer;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Call> calls;
    bool running = false;
    bool busy = false;
    bool stop = false;

    static void run(const std::shared_ptr<State>& state)
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->stop || !state->calls.empty(); });
            // Stop is tested before a call is taken, so queued calls are dropped even when the
            // queue is not empty.
            if (state->stop) {
                state->calls.clear();
                state->running = false;
                state->idle.notify_all();
                return;
            }
            Call call = std::move(state->calls.front());
            state->calls.pop_front();
            // The call has already left the queue, so without this flag wait_idle would take an
            // empty queue for finished work.
            state->busy = true;
            // The mutex is free while the work runs, so post and the destructor do not wait behind
            // it. The work must not throw, since an exception leaving the thread ends the process.
            lock.unlock();
            if (call.work)
                call.work();
            // The receiver is looked at on the GUI thread only, where it is deleted.
            if (call.answer && QCoreApplication::instance() != nullptr)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [receiver = std::move(call.receiver), answer = std::move(call.answer)] {
                        if (!receiver.isNull())
                            answer();
                    },
                    Qt::QueuedConnection);
            lock.lock();
            state->busy = false;
            if (state->calls.empty())
                state->idle.notify_all();
        }
    }
};

OrderedCalls::OrderedCalls()
    : state_(std::make_shared<State>())
{
}

OrderedCalls::~OrderedCalls()
{
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
}

void OrderedCalls::post(std::function<void()> work, QObject* receiver, std::function<void()> answer)
{
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->calls.push_back({std::move(work), QPointer<QObject>(receiver), std::move(answer)});
        // Test and set happen under the lock that guards the queue, so two posts at once cannot
        // start two workers.
        start = !state_->running;
        state_->running = true;
    }
    if (start) {
        try {
            // The thread holds its own reference to the state, which keeps it valid after the
            // owner is gone.
            std::thread([state = state_] { State::run(state); }).detach();
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "page calls not started: %s\n", error.what());
            std::lock_guard<std::mutex> lock(state_->mutex);
            // With no worker the queued calls would never run, so they are dropped unanswered, and
            // the next post tries to start a thread again.
            state_->calls.clear();
            state_->running = false;
            state_->idle.notify_all();
            return;
        }
    }
    state_->wake.notify_all();
}

bool OrderedCalls::wait_idle(std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->idle.wait_for(lock, limit, [this] { return state_->calls.empty() && !state_->busy; });
}
