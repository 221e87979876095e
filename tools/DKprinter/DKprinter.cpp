// DKprinter: one printer action per run (install or remove the virtual printer, or save a spooled job as EMF
// pages), then it ends. The outcome of an install goes to the running main program's pipe; when the printer
// cannot be installed a Notice says why, in a message box when a display is there, else on standard error.
#include "OwnerPipe.h"
#include "PrinterCommand.h"
#include "Printing.h"
#include "SaveJobDialog.h"
#include "SpoolJob.h"
#include "VirtualPrinter.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QString>
#include <QTranslator>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kPipeLimitMs = 5000;
constexpr int kServiceLimitMs = 10000;

void trace(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Whether a local socket answers at this path.
bool socket_answers(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A display somebody can see: a Wayland or X server that answers. Qt's offscreen and minimal platforms show
// nothing, so a message box there would wait for a click that never comes.
bool display_reachable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (!wayland.isEmpty()) {
        const std::string path = wayland.startsWith('/')
                                     ? wayland.toStdString()
                                     : qgetenv("XDG_RUNTIME_DIR").toStdString() + "/" + wayland.toStdString();
        if (socket_answers(path))
            return true;
    }
    const QByteArray display = qgetenv("DISPLAY");
    if (display.startsWith(':')) {
        const QByteArray number = display.mid(1).split('.').value(0);
        return socket_answers("/tmp/.X11-unix/X" + number.toStdString());
    }
    // A remote display (host:n) is left to Qt only when asked for by name.
    return !display.isEmpty() && platform.startsWith("xcb");
}

void show_notice(bool window, const std::string& text)
{
    if (window) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Notice"), QString::fromStdString(text), QMessageBox::Ok);
        box.exec();
    } else {
        std::fprintf(stderr, "Notice: %s\n", text.c_str());
        std::fflush(stderr);
    }
}

// Saves the spool file of a job as one EMF file per page, asking the user where. Spool files are looked for in
// the user's print spool folder.
void save_job(bool window, const std::string& text)
{
    QTranslator translator;
    if (window && translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
    SaveJobCalls calls;
    calls.ask_path = [window](const std::string& default_name, std::string& path, std::string& type_text) {
        if (!window) {
            trace("DKprinter: no display to ask where to save the job");
            return false;
        }
        return ask_emf_path(default_name, path, type_text);
    };
    calls.open_file = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
    };
    const std::string folder = QFile::encodeName(QDir::homePath() + "/DuvrekData/PrintSpool").toStdString();
    const SaveJobOutcome outcome = save_spool_job_as_emf(text, folder, calls);
    using Result = SaveJobOutcome::Result;
    switch (outcome.result) {
    case Result::no_document:
        trace("DKprinter: the save-job request names no document");
        break;
    case Result::no_spool_file:
        trace("DKprinter: no spool file in " + folder);
        break;
    case Result::cancelled:
    case Result::no_path:
        trace("DKprinter: job not saved");
        break;
    case Result::no_page:
        trace("DKprinter: no EMF page in " + outcome.spool_path);
        break;
    case Result::not_emf:
        trace("DKprinter: " + outcome.chosen_path + " is not an .emf file name");
        break;
    case Result::name_too_long:
        trace("DKprinter: the page file names of " + outcome.chosen_path + " are too long");
        break;
    case Result::written:
        trace("DKprinter: " + std::to_string(outcome.written) + " of " + std::to_string(outcome.pages) +
              " pages saved as " + outcome.chosen_path);
        break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool window = display_reachable();
    std::unique_ptr<QCoreApplication> application;
    if (window)
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);

    // One argument; more are joined as the command tail was.
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    const PrinterCommand command = parse_printer_command(text);
    CupsPrinting service({}, kServiceLimitMs);

    switch (command.action) {
    case PrinterCommand::Action::install: {
        trace("DKprinter: install " + virtual_printer::queue_name(command.printer_suffix));
        const virtual_printer::Outcome outcome = virtual_printer::install(service, command);
        if (outcome.report == 0) {
            trace("DKprinter: a printer named VLprinter exists; nothing installed");
            return 0;
        }
        if (!outcome.detail.empty()) {
            std::fprintf(stderr, "DKprinter: install failed: %s\n", outcome.detail.c_str());
            std::fflush(stderr);
        }
        if (!outcome.notice.empty())
            show_notice(window, outcome.notice);
        const std::string report = "Duvrekprinter#" + std::to_string(outcome.report);
        if (send_pipe_message(own_pipe_path(), report, kPipeLimitMs))
            trace("DKprinter: reported " + report);
        else
            trace("DKprinter: the main program is not running; " + report + " not sent");
        return outcome.report == 1 ? 0 : 2;
    }
    case PrinterCommand::Action::uninstall:
        virtual_printer::uninstall(service);
        trace("DKprinter: uninstalled");
        return 0;
    case PrinterCommand::Action::save_job:
        save_job(window, text);
        return 0;
    default:
        trace("DKprinter: nothing to do");
        return 0;
    }
}
