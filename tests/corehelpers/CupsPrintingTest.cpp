// The printing interface against the real print service: a private cupsd of the test's own (a temporary
// configuration folder, a local socket, stopped by its process id). Needs root and cupsd; skips otherwise.
#include "Printing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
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

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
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

class CupsPrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !exists(kCupsd))
            GTEST_SKIP() << "a private cupsd needs root and " << kCupsd;
        char pattern[] = "/tmp/vl_cupsd.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* sub : {"/state", "/cache", "/spool", "/tmp", "/log", "/ppd"})
            ::mkdir((root + sub).c_str(), 0755);
        socket = root + "/cups.sock";
        std::ofstream(root + "/cupsd.conf") << "Listen " << socket << "\nLogLevel warn\nDefaultAuthType None\n"
                                            << "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n"
                                               "</Policy>\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n";
        std::ofstream(root + "/cups-files.conf")
            << "ServerRoot " << root << "\nStateDir " << root << "/state\nCacheDir " << root
            << "/cache\nRequestRoot " << root << "/spool\nTempDir " << root << "/tmp\nErrorLog " << root
            << "/log/error_log\nAccessLog " << root << "/log/access_log\nPageLog " << root
            << "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nFileDevice Yes\n";
        const std::string conf = root + "/cupsd.conf";
        const std::string files = root + "/cups-files.conf";
        char* argv[] = {const_cast<char*>(kCupsd), const_cast<char*>("-f"), const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()), const_cast<char*>("-s"),
                        const_cast<char*>(files.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&daemon, kCupsd, nullptr, nullptr, argv, environ), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!exists(socket) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(exists(socket)) << run("cat " + root + "/log/error_log");
        admin("-p Office -v file:///dev/null -E");
        if (exists(kPdfDriver))
            admin("-p Pdf -v file:///dev/null -P " + std::string(kPdfDriver) + " -D 说明 -L Room1 -E");
        else
            admin("-p Pdf -v file:///dev/null -D 说明 -L Room1 -E");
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
    std::string lpstat(const std::string& arguments) { return run("lpstat -h " + socket + " " + arguments); }

    std::string root;
    std::string socket;
    pid_t daemon = 0;
};

} // namespace

TEST_F(CupsPrinter, RenameChangesTheDescriptionOnlyAndKeepsTheQueue)
{
    CupsPrinting cups(socket, 5000);
    const std::string driver_before = run("cat " + root + "/ppd/Pdf.ppd");

    ASSERT_TRUE(cups.set_description("Pdf", "新打印机 2"));
    EXPECT_EQ(sorted(cups.list_printers()), (std::vector<std::string>{"Office", "Pdf"}));
    EXPECT_EQ(cups.find_by_description("新打印机 2"), "Pdf");
    EXPECT_EQ(cups.find_by_shown_name("新打印机 2"), "Pdf");
    EXPECT_EQ(cups.find_by_shown_name("Office"), "Office");
    const std::string described = lpstat("-l -p Pdf");
    EXPECT_NE(described.find("新打印机 2"), std::string::npos) << described;
    EXPECT_NE(described.find("Room1"), std::string::npos) << described;
    const std::string accepting = lpstat("-a");
    EXPECT_NE(accepting.find("Pdf accepting"), std::string::npos) << accepting;
    EXPECT_TRUE(run("cat " + root + "/ppd/Pdf.ppd") == driver_before);
}

TEST_F(CupsPrinter, RefusedRenamesAndDeletesChangeNothing)
{
    CupsPrinting cups(socket, 5000);
    EXPECT_FALSE(cups.set_description("Nobody", "Other"));
    EXPECT_FALSE(cups.set_description("bad name", "Other"));
    EXPECT_FALSE(cups.delete_printer("Nobody"));
    EXPECT_EQ(sorted(cups.list_printers()), (std::vector<std::string>{"Office", "Pdf"}));

    EXPECT_TRUE(cups.delete_printer("Office"));
    EXPECT_EQ(cups.list_printers(), std::vector<std::string>{"Pdf"});
}

TEST(CupsPrinterAbsent, NoServiceGivesNothingAndFalse)
{
    CupsPrinting cups("/tmp/vl_no_such_cups.sock", 2000);
    EXPECT_TRUE(cups.list_printers().empty());
    EXPECT_FALSE(cups.delete_printer("Office"));
    EXPECT_FALSE(cups.set_description("Office", "Other"));
}
