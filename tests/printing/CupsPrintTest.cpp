// Pages printed through Qt's print support on a private cupsd of the test's own: a temporary configuration
// folder, a local socket, a queue whose device is the test's backend, which keeps each document it gets with
// its copies and options. Needs root and cupsd; without them the recording implementation serves the other
// printing tests and these skip.
#include "Printing.h"
#include "../support/PrivateCupsd.h"

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using cupstest::read_all;
using cupstest::run;

namespace {

// GoogleTest builds a new fixture object for each test, so every test here works with a
// PrivateCupsd object of its own and no queue or document is left over from the one before.
class PrivateCups : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised inside SetUp also keeps the test body from running, so the bodies can take
        // a started server for granted.
        if (!cupstest::PrivateCupsd::possible())
            GTEST_SKIP() << cupstest::PrivateCupsd::why_not();
        std::string error;
        // A fatal failure ends SetUp and the body is not run. The socket and the root are copied
        // after this line because they are wanted from a server that has started; until then both
        // strings are empty.
        ASSERT_TRUE(cups.start(error)) << error;
        socket = cups.socket;
        root = cups.root;
    }
    bool wait_for_document(std::string& args, std::string& document) { return cups.wait_for_document(args, document); }

    cupstest::PrivateCupsd cups;
    std::string socket;
    std::string root;
};

} // namespace

TEST_F(PrivateCups, QueuesAreListedWithTheirPrinterModels)
{
    CupsPrinting service(socket, 5000);
    const std::vector<PrinterEntry> entries = service.list_printer_entries();
    // The order of the list is not relied on: the count is fixed at two and the model is looked up
    // by queue name. Without a queue called Laser the model stays empty and the last check fails.
    ASSERT_EQ(entries.size(), 2u);
    std::string laser_model;
    for (const PrinterEntry& entry : entries) {
        if (entry.name == "Laser")
            laser_model = entry.make_and_model;
    }
    EXPECT_EQ(laser_model, "Generic PDF Printer");
}

TEST_F(PrivateCups, PagesReachTheQueueAsOneJobWithTheSettings)
{
    QTemporaryDir pages;
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        QImage image(60, 80, QImage::Format_RGB32);
        image.fill(i == 2 ? Qt::black : Qt::gray);
        const QString path = pages.path() + "/" + QString::number(i) + ".bmp";
        ASSERT_TRUE(image.save(path, "BMP"));
        files.push_back(path.toStdString());
    }
    PagePrintJob job;
    job.printer = "Office";
    job.document = "Varbolinte打印文档";
    job.pages = files;
    job.settings.copies = 2;
    job.settings.orientation = PageSettings::Orientation::landscape;
    // The paper is given upright, 210 by 297, and the turn to landscape comes from the orientation
    // alone.
    job.settings.paper_width_mm = 210;
    job.settings.paper_height_mm = 297;
    job.settings.duplex = PageSettings::Duplex::long_edge;
    CupsPrinting service(socket, 5000);
    ASSERT_TRUE(service.print_pages(job));

    std::string args;
    std::string document;
    ASSERT_TRUE(wait_for_document(args, document)) << read_all(root + "/log/error_log");
    // The raw queue hands the document on as Qt made it; the copies are the device's to make.
    const QString info = QString::fromStdString(run("pdfinfo " + document));
    const QRegularExpressionMatch pages_found = QRegularExpression("Pages:\\s+(\\d+)").match(info);
    ASSERT_TRUE(pages_found.hasMatch()) << info.toStdString();
    EXPECT_EQ(pages_found.captured(1).toInt(), 3) << info.toStdString();
    // The first line of args holds the copy count, so the text before the first newline must be
    // exactly 2, not merely contain it.
    EXPECT_EQ(args.substr(0, args.find('\n')), "2") << args;
    const QRegularExpressionMatch size =
        QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
    // Landscape can be written in two ways: a wide page of about 842 x 595 points with no
    // rotation, or an upright one of 595 x 842 with a rotation of 90 or 270. Exactly one may hold,
    // since a wide page that is also rotated would show upright.
    const bool rotated = QRegularExpression("Page rot:\\s+(90|270)").match(info).hasMatch();
    const bool wide = size.captured(1).toDouble() > size.captured(2).toDouble();
    EXPECT_TRUE(wide != rotated) << "landscape: " << info.toStdString();
    EXPECT_TRUE(info.contains("(A4)")) << info.toStdString();
    EXPECT_NE(args.find("media=A4"), std::string::npos) << args;
}

TEST_F(PrivateCups, DuplexReachesAQueueThatCanPrintBothSides)
{
    QTemporaryDir pages;
    QImage image(60, 80, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(pages.path() + "/1.bmp", "BMP"));
    PagePrintJob job;
    job.printer = "Laser";
    job.pages = {(pages.path() + "/1.bmp").toStdString()};
    job.settings.duplex = PageSettings::Duplex::long_edge;
    job.settings.colour = PageSettings::Colour::grayscale;
    CupsPrinting service(socket, 5000);
    ASSERT_TRUE(service.print_pages(job));
    std::string args;
    std::string document;
    ASSERT_TRUE(wait_for_document(args, document)) << read_all(root + "/log/error_log");
    // The settings arrive as option text: long_edge becomes sides=two-sided-long-edge and
    // grayscale becomes print-color-mode=monochrome.
    EXPECT_NE(args.find("sides=two-sided-long-edge"), std::string::npos) << args;
    EXPECT_NE(args.find("print-color-mode=monochrome"), std::string::npos) << args;
}

TEST_F(PrivateCups, UnknownQueueIsRefused)
{
    PagePrintJob job;
    job.printer = "Nobody";
    // Neither the queue nor the page file exists. The call has to come back with false, and no
    // document is awaited afterwards.
    job.pages = {"/nonexistent/1.bmp"};
    CupsPrinting service(socket, 5000);
    EXPECT_FALSE(service.print_pages(job));
}
