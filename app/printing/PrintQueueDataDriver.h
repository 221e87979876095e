#pragma once
// The user's print spool records as the web API keeps them: read back for the print history, added when a job
// is sent, updated when a received job is printed, held or deleted. One per process; each call waits for its
// reply on the calling thread (bounded), so it may be used from the GUI thread and from workers alike.

#include "core/records/PrintQueueModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

class ClientAction;
class ManageNetObj;

class PrintQueueDataDriver {
public:
    static PrintQueueDataDriver& instance();

    // Whose records, where the web API is, and the pipe log; null: the running program's network manager.
    void set_network_manager(ManageNetObj* net) { net_.store(net); }
    // Forgets net when it is the one set (its owner is going).
    void release_network_manager(ManageNetObj* net) { net_.compare_exchange_strong(net, nullptr); }

    // Replaces the list with the user's records ("origin" first, then "accept"). A read while another waits
    // for its reply sends nothing and answers true.
    bool spool_select();
    // Adds the record with status 1, then reads the list again whatever the outcome.
    bool spool_add(PrintQueueModel record);
    // Sends uuid and status, then reads the list again.
    bool spool_update_status(const PrintQueueModel& record);
    // Sends uuid and file_path, then reads the list again.
    bool spool_update_file_path(const PrintQueueModel& record);
    // The peer engine reports the jobs it receives through these two updates.
    void give_spool_calls(ClientAction& engine);
    // Reads the list when the last read ended more than 3 seconds ago.
    void refresh_if_stale();
    // The clock of the last-read time; null: the local time (tests drive their own).
    void set_clock(std::function<QDateTime()> clock);
    bool take_changed() { return changed_.exchange(false); }
    void collect_pending(QList<PrintQueueModel>& out);
    void collect_finished(QList<PrintQueueModel>& out);
    void replace_list(const QList<PrintQueueModel>& list);
    QList<PrintQueueModel> spool_list();

    // POSTs the form to the web API's base address + path (the pipe log gets path + body); the reply text,
    // empty when the request failed.
    QString post(const QString& path, const QByteArray& body);
    // A reply counts when it is JSON whose "status" (missing: 0) is 0.
    static bool reply_succeeded(const QString& reply);

private:
    PrintQueueDataDriver();
    ManageNetObj* network() const;
    QDateTime now();

    std::atomic<ManageNetObj*> net_{nullptr};
    std::mutex mutex_;
    QList<PrintQueueModel> list_;
    std::atomic<bool> changed_{false};
    std::atomic<bool> busy_{false};
    std::mutex time_mutex_;
    QDateTime last_refresh_;
    std::function<QDateTime()> clock_;
};
