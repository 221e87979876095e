#pragma once
// The process-wide store-house sync manager. Start-up creates it on the GUI thread before any worker exists.
// For now it holds no sync clients.

#include <QObject>

#include <functional>
#include <mutex>

class VL_Sync_Manage : public QObject {
    Q_OBJECT
public:
    static VL_Sync_Manage* instance();

    // Stops every sync client and forgets it, so that the next request makes a new one. The sign-out calls it
    // first, before anything the clients use is reset.
    bool stop_all_clients();

    // Called at each stop_all_clients, under the manager lock (tests record the order of the sign-out).
    void set_stop_observer(std::function<void()> observer);

private:
    VL_Sync_Manage() = default;

    std::mutex lock_;
    std::function<void()> stop_observer_;
};
