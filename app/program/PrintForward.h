#pragma once
// Forwarding a print job of the virtual printer to the friend (or group member) who shares the printer: the
// job folder is packed into a zip beside it, the job is offered to each client instance of the owner in turn
// (operation 1001 with the printer settings), and the first one that accepts gets the zip. The job is recorded
// on the web API's print spool. The user follows the steps through balloons and the print log; how the job ended
// is run's result, which the program shows as the last balloon.

#include "core/records/Printfer_model.h"
#include "core/records/UserInformation_Model.h"
#include "core/facade/PeerConnection.h"
#include "core/records/PrintQueueModel.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ManageNetObj;
class SYSTEM_DK;

class PrintForward {
public:
    struct Calls {
        // The type-1000 connection to a client instance; address empty: reach it by its id alone.
        std::function<std::unique_ptr<PeerConnection>(const std::string& address, const std::string& peer_id)>
            connect;
        // Packs the folder (native separators, no trailing one) into the zip; false on failure.
        std::function<bool(const QString& folder, const QString& zip)> compress;
        std::function<void(const std::string& text)> balloon;
        std::function<void(const std::string& text)> log;
        std::function<void(const std::string& line)> trace;
        std::function<bool(PrintQueueModel record)> spool_add;
        // Group printers: the web id of a member with the e-mail (empty: none), and one member per group with
        // that web id.
        std::function<std::string(const std::string& email)> group_member_web_id;
        std::function<std::vector<UserInformation_Model>(const std::string& web_id)> group_members_by_key;
        std::function<std::string()> make_job_id;
        // A stop was asked for (a sign-out or a quit): checked between the steps and the upload's blocks, the
        // job then ends as a broken print. Empty: the worker's own stop request (WorkerStop).
        std::function<bool()> stopped;
        // Whether the job may still say it was sent; false once the program reported it cut off. Empty: yes.
        std::function<bool()> keep_outcome;
    };

    // How a job ended. reason: what the user is told (8-bit), for every kind.
    struct Outcome {
        enum class Kind { Sent, Refused, Failed };
        Kind kind = Kind::Failed;
        std::string reason;
    };

    static constexpr const char* kDefaultDocument = "Varbolinte文档";

    // spool_root: the virtual printer's spool folder of this user; only job folders below it are taken.
    PrintForward(ManageNetObj* net, Calls calls, QString spool_root);

    // The whole job, on the caller's thread. job: printer name, owner key, job folder, document name, pages;
    // settings: the job's DEVMODEW bytes. Sent: the friend's client took the whole job and began printing;
    // Refused: the job folder, the printer or the right was refused; Failed: packing, the connection or the
    // upload failed.
    Outcome run(Printfer_model job, std::string settings);

    // Whether the folder is a job folder the virtual printer made: an existing folder strictly below the
    // spool root, reached without symbolic links.
    static bool is_job_folder(const QString& spool_root, const QString& folder);
    // The page count the spool record carries: the copies for a one-page job printed more than once.
    static int spool_page_count(int pages, int copies);

    // The program's calls: the facade's connections, the zip library and the web API's spool; no balloons
    // (the program gives its own).
    static Calls program();
    // A type-1000 connection through the facade, which must outlive it; null when none could be opened.
    static std::unique_ptr<PeerConnection> connect_with(const SYSTEM_DK& facade, const std::string& address,
                                                        const std::string& peer_id);
    // The job's document name (8-bit), and what the user is told of a job that broke on the way.
    static std::string document_name(const Printfer_model& job);
    static std::string broken_text(const std::string& document);
    // The virtual printer's spool folder of this user: the data folder + "PrintSpool/".
    static QString default_spool_root();

private:
    void balloon(const std::string& text) const;
    void log(const std::string& text) const;
    void trace(const std::string& line) const;
    bool stopped() const;

    ManageNetObj* net_;
    Calls calls_;
    QString spool_root_;
};
