#pragma once
// The question-and-answer verification of group printers through the web API: the user's own setting (whether
// members must answer a question before they install his group printers, and the question), the requests other
// members addressed to him and his decisions on them, a member's answer to another owner's question, and the
// user's own requests with their outcome. Each change is followed by the notice its receivers need
// ("GROUP_PRINTER,20" reload the group printers, "GROUP_PRINTER,40" read the requests). One per process; each
// call waits for its reply on the calling thread, so callers on the GUI thread hand it to a worker.

#include "printing/DataDriverBase.h"
#include "printing/PrinterAuthRequest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <mutex>
#include <string>

// The owner's setting: auth -1 not read yet, 0 members install without a question, 1 they answer it first.
class PrinterIssueModel {
public:
    int auth() const { return auth_; }
    void set_auth(int auth) { auth_ = auth; }
    std::string issue() const { return issue_; }
    void set_issue(std::string issue) { issue_ = std::move(issue); }
    void assign(const PrinterIssueModel& other) { *this = other; }

private:
    int auth_ = -1;
    std::string issue_;
};

// One of the user's own requests: the publisher (web user id) and the user's standing with him.
class PrinterAuthResult {
public:
    std::string puid() const { return puid_; }
    void set_puid(std::string puid) { puid_ = std::move(puid); }
    int verify() const { return verify_; }
    void set_verify(int verify) { verify_ = verify; }

private:
    std::string puid_;
    int verify_ = 0;
};

class PrinterVerificationDataDriver : public DataDriverBase {
public:
    static PrinterVerificationDataDriver* instance();

    // A copy of the owner's setting.
    PrinterIssueModel my_issue() const;
    // Forgets the setting and empties the request list (sign-out); the result list stays.
    void clear();
    void set_auth_list(const QList<PrinterAuthRequest>& list);
    void copy_auth_list(QList<PrinterAuthRequest>& out);
    void set_my_auth_list(const QList<PrinterAuthResult>& list);
    void copy_my_auth_list(QList<PrinterAuthResult>& out);

    // Reads the owner's setting. A reply without a numeric "auth" is a failure and keeps the setting: an error
    // object must never read as "no verification".
    bool fetch_my_issue();
    // Sends a new setting; on success reads it back and tells every group that holds one of the user's group
    // printers "GROUP_PRINTER,20".
    bool save_my_issue(PrinterIssueModel setting);

    // Reads the requests addressed to the user; a read while another waits sends nothing and answers true.
    bool fetch_auth_list();
    // The same, telling a read that found another one running (Busy) from one that was done.
    enum class Load { Done, Failed, Busy };
    Load load_auth_list();
    // Sends the decision (uid and verify of the request). On success reads the list again, then tells the
    // requester "GROUP_PRINTER,20". False when the web API did not answer status 1.
    bool deal_auth(PrinterAuthRequest request);
    // Sends the user's answer to a publisher's question; on success tells the publisher "GROUP_PRINTER,40".
    bool go_auth(const std::string& puid, const std::string& answer);
    // Reads the user's own requests and their outcome.
    bool my_auth();

    // A reply counts when it is a JSON object whose "status" is the number 1.
    static bool status_is_one(const QByteArray& reply);

private:
    PrinterVerificationDataDriver() = default;
    std::string own_uid() const;

    mutable std::mutex issue_mutex_;
    PrinterIssueModel issue_;
    std::mutex list_mutex_;
    QList<PrinterAuthRequest> list_;
    std::atomic<bool> fetching_{false};
    std::mutex results_mutex_;
    QList<PrinterAuthResult> results_;
    std::atomic<bool> fetching_results_{false};
};
