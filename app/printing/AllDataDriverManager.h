#pragma once
// The data-refresh queue: any part of the program asks for a refresh by a code (10 group data, 20 group
// printers, 30 the user's own verification setting, 40 verification requests addressed to the user); every
// 500 ms one queued code is taken and its driver load runs on the queue's worker, one load at a time, so the
// GUI thread never waits for the web API. A load that succeeded is answered with its code on the GUI thread; a
// code asked again while it is worked is worked again later; a load that found its driver busy is queued again.

#include "core/TraceLog.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AllDataDriverManager : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Done, Failed, Busy };
    using Work = std::function<Outcome()>;

    // The one queue, made on first use from any thread (it lives on the GUI thread); never destroyed.
    static AllDataDriverManager* instance();

    // Starts the 500 ms ticks (after sign-in).
    void start();
    // Stops the ticks, drops the codes still queued and empties the drivers' caches (sign-out): nothing asked
    // for one user is worked or answered after the next sign-in.
    void stop();
    bool running() const;
    void clear_all();

    // The load of a code; an empty function: the code has no work (it is traced and dropped). Codes 10, 20 and
    // 40 have their group-data, group-printer and verification loads from the start.
    void set_work(int code, Work work);
    // A cache that clear_all empties besides the group data and the verification requests.
    void add_cache(std::function<void()> clear);
    void set_tick_ms(int ms);

    // One tick: takes the oldest code unless a load is still running.
    void process_next_request();
    // Every load in order, on the calling thread; the last result.
    bool load_all();

    std::vector<int> queued() const;
    bool working() const;

    // What the queue was asked, newest last (at most the last 64): "start", "stop", "request <code>".
    std::vector<std::string> calls() const;
    void clear_calls();
    // Called with each of those as it happens.
    void set_observer(std::function<void(const std::string&)> observer);
    // Sends an answer as a finished load does.
    void answer(int code) { emit signal_data_refreshed_answer_to_ui(code); }

signals:
    void signal_data_refreshed_answer_to_ui(int _ui_code);

public slots:
    void slot_data_refresh_request_from_ui(int _ui_code);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    AllDataDriverManager();
    void record(const std::string& call);
    void worker_loop();
    void finish(int code, Outcome outcome, unsigned generation);
    // Empties the driver that the code's load fills.
    void clear_code(int code);
    Work work_of(int code) const;

    mutable std::mutex mutex_;
    std::deque<int> queue_;
    std::map<int, Work> work_;
    std::vector<std::function<void()>> caches_;
    int timer_id_ = 0;
    int tick_ms_ = 500;
    bool running_ = false;
    bool working_ = false;
    // Counts the stops, so that a load that ends after one is not answered.
    unsigned generation_ = 0;

    std::condition_variable job_ready_;
    bool has_job_ = false;
    int job_code_ = 0;
    unsigned job_generation_ = 0;
    Work job_;
    std::thread worker_;

    std::vector<std::string> calls_;
    std::function<void(const std::string&)> observer_;
};
