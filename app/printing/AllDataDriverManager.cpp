/*
 * Moves refresh codes from callers to a worker thread and brings results back to the GUI thread. A
 * request waits in queue_ until a timer tick moves it into the single job slot; the worker runs
 * the load there and posts finish to this object's thread, which answers, queues the code again or
 * discards the data. mutex_ guards the state shared by these threads and is released before loads,
 * cache callbacks, the observer and the signal run. Each stop raises generation_, which is how
 * finish recognises a load begun before it.
 */
#include "printing/AllDataDriverManager.h"

#include "printing/GroupDataDriver.h"
#include "printing/GroupPrinterDataDriver.h"
#include "printing/PrinterVerificationDataDriver.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>

namespace {

constexpr std::size_t kKeptCalls = 64;

// Null means no trace line is written for the code; the caller tests for it.
const char* trace_of(int code)
{
    switch (code) {
    case 10:
        return "开始处理-群数据";
    case 20:
        return "开始处理-群打印机数据";
    case 30:
        return "开始处理-我的验证设置";
    case 40:
        return "开始处理-其他人请求我的验证信息";
    default:
        return nullptr;
    }
}

} // namespace

AllDataDriverManager* AllDataDriverManager::instance()
{
    // The static's initialiser runs once even when several threads call first. The object is never
    // deleted, so the pointer held by the detached worker stays valid.
    static AllDataDriverManager* const queue = [] {
        auto* made = new AllDataDriverManager;
        // Its ticks and answers belong to the GUI thread, whichever thread asked first.
        if (QCoreApplication::instance() != nullptr && made->thread() != QCoreApplication::instance()->thread())
            made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return queue;
}

AllDataDriverManager::AllDataDriverManager()
{
    // This load reports only true or false, so code 10 is never Busy and a failed load is not
    // queued again.
    work_[10] = [] { return GroupDataDriver::instance()->load_groups() ? Outcome::Done : Outcome::Failed; };
    work_[20] = [] {
        switch (GroupPrinterDataDriver::instance()->load()) {
        case GroupPrinterDataDriver::Load::Done:
            return Outcome::Done;
        case GroupPrinterDataDriver::Load::Busy:
            return Outcome::Busy;
        default:
            return Outcome::Failed;
        }
    };
    work_[40] = [] {
        switch (PrinterVerificationDataDriver::instance()->load_auth_list()) {
        case PrinterVerificationDataDriver::Load::Done:
            return Outcome::Done;
        case PrinterVerificationDataDriver::Load::Busy:
            return Outcome::Busy;
        default:
            return Outcome::Failed;
        }
    };
    // The queue lives as long as the process; so does its worker.
    worker_ = std::thread([this] { worker_loop(); });
    worker_.detach();
}

void AllDataDriverManager::start()
{
    // A QObject timer can be started only on the object's own thread, so a call from elsewhere is
    // posted there and returns before running_ is set.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { start(); }, Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        // A second start keeps the timer that is already ticking, at its old interval.
        if (timer_id_ == 0)
            timer_id_ = startTimer(tick_ms_);
    }
    record("start");
}

void AllDataDriverManager::stop()
{
    // Must come before the lock below: clear_all takes mutex_ itself, and std::mutex is not
    // recursive.
    clear_all();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        queue_.clear();
        // A job taken at generation 3 meets generation 4 in finish and is treated as stale.
        ++generation_;
        if (timer_id_ != 0 && QThread::currentThread() == thread()) {
            killTimer(timer_id_);
            timer_id_ = 0;
        }
    }
    if (QThread::currentThread() != thread()) {
        // killTimer also belongs to the object's thread. running_ is tested again there, because a
        // start that ran in between needs the timer kept.
        QMetaObject::invokeMethod(this, [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_ && timer_id_ != 0) {
                killTimer(timer_id_);
                timer_id_ = 0;
            }
        }, Qt::QueuedConnection);
    }
    record("stop");
}

bool AllDataDriverManager::running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void AllDataDriverManager::clear_all()
{
    GroupDataDriver::instance()->clear();
    PrinterVerificationDataDriver::instance()->clear();
    GroupPrinterDataDriver::instance()->clear();
    std::vector<std::function<void()>> caches;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that the callbacks run without the lock and may call this queue themselves.
        caches = caches_;
    }
    for (const auto& clear : caches)
        clear();
}

// Other codes clear nothing here, and the caches given to add_cache are left alone.
void AllDataDriverManager::clear_code(int code)
{
    switch (code) {
    case 10:
        GroupDataDriver::instance()->clear();
        break;
    case 20:
        GroupPrinterDataDriver::instance()->clear();
        break;
    case 40:
        PrinterVerificationDataDriver::instance()->clear();
        break;
    default:
        break;
    }
}

// A job already handed to the worker has its own copy of the old load, so a change counts from the
// next time the code is taken.
void AllDataDriverManager::set_work(int code, Work work)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (work)
        work_[code] = std::move(work);
    else
        work_.erase(code);
}

void AllDataDriverManager::add_cache(std::function<void()> clear)
{
    std::lock_guard<std::mutex> lock(mutex_);
    caches_.push_back(std::move(clear));
}

void AllDataDriverManager::set_tick_ms(int ms)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Used when start next creates a timer; a running one keeps its interval.
    tick_ms_ = std::max(1, ms);
}

// The caller must hold mutex_. The result is a copy, so it can run after the lock is released.
AllDataDriverManager::Work AllDataDriverManager::work_of(int code) const
{
    auto it = work_.find(code);
    return it == work_.end() ? Work() : it->second;
}

void AllDataDriverManager::slot_data_refresh_request_from_ui(int code)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A code already waiting is not added twice: 10, 20 and then 10 again leaves 10, 20.
        if (std::find(queue_.begin(), queue_.end(), code) == queue_.end()) {
            trace_log_instance()->write("压入队列:" + std::to_string(code));
            queue_.push_back(code);
        }
    }
    // Recorded even when the code was already waiting, and outside the lock because record takes
    // it again.
    record("request " + std::to_string(code));
}

void AllDataDriverManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_id_) {
        QObject::timerEvent(event);
        return;
    }
    process_next_request();
}

void AllDataDriverManager::process_next_request()
{
    int code = 0;
    Work work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A load still running keeps the next code waiting: one load at a time.
        if (working_ || queue_.empty())
            return;
        code = queue_.front();
        // Removed before the checks below, so a code that is dropped still uses up this tick.
        queue_.pop_front();
        if (code < 1)
            return;
        if (const char* trace = trace_of(code))
            trace_log_instance()->write(trace);
        // Code 30 has nothing to load and is never answered.
        if (code == 30)
            return;
        work = work_of(code);
        if (!work)
            return;
        // Stays true until finish runs, not just until the load ends, so the one job slot cannot
        // be overwritten by a later tick.
        working_ = true;
        has_job_ = true;
        job_code_ = code;
        job_generation_ = generation_;
        job_ = std::move(work);
    }
    job_ready_.notify_one();
}

void AllDataDriverManager::worker_loop()
{
    for (;;) {
        int code = 0;
        unsigned generation = 0;
        Work work;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The has_job_ test covers spurious wake-ups and a notify sent before the worker was
            // waiting.
            job_ready_.wait(lock, [this] { return has_job_; });
            has_job_ = false;
            code = job_code_;
            generation = job_generation_;
            work = std::move(job_);
            job_ = Work();
        }
        Outcome outcome = Outcome::Failed;
        // Runs without mutex_, so requests and stop go on during a long load. A std::exception
        // counts as a failed load.
        try {
            outcome = work();
        } catch (const std::exception&) {
            outcome = Outcome::Failed;
        }
        // Posted for failed loads too: only finish clears working_, and without it no further code
        // would be taken.
        QMetaObject::invokeMethod(this, [this, code, outcome, generation] { finish(code, outcome, generation); },
                                  Qt::QueuedConnection);
    }
}

void AllDataDriverManager::finish(int code, Outcome outcome, unsigned generation)
{
    bool stale = false;
    bool signed_in_again = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        working_ = false;
        stale = generation != generation_;
        // Stale while running_ is true means that a start followed the stop.
        signed_in_again = stale && running_;
        // A load that met its driver busy read nothing new: it is worked again on a later tick. A load that
        // ended after a sign-out and a new sign-in read the previous user's data: it is read again for this one.
        if ((signed_in_again || (!stale && outcome == Outcome::Busy)) &&
            std::find(queue_.begin(), queue_.end(), code) == queue_.end())
            queue_.push_back(code);
    }
    if (signed_in_again) {
        // Only what this load wrote goes: the data the new sign-in has loaded meanwhile stays.
        clear_code(code);
        return;
    }
    if (stale) {
        // The user signed out while it ran and nobody is signed in: what it read belongs to nobody.
        clear_all();
        return;
    }
    // A failed load is neither answered nor queued again; it takes a new request to repeat it.
    if (outcome != Outcome::Done)
        return;
    trace_log_instance()->write("开始处理-处理OK-要求UI刷新:" + std::to_string(code));
    emit signal_data_refreshed_answer_to_ui(code);
}

// Bypasses queue_ and working_ and sends no answers. Each load overwrites ok, so if 10 fails and
// 20, the last, succeeds, the result is true; a code without work leaves ok as it was.
bool AllDataDriverManager::load_all()
{
    bool ok = false;
    for (int code : {10, 30, 40, 20}) {
        Work work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work = work_of(code);
        }
        if (work)
            ok = work() == Outcome::Done;
    }
    return ok;
}

std::vector<int> AllDataDriverManager::queued() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<int>(queue_.begin(), queue_.end());
}

bool AllDataDriverManager::working() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return working_;
}

std::vector<std::string> AllDataDriverManager::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void AllDataDriverManager::clear_calls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void AllDataDriverManager::set_observer(std::function<void(const std::string&)> observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void AllDataDriverManager::record(const std::string& call)
{
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        // The 65th call pushes out the oldest.
        if (calls_.size() > kKeptCalls)
            calls_.erase(calls_.begin());
        // Called from a copy after unlocking, on the thread that made the call, so the observer
        // may use the queue.
        observer = observer_;
    }
    if (observer)
        observer(call);
}
