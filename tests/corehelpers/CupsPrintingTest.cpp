// The printing interface against the real print service: a private cupsd of the test's own (a temporary
// configuration folder, a local socket, stopped by its process id). Needs root and cupsd; skips otherwise.
#include "Printing.h"
#include "../support/PrivateCupsd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using cupstest::exists;
using cupstest::kCupsd;
using cupstest::kPdfDriver;
using cupstest::run;

// Lists of queues are compared through this, so a test does not hang on the order in which the
// service reports them.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The open service with two queues on /dev/null: Office raw, Pdf with the generic PDF driver where there is one.
class CupsPrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT here returns from SetUp at once, and googletest then leaves
        // the test body out, so no body runs without its service.
        if (::geteuid() != 0 || !exists(kCupsd))
            GTEST_SKIP() << "a private cupsd needs root and " << kCupsd;
        ASSERT_TRUE(service.make_folder("vl_cupsd"));
        std::string error;
        // FileDevice Yes makes cupsd take file: device addresses, which it refuses by default;
        // without it the two queues below could not be made.
        ASSERT_TRUE(service.launch(cupstest::kOpenService, "FileDevice Yes\n", error)) << error;
        root = service.root;
        socket = service.socket;
        service.admin("-p Office -v file:///dev/null -E");
        if (exists(kPdfDriver))
            service.admin("-p Pdf -v file:///dev/null -P " + std::string(kPdfDriver) + " -D 说明 -L Room1 -E");
        else
            service.admin("-p Pdf -v file:///dev/null -D 说明 -L Room1 -E");
    }

    std::string lpstat(const std::string& arguments) { return run("lpstat -h " + socket + " " + arguments); }

    cupstest::PrivateCupsd service;
    std::string root;
    std::string socket;
};

} // namespace

TEST_F(CupsPrinter, RenameChangesTheDescriptionOnlyAndKeepsTheQueue)
{
    CupsPrinting cups(socket, 5000);
    // Read before the rename and compared at the end: a rename that set the queue up afresh could
    // swap its driver file.
    const std::string driver_before = run("cat " + root + "/ppd/Pdf.ppd");

    ASSERT_TRUE(cups.set_description("Pdf", "新打印机 2"));
    EXPECT_EQ(sorted(cups.list_printers()), (std::vector<std::string>{"Office", "Pdf"}));
    EXPECT_EQ(cups.find_by_description("新打印机 2"), "Pdf");
    EXPECT_EQ(cups.find_by_shown_name("新打印机 2"), "Pdf");
    // Office was made without a description, so it is found by its queue name.
    EXPECT_EQ(cups.find_by_shown_name("Office"), "Office");
    const std::string described = lpstat("-l -p Pdf");
    EXPECT_NE(described.find("新打印机 2"), std::string::npos) << described;
    // The location and the accepting state were set along with the old description and must
    // outlive its change.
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

    // The service still obeys after the refusals, and a good delete takes the named queue and
    // leaves the other.
    EXPECT_TRUE(cups.delete_printer("Office"));
    EXPECT_EQ(cups.list_printers(), std::vector<std::string>{"Pdf"});
}

TEST(CupsPrinterAbsent, NoServiceGivesNothingAndFalse)
{
    // Nothing is expected to listen on this path; the failed connection must come back as an empty
    // list or false.
    CupsPrinting cups("/tmp/vl_no_such_cups.sock", 2000);
    EXPECT_TRUE(cups.list_printers().empty());
    EXPECT_FALSE(cups.delete_printer("Office"));
    EXPECT_FALSE(cups.set_description("Office", "Other"));
}
