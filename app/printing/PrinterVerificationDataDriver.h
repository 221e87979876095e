#pragma once
// The requests other group members addressed to the user to install his group printers, and the user's
// decisions on them, through the web API. One per process. Each call waits for its reply on the calling thread
// (bounded by the network manager's web limits), so callers on the GUI thread hand it to a worker.

#include "printing/PrinterAuthRequest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class ManageNetObj;

class PrinterVerificationDataDriver {
public:
    // Tells one member (by web uid) a group-printer notice such as "GROUP_PRINTER,20"; the program sets the
    // group data's relay, tests their own.
    using GroupNotifier = std::function<void(const std::string& uid, const std::string& notice)>;

    static PrinterVerificationDataDriver* instance();

    // Whose requests and where the web API is; null takes the main window's network manager.
    void set_network_manager(ManageNetObj* net) { net_.store(net); }
    void set_group_notifier(GroupNotifier notifier);

    // Empties the request list (sign-out).
    void clear();
    void set_auth_list(const QList<PrinterAuthRequest>& list);
    void copy_auth_list(QList<PrinterAuthRequest>& out);

    // Reads the requests addressed to the user; a read while another waits sends nothing and answers true.
    bool fetch_auth_list();
    // The same, telling a read that found another one running (Busy) from one that was done.
    enum class Load { Done, Failed, Busy };
    Load load_auth_list();
    // Sends the decision (uid and verify of the request). On success reads the list again, then tells the
    // requester. False when the web API did not answer status 1.
    bool deal_auth(PrinterAuthRequest request);

    bool take_changed() { return changed_.exchange(false); }

    // A reply counts when it is a JSON object whose "status" is the number 1.
    static bool status_is_one(const QByteArray& reply);

private:
    PrinterVerificationDataDriver() = default;
    ManageNetObj* network() const;
    // The reply body; empty when the request failed or was not sent.
    QByteArray post(const QString& path, const QByteArray& body);

    std::atomic<ManageNetObj*> net_{nullptr};
    std::mutex list_mutex_;
    QList<PrinterAuthRequest> list_;
    std::atomic<bool> fetching_{false};
    std::atomic<bool> changed_{false};
    std::mutex notifier_mutex_;
    GroupNotifier notifier_;
};
