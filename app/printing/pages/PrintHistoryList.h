#pragma once
// The print history: jobs still waiting (sent to the user's printers, or sent by the user) and finished jobs
// with their result, both from the spool records. A waiting job sent to the user is printed here at once or
// deleted; the user's own waiting job is cancelled; a finished job shows who sent it and, where the sender
// gave an address, opens the sender's delivery details. A 500 ms tick rebuilds the tables after each read of
// the records, re-reads them every half hour and keeps the title bar's badge at the number of waiting jobs.

#include "core/records/PrintQueueModel.h"
#include "printing/OrderedCalls.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>

class C_DKTable;
class C_Table_Row;
class C_TBar;
class C_TextButton;
class QTimerEvent;

class PrintHistoryList : public QWidget {
    Q_OBJECT
public:
    // Ticks of 500 ms between two reads of the records (half an hour).
    static constexpr int kTicksBetweenReads = 3600;

    // What the page does outside itself; the main window fills them.
    struct Hooks {
        // The title bar's print-queue badge.
        std::function<void(int)> set_badge;
        // Hands a held job to the peer engine's print thread; false when there is no engine to take it.
        std::function<bool(const PrintQueueModel&)> print_held_job;
        // The folder the peer engine keeps held jobs in.
        std::function<QString()> held_job_folder;
    };

    PrintHistoryList(Hooks hooks, QWidget* parent);
    ~PrintHistoryList() override;

    // The next tick reads the records again (when the last read is more than 3 seconds old).
    void set_count_enough_to_refresh();
    // Empties both tables (sign-out); the lists and the records stay.
    void clear_tables();

    // One 500 ms step: the half-hourly read, then the rebuild. The page's timer calls it; tests call it.
    void tick();
    // Tests drive the ticks themselves.
    void stop_timer();
    // True once the web calls asked for so far (reads, "删除任务") have ended; their answers follow as events.
    bool wait_calls(std::chrono::milliseconds limit) const;

    // 1 "待打印" ... 5 "任务取消", anything else "未知".
    static QString status_text(int status);
    // Why this machine may not print the held job: empty when the record is addressed to the given account
    // and machine key, still waiting, and its folder lies canonically in the held-job folder as a job folder.
    static QString refusal(const PrintQueueModel& job, const std::string& own_account, const std::string& own_machine,
                           const QString& held_job_folder);

    C_DKTable* table(int index) const { return index >= 0 && index < 3 ? tables_[index] : nullptr; }
    C_TBar* tab(int index) const { return index >= 0 && index < 3 ? tabs_[index] : nullptr; }
    C_TextButton* refresh_button() const { return refresh_; }
    int tick_count() const { return ticks_; }
    int last_pending_count() const { return last_pending_count_; }
    // Jobs handed to the print thread whose status has not changed since.
    QSet<QString> jobs_printing() const { return printing_; }

signals:
    void clicktoWork(int);

public slots:
    void addreceivetable();
    void addsendtable();
    void mRefresh();
    void slot_selectpage(int id);
    void slot_refresh();
    void open_R();
    void deletes_R();
    void slot_show_deliver_info(QString name, QString address, QString phone);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void build();
    void print_now(const PrintQueueModel& job);
    void send_status(PrintQueueModel job);
    PrintQueueModel selected_job(bool* found) const;

    Hooks hooks_;
    QList<PrintQueueModel> pending_;
    QMutex pending_lock_;
    QList<PrintQueueModel> finished_;
    QMutex finished_lock_;
    C_TBar* tabs_[3] = {nullptr, nullptr, nullptr};
    C_DKTable* tables_[3] = {nullptr, nullptr, nullptr};
    C_TextButton* refresh_ = nullptr;
    int last_pending_count_ = 0;
    int timer_id_ = 0;
    int ticks_ = 0;
    // A prompt of this page waits in a local event loop: no rebuild may delete rows meanwhile.
    int in_call_ = 0;
    QSet<QString> printing_;
    // The reads and status changes go to the web API off the GUI thread, one after the other.
    OrderedCalls calls_;
};
