#pragma once
// The data-refresh queue the main window talks to, and the process-wide trace log.
//
// AllDataDriverManager here is a recording stand-in: the real queue (its 500 ms timer and the group and
// verification refreshes) comes with the printers. It keeps what it was asked, so the main window's bridge can
// be checked, and answers only when told to.

#include <QObject>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class AllDataDriverManager : public QObject {
    Q_OBJECT
public:
    // The one queue, made on first use from any thread; it is never destroyed.
    static AllDataDriverManager* instance();

    void start();
    void stop();
    bool running() const;

    // What was asked so far: "start", "stop" and "request <code>", in order.
    std::vector<std::string> calls() const;
    void clear_calls();
    // Called with each recorded call as it happens (tests check the state of other objects at that moment).
    void set_observer(std::function<void(const std::string&)> observer);
    // Sends an answer as the real queue does once its data changed.
    void answer(int code) { emit signal_data_refreshed_answer_to_ui(code); }

signals:
    void signal_data_refreshed_answer_to_ui(int code);

public slots:
    void slot_data_refresh_request_from_ui(int code);

private:
    AllDataDriverManager() = default;
    void record(const std::string& call);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::function<void(const std::string&)> observer_;
    bool running_ = false;
};

// A log whose texts go nowhere: kept so that the places that trace have one object to hand them to.
class TraceLog {
public:
    void write(const std::string&) { std::lock_guard<std::mutex> lock(mutex_); }

private:
    std::mutex mutex_;
};

TraceLog* trace_log_instance();
