#pragma once
// The printers of this machine, through the system's print service (CUPS). A small interface so that tests and
// machines without a print service can use the recording implementation instead.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class Printing {
public:
    virtual ~Printing() = default;

    // The names of the queues, in the service's order; empty when the service cannot be reached.
    virtual std::vector<std::string> list_printers() = 0;
    // True only when the queue now has the new name and the old one is gone.
    virtual bool rename_printer(const std::string& name, const std::string& new_name) = 0;
    // True only when the queue was deleted.
    virtual bool delete_printer(const std::string& name) = 0;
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
    bool rename_printer(const std::string& name, const std::string& new_name) override;
    bool delete_printer(const std::string& name) override;

private:
    std::string server_;
    int timeout_ms_;
};

// Keeps its printers in memory and records every call ("rename a -> b", "delete a"); for tests.
class RecordingPrinting : public Printing {
public:
    explicit RecordingPrinting(std::vector<std::string> printers = {});

    std::vector<std::string> list_printers() override;
    bool rename_printer(const std::string& name, const std::string& new_name) override;
    bool delete_printer(const std::string& name) override;

    std::vector<std::string> calls() const;
    // Every later rename or delete fails without a change.
    void set_failing(bool on);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> printers_;
    std::vector<std::string> calls_;
    bool failing_ = false;
};
