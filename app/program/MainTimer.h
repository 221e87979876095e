#pragma once
// What the main window's 200 ms timer does: every report cycle (1501 ticks, about five minutes) it posts the
// usage counters and, once per calendar day, the usage record while somebody is signed in, and checks whether
// a prepared update should close the client so that the watchdog restarts it on the new version; once, two
// minutes after start, it posts the LAN usage report.
//
// The clock and every outside call are given, so tests drive hours of ticks without waiting.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <string>

class MainTimer {
public:
    static constexpr int kPeriodFactor = 5;
    static constexpr int kTicksPerUnit = 300;
    static constexpr int kLanDelaySeconds = 120;
    static constexpr int kRestartHour = 4;

    // Usage types of the counters.
    enum Usage { Transfer = 1, PrintJob = 2, ChatMessage = 3, FriendRequest = 4 };

    struct Calls {
        std::function<QDateTime()> now;
        // Own online state greater than 0, and the own account (8-bit).
        std::function<bool()> signed_in;
        std::function<std::string()> own_account;
        // An asynchronous form POST to the web API path; the reply is only traced.
        std::function<void(const QString& path, const QByteArray& body)> post;
        // The usage-record form the network manager posted at start-up.
        std::function<QByteArray()> usage_record_form;
        std::function<bool()> update_ready;
        std::function<bool()> transfer_running;
        std::function<void()> restart;
        // The LAN report's two numbers: machines seen in the neighbourhood, and the settings' LAN member count.
        std::function<int()> neighbourhood_count;
        std::function<int()> client_kind;
        // Called first in each report cycle: counts kept elsewhere are added to the counters here.
        std::function<void(MainTimer& timer)> collect;
    };

    // start: when the main window started (base of the one-day rule and of the day of the last record).
    MainTimer(Calls calls, QDateTime start);

    // One 200 ms tick.
    void tick();

    // Any thread.
    void count(Usage type, int n = 1) { counters_[type - 1].fetch_add(n); }
    int counter(Usage type) const { return counters_[type - 1].load(); }

    // Whether the update restart would happen now (hour 4, or a day after start; an update is ready and no
    // transfer runs).
    bool restart_due(const QDateTime& now) const;
    // The report cycle's restart check.
    void daily_restart_check();

    int countdown() const { return countdown_; }
    QString last_record_date() const { return last_record_date_; }
    bool lan_report_sent() const { return lan_sent_; }

    // "email=<account>&type=<n>&num=<count>", values percent-encoded.
    static QByteArray usage_counter_form(const std::string& account, int type, int count);
    // "pc=<n>&dk=<m>".
    static QByteArray lan_record_form(int neighbourhood, int client_kind);

private:
    void report_cycle();
    QDateTime now() const;

    Calls calls_;
    QDateTime start_;
    int countdown_ = kPeriodFactor * kTicksPerUnit;
    std::atomic<int> counters_[4] = {{0}, {0}, {0}, {0}};
    QString last_record_date_;
    bool lan_sent_ = false;
    bool restarting_ = false;
};
