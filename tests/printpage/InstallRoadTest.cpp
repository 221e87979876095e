// The install road through the real windows on a private cupsd: a click on a friend's printer row (which also
// shows the help the first time) starts DKprinter, the queue appears, "Duvrekprinter#1" comes back on the main program's
// pipe, the page reloads and shows the printer installed; uninstall removes the queue and the row is offered
// again. Needs root and the print service; skips with the reason otherwise. Beside it, what the main window
// forwards to the page and the footer.

#include "../mainwindow/MainWindowFixture.h"
#include "dkprinter/VirtualPrinterCupsd.h"

#include "Printing.h"
#include "mainwindow/BottomBar.h"
#include "mainwindow/MainMiddle.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "core/network/ManageNetObj.h"
#include "printing/pages/C_MyPrinterBox.h"
#include "printing/pages/C_Print_row_A.h"
#include "qt/DK_Stting.h"
#include "toolkit/My_button.h"

#include <QPushButton>
#include <QTest>

#include <cstdlib>

namespace {

// The daemon is a member, so it outlives TearDown and is still there while the window and program
// are taken down.
class InstallRoad : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        if (!vptest::VirtualPrinterCupsd::possible())
            GTEST_SKIP() << vptest::VirtualPrinterCupsd::why_not();
        std::string error;
        ASSERT_TRUE(cups.start(true, error)) << error;
        // The print service is set before build(), so the window is made with the private daemon
        // already in place.
        set_printing(std::make_shared<CupsPrinting>(cups.socket, 5000));
        // DKprinter, started by the page, finds this service and this window's pipe (its folder is ours alone).
        setenv("CUPS_SERVER", cups.socket.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home().toLocal8Bit().constData(), 1);
        build();
        // The targets are copied, one entry is replaced and the set is handed back, so the others
        // keep working as the program made them. The counter tells the test that the message
        // arrived.
        MainDispatcher::Targets targets = program->program_targets();
        targets.open_printers_folder = [this] { ++printers_pages; };
        program->set_dispatcher_targets(targets);

        net = window->get_manage_net_obj();
        // This is a copy: changes to it count only once set_my_user_info() hands it back.
        UserInformation_Model own = net->my_user_info_copy();
        own.set_account("me@x.cn");
        own.set_state(1);
        net->set_my_user_info(own);
        // The printer has a key and a shown text. The row's name is built from the shown text,
        // which is why the tests look for "Office 2" and not for the key.
        UserSharePrint office;
        office.set_owner_account("f@x.cn");
        office.set_owner_instance("@C++3381|F1");
        office.set_printer_name("HP_LaserJet_1020");
        office.set_announced_display_text("Office 2");
        // The list has its own lock and is replaced while holding it, since the page refreshes on
        // a thread.
        net->lock_share_print_list();
        net->friend_print_list() = {office};
        net->unlock_share_print_list();
        net->get_setting()->set_printer_help_pending(true);

        page = window->getMainMiddle()->get_print_page();
        DK_PrintfFrom::Calls calls;
        calls.program_folder = QStringLiteral(VL_PROGRAM_DIR);
        page->set_calls(calls);
    }

    void TearDown() override
    {
        // The window goes first, then the program, and only then the print service they were built
        // with.
        window.reset();
        program.reset();
        set_printing(nullptr);
        // The environment belongs to the whole process, so later tests would otherwise inherit the
        // path of a socket that is gone.
        unsetenv("CUPS_SERVER");
        unsetenv("XDG_RUNTIME_DIR");
        MainWindowTest::TearDown();
    }

    // Null when no row has the name, which the waits below rely on. Look a row up again after a
    // rebuild instead of keeping the pointer.
    C_Print_row_A* friend_row(const QString& name)
    {
        for (C_Print_row_A* row : page->friend_box()->rows())
            if (row->display_name() == name)
                return row;
        return nullptr;
    }

    // Asks the daemon through a separate connection object, so the answer does not depend on what
    // the page shows. It is empty when no queue has the description.
    std::string queue_described(const std::string& description)
    {
        return CupsPrinting(cups.socket, 5000).find_by_description(description);
    }

    vptest::VirtualPrinterCupsd cups;
    ManageNetObj* net = nullptr;
    DK_PrintfFrom* page = nullptr;
    int printers_pages = 0;
};

} // namespace

TEST_F(InstallRoad, AFriendsPrinterIsInstalledThroughDKprinterAndUninstalledAgain)
{
    // The count is taken before the refresh starts, so even a very quick rebuild is noticed.
    int shown = page->rebuilds();
    page->start_refresh_thread();
    ASSERT_TRUE(wait_until([&] { return page->rebuilds() > shown; }));
    C_Print_row_A* offered = friend_row(QStringLiteral("Varbolinte#f@x.cn#Office 2"));
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->row_state(), 1);

    // The first click explains the virtual printer and installs it.
    shown = page->rebuilds();
    QTest::mouseClick(offered->first_button(), Qt::LeftButton);
    // isHidden() tells whether the overlay itself was hidden, and unlike isVisible() does not
    // depend on its parents being shown.
    EXPECT_FALSE(page->help_overlay()->isHidden());

    // The long limit leaves time for a real process to start and create a queue; on failure the
    // daemon's log is printed.
    ASSERT_TRUE(wait_until([&] { return printers_pages == 1; }, std::chrono::seconds(90)))
        << "no Duvrekprinter#1 on the pipe\n" << cups.log();
    const std::string queue = queue_described("VLDuvrek#f@x.cn#Office 2");
    EXPECT_FALSE(queue.empty());
    // A rebuild alone could come too early, so the wait also asks for the row under its installed
    // name in state 2. The row is fetched anew on each check.
    ASSERT_TRUE(wait_until([&] {
        C_Print_row_A* row = friend_row(QStringLiteral("VLDuvrek#f@x.cn#Office 2"));
        return page->rebuilds() > shown && row != nullptr && row->row_state() == 2;
    }));
    EXPECT_EQ(friend_row(QStringLiteral("Varbolinte#f@x.cn#Office 2")), nullptr) << "listed once";
    // The note must name the real queue, so the expected text uses the name the daemon gave and
    // not a fixed one.
    EXPECT_TRUE(page->note()->text().contains(QString::fromStdString("lp -d " + queue))) << page->note()->text().toStdString();

    QTest::mouseClick(friend_row(QStringLiteral("VLDuvrek#f@x.cn#Office 2"))->second_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] {
        C_Print_row_A* row = friend_row(QStringLiteral("Varbolinte#f@x.cn#Office 2"));
        return row != nullptr && row->row_state() == 1;
    }));
    EXPECT_TRUE(queue_described("VLDuvrek#f@x.cn#Office 2").empty());
    // Still one: uninstalling did not open the printers folder a second time.
    EXPECT_EQ(printers_pages, 1);
}

namespace {

using MainWindowForPrinters = MainWindowTest;

} // namespace

// Needs no daemon, as a recording implementation with one printer stands in. Of the three codes
// sent, only 20 may rebuild the page.
TEST_F(MainWindowForPrinters, TheGroupPrinterAnswerReloadsThePageAndTheFooterShowsTheNoticeCount)
{
    set_printing(std::make_shared<RecordingPrinting>(std::vector<PrinterEntry>{{"Lab", "Canon LBP", "", 1}}));
    build();
    DK_PrintfFrom* page = window->getMainMiddle()->get_print_page();
    const int before = page->rebuilds();
    window->slot_ui_need_refresh_from_data_driver(20);
    EXPECT_TRUE(wait_until([&] { return page->rebuilds() == before + 1; }));
    EXPECT_EQ(page->my_box()->rows().size(), 1);
    window->slot_ui_need_refresh_from_data_driver(10);
    window->slot_ui_need_refresh_from_data_driver(30);
    // Runs whatever codes 10 and 30 may have queued, so that an unwanted rebuild would show in the
    // count below.
    QCoreApplication::processEvents();
    EXPECT_EQ(page->rebuilds(), before + 1);

    My_button* notice = window->get_bottom_bar()->notice_button();
    window->forward_to_bottom_bar(3);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->badge_count(), 3);
    // Zero hides the button altogether instead of showing a badge of 0.
    window->forward_to_bottom_bar(0);
    EXPECT_TRUE(notice->isHidden());
    window.reset();
    program.reset();
    set_printing(nullptr);
}
