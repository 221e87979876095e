// Page images printed through Qt's print support, which hands the job to CUPS as one PDF with the settings as
// job options.
#include "Printing.h"

#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <QStringList>

#include <cups/cups.h>

namespace {

// Qt's key for raw CUPS options (a list of name, value, name, value, ...).
const QPrintEngine::PrintEnginePropertyKey kCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

// Points the service calls of this thread at the server for as long as it lives.
class ServerOfThisThread {
public:
    explicit ServerOfThisThread(const std::string& server)
        : set_(!server.empty())
    {
        if (set_)
            cupsSetServer(server.c_str());
    }
    ~ServerOfThisThread()
    {
        if (set_)
            cupsSetServer(nullptr);
    }
    ServerOfThisThread(const ServerOfThisThread&) = delete;
    ServerOfThisThread& operator=(const ServerOfThisThread&) = delete;

private:
    bool set_;
};

void apply(const PageSettings& settings, QPrinter& printer)
{
    if (settings.copies > 0)
        printer.setCopyCount(settings.copies);
    if (settings.orientation != PageSettings::Orientation::printer)
        printer.setPageOrientation(settings.orientation == PageSettings::Orientation::landscape
                                       ? QPageLayout::Landscape
                                       : QPageLayout::Portrait);
    if (settings.paper_width_mm > 0 && settings.paper_height_mm > 0)
        printer.setPageSize(QPageSize(QSizeF(settings.paper_width_mm, settings.paper_height_mm),
                                      QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch));
    switch (settings.duplex) {
    case PageSettings::Duplex::printer: break;
    case PageSettings::Duplex::none: printer.setDuplex(QPrinter::DuplexNone); break;
    case PageSettings::Duplex::long_edge: printer.setDuplex(QPrinter::DuplexLongSide); break;
    case PageSettings::Duplex::short_edge: printer.setDuplex(QPrinter::DuplexShortSide); break;
    }
    QStringList options = printer.printEngine()->property(kCupsOptions).toStringList();
    if (settings.colour != PageSettings::Colour::printer) {
        const bool grey = settings.colour == PageSettings::Colour::grayscale;
        printer.setColorMode(grey ? QPrinter::GrayScale : QPrinter::Color);
        // Qt draws in grey but tells the queue nothing: say it as a job option too.
        options << QStringLiteral("print-color-mode") << (grey ? QStringLiteral("monochrome") : QStringLiteral("color"));
    }
    if (settings.collate >= 0)
        printer.setCollateCopies(settings.collate == 1);
    if (settings.resolution_dpi > 0)
        printer.setResolution(settings.resolution_dpi);
    if (!options.isEmpty())
        printer.printEngine()->setProperty(kCupsOptions, options);
}

} // namespace

bool CupsPrinting::print_pages(const PagePrintJob& job)
{
    if (job.pages.empty() || !is_valid_printer_name(job.printer))
        return false;
    ServerOfThisThread server(server_);
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(job.printer));
    if (info.isNull())
        return false;
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setDocName(QString::fromStdString(job.document));
    apply(job.settings, printer);

    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    bool whole = true;
    for (std::size_t i = 0; i < job.pages.size() && whole; ++i) {
        if (i > 0 && !printer.newPage()) {
            whole = false;
            break;
        }
        // The image fills the printable area; its proportions are not kept.
        const QRect area(QPoint(0, 0), printer.pageRect(QPrinter::DevicePixel).size().toSize());
        const QImage image(QString::fromStdString(job.pages[i]));
        if (!image.isNull())
            painter.drawImage(area, image);
    }
    if (!whole)
        printer.abort();
    return painter.end() && whole;
}
