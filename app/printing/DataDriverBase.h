#pragma once
// What the web-API data drivers share: the changed and busy flags, the time of the last load, and the web call
// every group/ and account/ request goes through. A call waits on the calling thread within the network
// manager's time and size limits, so the drivers run their loads on workers, never on the GUI thread.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <mutex>

class ManageNetObj;

class DataDriverBase {
public:
    DataDriverBase();
    virtual ~DataDriverBase() = default;
    DataDriverBase(const DataDriverBase&) = delete;
    DataDriverBase& operator=(const DataDriverBase&) = delete;

    // Whose data and where the web API is; null: the running program's network manager.
    void set_network_manager(ManageNetObj* net) { net_.store(net); }
    // Forgets net when it is the one set (its owner is going).
    void release_network_manager(ManageNetObj* net) { net_.compare_exchange_strong(net, nullptr); }
    ManageNetObj* network() const;

    bool take_changed() { return changed_.exchange(false); }
    bool busy() const { return busy_.load(); }
    QDateTime last_update() const;

    // POSTs the form body (already encoded) to the web API's base address + path after writing path and body
    // as one line of the pipe log. The reply body; empty when nothing or no whole 2xx reply came back in time.
    QByteArray data_driver_post(const QString& path, const QByteArray& body) const;
    static QByteArray post_form(ManageNetObj* net, const QString& path, const QByteArray& body);

protected:
    void touch_last_update();

    std::atomic<bool> changed_{false};
    std::atomic<bool> busy_{false};

private:
    std::atomic<ManageNetObj*> net_{nullptr};
    mutable std::mutex time_mutex_;
    QDateTime last_update_;
};
