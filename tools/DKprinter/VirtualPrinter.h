#pragma once
// The virtual printer as a queue of the print service. The Windows port, driver and printer become one queue:
// queue names cannot hold "#", blanks or "/", so the queue is "VLDuvrek_" and a stable hash of the printer
// suffix, its description is "VLDuvrek" + printer suffix (what print dialogs and the printer page show), its
// PPD names the driver ("VLprinter" + driver suffix, which the service reports as make-and-model) and its device
// is the duvrek backend with the driver suffix, which says whose printer the jobs go to.

#include "Printing.h"
#include "PrinterCommand.h"

#include <string>

namespace virtual_printer {

// Name of the existence test and of the removal.
constexpr const char* kFixedName = "VLprinter";
constexpr const char* kDriverPrefix = "VLprinter";
constexpr const char* kPrinterPrefix = "VLDuvrek";
constexpr const char* kLocation = "VLDuvrek共享打印";
// The folder of the PPD templates below the driver folder of the command line.
constexpr const char* kTemplateFolder = "cups";
constexpr const char* kColourTemplate = "VLprinter.ppd";
constexpr const char* kMonoTemplate = "mono_VLprinter.ppd";
// What the template holds in place of the NickName.
constexpr const char* kNickNameMark = "@NICKNAME@";
// The print service's group of users who may add queues.
constexpr const char* kAdminGroup = "lpadmin";

std::string queue_name(const std::string& printer_suffix);
// The template with the NickName put in; false (and why) when the template has no mark.
bool make_ppd(const std::string& template_text, const std::string& nick_name, std::string& ppd, std::string& error);

// The outcome of one run: the report for the main program's pipe (0: none), the Notice, when one is due, in
// Chinese, and the technical detail behind it for the error log.
struct Outcome {
    int report = 0;
    std::string notice;
    std::string detail;
};

// folder: where the driver files lie (empty or three characters or fewer: the current folder).
Outcome install(Printing& service, const PrinterCommand& command);
// Removes the first queue whose description is "VLprinter"; nothing else.
void uninstall(Printing& service);

// "<message>,error:<code>,<help>\n<closing note>".
std::string notice_text(const std::string& message, int code, const std::string& help);

} // namespace virtual_printer
