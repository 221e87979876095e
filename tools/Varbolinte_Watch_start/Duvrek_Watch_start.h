#pragma once
// The watchdog: counts the main program's online minutes per day in loadtime.dk, posts an earlier day's minutes
// to the web API, looks every 5 seconds whether the main program still runs, and once it has gone saves the
// minutes (or, when the main program asked for it, starts it again), sends the reports and ends.

#include "LoadTimeRecord.h"
#include "WatchClock.h"
#include "qt/DK_Stting.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QNetworkAccessManager;
class QNetworkReply;

// What the watchdog meets outside itself; system() is the real machine, tests replace parts.
struct WatchEnvironment {
    QString data_folder;     // home + "/DuvrekData/"
    QString program_folder;  // the folder of the main program's executable, without a closing "/"
    QString temp_folder;     // the programs' own temporary folder, which the cleanup looks at
    QString web_base;        // the web API's base address
    int web_timeout_ms = 30000;
    std::shared_ptr<WatchClock> clock;
    std::function<int(const std::string& executable_name)> count_processes;
    // Starts the main program; the real one waits until this process has ended.
    std::function<bool(const std::string& path)> start_program;
    // How long a change of the record waits for its lock, and points of the changes that tests stand in at.
    int record_lock_wait_ms = LoadTimeFile::kLockWaitMs;
    LoadTimeFile::Seams record_seams;
    // Test hooks only: the start waits, within hold_bound_ms, until this file exists before it touches the
    // record, so that a test may ask for a restart while the watchdog is still starting.
    QString hold_start_until;
    int hold_bound_ms = 600000;

    static WatchEnvironment system();
};

class Duvrek_Watch_start : public QObject {
    Q_OBJECT
public:
    Duvrek_Watch_start(QObject* parent, const QString& executable_name,
                       WatchEnvironment environment = WatchEnvironment::system());
    ~Duvrek_Watch_start() override;

    // Loads the record, posts the minutes of an earlier day and starts the watch thread. False when the
    // record cannot be loaded or written.
    bool start_watch(const QString& executable_name);

    // The reports of a main program that has gone; each answers whether it went through.
    bool delete_temp_files();
    bool upload_error_log();
    bool upload_usage_facts();
    bool upload_crash_dump();

    const LoadTimeRecord& record() const { return record_; }
    int run_minutes() const { return run_minutes_.load(); }
    QString loadtime_path() const { return environment_.data_folder + QStringLiteral("loadtime.dk"); }
    QString fatal_error_log_path() const { return fatal_error_log_path_; }
    QString crash_dump_path() const { return crash_dump_path_; }

signals:
    void signal_close();
    void signal_last_close();
    void signal_close_to_update();
    // The reports are done (and the restart, if one was asked for, is on its way): the program may end.
    void signal_finished();

public slots:
    void slot_close();
    void finishedSlot();
    void finishedSlot_A(QNetworkReply* reply);

private:
    void hold_start();
    void watch_loop(std::string executable_name);
    void report_and_quit();
    void post_utime(long long total_minutes, const std::string& old_date);
    void wait_for_utime_reply();

    WatchEnvironment environment_;
    QString fatal_error_log_path_;
    QString crash_dump_path_;
    std::atomic<int> run_minutes_{0};
    int version_number_ = 0;
    QString version_text_;
    std::unique_ptr<DK_Stting> settings_;  // made once data_folder is set
    LoadTimeRecord record_;
    bool restart_wanted_ = false;  // set by the watch thread before signal_close
    bool reported_ = false;
    QNetworkAccessManager* utime_manager_ = nullptr;
    QNetworkReply* utime_reply_ = nullptr;
    std::thread watch_thread_;
};
