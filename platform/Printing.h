#pragma once
// The printers of this machine, through the system's print service (CUPS). A small interface so that tests and
// machines without a print service can use the recording implementation instead.

#include "print/PageSettings.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A queue and the printer description the service keeps for it.
struct PrinterEntry {
    std::string name;           // the queue name
    std::string make_and_model; // "printer-make-and-model" (UTF-8); empty when the queue has none
    std::string description;    // "printer-info" (UTF-8), what print dialogs show
    int colour = 1;             // 2 when the queue prints in colour, else 1
};

// A queue to be made: its device, driver file (PPD) and texts.
struct PrinterQueue {
    std::string name;
    std::string description;
    std::string location;
    std::string ppd_path;
    std::string device_uri;
    // "printer-op-policy": who may submit and how the service proves the submitter; empty keeps the default.
    std::string op_policy;
};

// How an administrative request ended.
struct AdminResult {
    // no_policy: the service has no operation policy of that name; the queue is not left behind.
    enum class Status { ok, unreachable, forbidden, no_backend, no_policy, exists, refused };
    Status status = Status::ok;
    int code = 0;        // the service's status code (0 when it never answered)
    std::string message; // the service's own text (English), for the error log
    bool ok() const { return status == Status::ok; }
};

// Page images (any format Qt reads), one page each, stretched onto the printable area of the queue.
struct PagePrintJob {
    std::string printer;  // the queue name
    std::string document; // the job's title (UTF-8)
    std::vector<std::string> pages;
    PageSettings settings;
};

class Printing {
public:
    virtual ~Printing() = default;

    // The names of the queues, in the service's order; empty when the service cannot be reached.
    virtual std::vector<std::string> list_printers() = 0;
    // The print service cannot rename a queue: a printer's name for people is its description, and only that
    // changes, so the queue keeps its jobs, driver and key. True only when the queue now has that description.
    virtual bool set_description(const std::string& name, const std::string& description) = 0;
    // True only when the queue was deleted.
    virtual bool delete_printer(const std::string& name) = 0;
    // The queues with their printer descriptions, in the service's order.
    virtual std::vector<PrinterEntry> list_printer_entries() = 0;
    // One job of all the pages on the queue. True only when the job was handed to the service whole; a page
    // that cannot be read prints empty.
    virtual bool print_pages(const PagePrintJob& job) = 0;
    // Makes a new queue that accepts jobs; an existing queue of that name is left alone (exists).
    virtual AdminResult add_printer(const PrinterQueue& queue) = 0;
    // Whether the print service answers at all (no queues is an answer).
    virtual bool service_running() = 0;

    // The first queue whose description is this text; empty when none.
    std::string find_by_description(const std::string& description);
    // The queue a printer's shown name stands for: the first whose description is that text, else the queue of
    // that name; empty when none.
    std::string find_by_shown_name(const std::string& shown);
};

// Queue names the print service accepts: 1 to 127 printable bytes, none of them a blank, "/", "\", "#", "?",
// "'" or '"'.
bool is_valid_printer_name(const std::string& name);

// The process-wide implementation: CUPS unless a test has put another in place.
Printing& printing();
// Replaces it; null puts CUPS back.
void set_printing(std::shared_ptr<Printing> implementation);

// The print service at its usual address (CUPS_SERVER and client.conf are honoured); every request has a time
// limit.
class CupsPrinting : public Printing {
public:
    // server: a host name or the path of a local socket; empty for the default.
    explicit CupsPrinting(std::string server = {}, int timeout_ms = 10000);

    std::vector<std::string> list_printers() override;
    bool set_description(const std::string& name, const std::string& description) override;
    bool delete_printer(const std::string& name) override;
    std::vector<PrinterEntry> list_printer_entries() override;
    // Through Qt's print support, which needs a QGuiApplication; the job goes to server (when given) from the
    // calling thread only.
    bool print_pages(const PagePrintJob& job) override;
    AdminResult add_printer(const PrinterQueue& queue) override;
    bool service_running() override;

private:
    std::string server_;
    int timeout_ms_;
};

// Keeps its printers in memory and records every call ("describe a -> b", "delete a", "print <queue>"); for
// tests.
class RecordingPrinting : public Printing {
public:
    explicit RecordingPrinting(std::vector<std::string> printers = {});
    explicit RecordingPrinting(std::vector<PrinterEntry> entries);

    std::vector<std::string> list_printers() override;
    bool set_description(const std::string& name, const std::string& description) override;
    bool delete_printer(const std::string& name) override;

    std::vector<PrinterEntry> list_printer_entries() override;
    // Records the job with the bytes of its pages as they were at the call; fails for an unknown queue.
    bool print_pages(const PagePrintJob& job) override;
    // Takes make-and-model and colour from the PPD's NickName and ColorDevice, as the service does.
    AdminResult add_printer(const PrinterQueue& queue) override;
    // True unless a test has said otherwise; not recorded as a call.
    bool service_running() override;
    void set_service_running(bool running);

    struct PrintedJob {
        PagePrintJob job;
        std::vector<std::string> page_bytes; // empty for a page that could not be read
    };
    std::vector<std::string> calls() const;
    std::vector<PrintedJob> printed() const;
    // Every later rename, delete, print or add fails without a change.
    void set_failing(bool on);
    // Every later add ends so, without a change.
    void set_add_failure(AdminResult result);
    std::vector<PrinterQueue> added() const;

private:
    std::vector<PrinterEntry>::iterator find(const std::string& name);

    mutable std::mutex mutex_;
    std::vector<PrinterEntry> entries_;
    std::vector<PrinterQueue> added_;
    AdminResult add_failure_;
    std::vector<PrintedJob> printed_;
    std::vector<std::string> calls_;
    bool failing_ = false;
    bool running_ = true;
};
