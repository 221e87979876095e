#pragma once
// Web calls of a page, run one at a time on a worker thread in the order they were asked for, each answered on
// the GUI thread. A call asked for while another runs waits its turn; nothing waits on the GUI thread.
// The worker outlives its owner: calls still queued when the owner goes are dropped, the running one ends on
// its own and its answer reaches nobody.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class OrderedCalls {
public:
    OrderedCalls();
    ~OrderedCalls();
    OrderedCalls(const OrderedCalls&) = delete;
    OrderedCalls& operator=(const OrderedCalls&) = delete;

    // work runs on the worker; answer then runs on the GUI thread, unless the receiver is gone by then.
    void post(std::function<void()> work, QObject* receiver, std::function<void()> answer);
    // True once every call posted so far has run (its answer may still be on its way), false when the time
    // ran out first.
    bool wait_idle(std::chrono::milliseconds limit) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
