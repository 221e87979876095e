// Pages printed through Qt's print support on a private cupsd of the test's own: a temporary configuration
// folder, a local socket, a queue whose device is the test's backend, which keeps each document it gets with
// its copies and options. Needs root and cupsd; without them the recording implementation serves the other
// printing tests and these skip.
#include "Printing.h"

#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

const char* const kCupsd = "/usr/sbin/cupsd";
const char* const kPdfDriver = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";

bool exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PrivateCups : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !exists(kCupsd) || !exists(kPdfDriver))
            GTEST_SKIP() << "no private cupsd here (needs root, " << kCupsd << " and " << kPdfDriver
                         << "); the print road is tested against the recording implementation";
        char pattern[] = "/tmp/vl_printcups.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* sub : {"/state", "/cache", "/spool", "/tmp", "/log", "/ppd", "/out", "/bin", "/bin/backend"})
            ::mkdir((root + sub).c_str(), 0755);
        // The service's programs, with the test's backend beside the system's.
        for (const char* sub : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
            ::symlink(("/usr/lib/cups/" + std::string(sub)).c_str(), (root + "/bin/" + sub).c_str());
        const std::string backend = root + "/bin/backend/vltest";
        std::ofstream(backend) << "#!/bin/sh\n"
                                  "[ $# -eq 0 ] && { echo 'direct vltest \"Unknown\" \"Test backend\"'; exit 0; }\n"
                                  "out=" << root << "/out/job$1\n"
                                  "printf '%s\\n%s\\n' \"$4\" \"$5\" > \"$out.args\"\n"
                                  "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.doc\"; else cat > \"$out.doc\"; fi\n"
                                  "mv \"$out.args\" \"$out.done\"\n";
        ::chmod(backend.c_str(), 0700);
        socket = root + "/cups.sock";
        std::ofstream(root + "/cupsd.conf") << "Listen " << socket << "\nLogLevel warn\nDefaultAuthType None\n"
                                            << "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n"
                                               "</Policy>\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n";
        std::ofstream(root + "/cups-files.conf")
            << "ServerRoot " << root << "\nStateDir " << root << "/state\nCacheDir " << root
            << "/cache\nRequestRoot " << root << "/spool\nTempDir " << root << "/tmp\nErrorLog " << root
            << "/log/error_log\nAccessLog " << root << "/log/access_log\nPageLog " << root
            << "/log/page_log\nServerBin " << root << "/bin\nDataDir /usr/share/cups\n";
        const std::string conf = root + "/cupsd.conf";
        const std::string files = root + "/cups-files.conf";
        char* argv[] = {const_cast<char*>(kCupsd), const_cast<char*>("-f"), const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()), const_cast<char*>("-s"),
                        const_cast<char*>(files.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&daemon, kCupsd, nullptr, nullptr, argv, environ), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!exists(socket) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(exists(socket)) << read_all(root + "/log/error_log");
        admin("-p Office -v vltest:/office -m raw -E");
        admin("-p Laser -v vltest:/laser -P " + std::string(kPdfDriver) + " -E");
    }
    void TearDown() override
    {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            int status = 0;
            ::waitpid(daemon, &status, 0);
        }
        if (!root.empty())
            run("rm -rf " + root);
    }

    void admin(const std::string& arguments) { run("lpadmin -h " + socket + " " + arguments); }

    // The first document the backend kept: its copies and options, and the document.
    bool wait_for_document(std::string& args, std::string& document)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string found = run("ls " + root + "/out/ | grep '\\.done$' | head -1");
            if (!found.empty()) {
                const std::string base = root + "/out/" + found.substr(0, found.size() - 6);
                args = read_all(base + ".done");
                document = base + ".doc";
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string root;
    std::string socket;
    pid_t daemon = 0;
};

} // namespace

TEST_F(PrivateCups, QueuesAreListedWithTheirPrinterModels)
{
    CupsPrinting cups(socket, 5000);
    const std::vector<PrinterEntry> entries = cups.list_printer_entries();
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
    job.settings.paper_width_mm = 210;
    job.settings.paper_height_mm = 297;
    job.settings.duplex = PageSettings::Duplex::long_edge;
    CupsPrinting cups(socket, 5000);
    ASSERT_TRUE(cups.print_pages(job));

    std::string args;
    std::string document;
    ASSERT_TRUE(wait_for_document(args, document)) << read_all(root + "/log/error_log");
    // The raw queue hands the document on as Qt made it; the copies are the device's to make.
    const QString info = QString::fromStdString(run("pdfinfo " + document));
    const QRegularExpressionMatch pages_found = QRegularExpression("Pages:\\s+(\\d+)").match(info);
    ASSERT_TRUE(pages_found.hasMatch()) << info.toStdString();
    EXPECT_EQ(pages_found.captured(1).toInt(), 3) << info.toStdString();
    EXPECT_EQ(args.substr(0, args.find('\n')), "2") << args;
    const QRegularExpressionMatch size =
        QRegularExpression("Page size:\\s+([0-9.]+) x ([0-9.]+) pts").match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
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
    CupsPrinting cups(socket, 5000);
    ASSERT_TRUE(cups.print_pages(job));
    std::string args;
    std::string document;
    ASSERT_TRUE(wait_for_document(args, document)) << read_all(root + "/log/error_log");
    EXPECT_NE(args.find("sides=two-sided-long-edge"), std::string::npos) << args;
    EXPECT_NE(args.find("print-color-mode=monochrome"), std::string::npos) << args;
}

TEST_F(PrivateCups, UnknownQueueIsRefused)
{
    PagePrintJob job;
    job.printer = "Nobody";
    job.pages = {"/nonexistent/1.bmp"};
    CupsPrinting cups(socket, 5000);
    EXPECT_FALSE(cups.print_pages(job));
}
