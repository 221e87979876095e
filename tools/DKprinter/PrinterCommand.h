#pragma once
// DKprinter's command line: one text naming one action. "INSTALL#" and four "#"-separated fields, ":" and the
// folder of the driver files, installs the virtual printer of a friend's or a group's printer; "INSTALL" alone,
// "UNINSTALL", a save-job request (any text holding "VLprinter") and a few words that are recognised and
// ignored. The fields are percent-encoded by whoever builds the text, so that none can shift another.

#include "PercentCode.h"

#include <string>

struct PrinterCommand {
    enum class Action { none, install, uninstall, save_job, show_windows, register_, get_job };
    Action action = Action::none;
    // Install only: "#" + account + "#" + printer key, "#" + account + "#" + printer name, the folder part of the
    // command line (empty: the current folder), and whether the printer prints in colour.
    std::string driver_suffix;
    std::string printer_suffix;
    std::string folder;
    bool colour = false;
    // Empty when the command may run; else why an install was refused (a field that cannot be decoded, is too
    // long or holds what no name may hold).
    std::string refusal;
};

// Longest decoded field, and longest suffix, in bytes.
constexpr std::size_t kMaxFieldBytes = 259;

PrinterCommand parse_printer_command(const std::string& text);

// The colour field read the way atoi reads it: only a value of exactly 1 means a mono printer.
bool colour_from_field(const std::string& field);
// Valid UTF-8 without control characters or '"'.
bool is_clean_text(const std::string& text);

// The operation policy of every virtual queue (scripts/install-printer-backend adds it to the print service's
// settings): the service proves who submits a job from the local socket's credentials, so the owner the backend is
// told of is never only claimed, and only that owner may send the job's documents, not an administrator.
constexpr const char* kVirtualQueueOpPolicy = "duvrek";

// The virtual printer's device: the duvrek backend and the percent-encoded driver suffix.
std::string virtual_printer_uri(const std::string& driver_suffix);
// The driver suffix back from such a device URI; false when the URI is not the backend's or does not decode.
bool driver_suffix_from_uri(const std::string& uri, std::string& driver_suffix);
