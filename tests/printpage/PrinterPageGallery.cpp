// The printer page with all three boxes, for a person to look at: writes <folder>/printer_page.png (and one
// with the help overlay) from a recording print service, friends' announcements and one group's printers.

#include "Printing.h"
#include "core/Prompts.h"
#include "peer/ManageNetObj.h"
#include "printing/GroupDataDriver.h"
#include "printing/GroupPrinterDataDriver.h"
#include "printing/pages/DK_PrintfFrom.h"
#include "qt/GbkCodec.h"
#include "../support/RecordingShell.h"
#include "../support/WaitUntil.h"

#include <QApplication>
#include <QDir>

// Fills the sources the page reads (print service, share lists, group caches), then builds the
// page, runs one load and saves what it shows. The page appears only after the data is in place,
// and the program waits for the rebuild counter to move before taking a picture. It returns 1 if
// no load is shown in time. The group drivers are process-wide instances, so they are emptied
// before the program leaves.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/shots49");
    QDir().mkpath(folder);
    // Bob's and Carol's queues carry owner and printer key in the second field; a % after the
    // account marks a group's printer.
    set_printing(std::make_shared<RecordingPrinting>(std::vector<PrinterEntry>{
        {"HP_LaserJet", "HP LaserJet 1020", "办公室打印机", 1},
        {"Canon", "Canon iR-ADV C5535", "二楼彩色复印机", 2},
        {"VL_f", "VLprinter#bob@example.com#Epson_L4160", "VLDuvrek#bob@example.com#Epson L4160", 2},
        {"VL_g", "VLprinter#carol@example.com%#Brother_HL", "VLDuvrek#carol@example.com%#设计部激光", 1}}));
    // Answers each prompt with yes, so the run needs nobody at the screen.
    set_prompt_responder([](const Prompt&) { return true; });

    ManageNetObj::Services services;
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    ManageNetObj net(services);
    RecordingShell shell(&net);
    UserInformation_Model own = net.my_user_info_copy();
    own.set_account("alice@example.com");
    own.set_instance_id("@C++3381|ALICEKEY1X");
    own.set_state(1);
    net.set_my_user_info(own);
    SharePrint office;
    office.set_owner_account("alice@example.com");
    // The key is the queue's model with underscores for spaces: "HP LaserJet 1020" gives
    // HP_LaserJet_1020.
    office.set_printer_name("HP_LaserJet_1020");
    office.set_remark(to_gbk(QStringLiteral("前台旁边")));
    UserSharePrint epson;
    epson.set_owner_account("bob@example.com");
    epson.set_printer_name("Epson_L4160");
    epson.set_announced_display_text("Epson L4160");
    UserSharePrint lab;
    lab.set_owner_account("dave@example.com");
    lab.set_printer_name("Lab_Jet");
    lab.set_announced_display_text(to_gbk(QStringLiteral("实验室喷墨")));
    net.lock_share_print_list();
    net.share_print_list() = {office};
    // The Epson matches Bob's queue above and counts as installed; Dave's Lab_Jet has no queue.
    net.friend_print_list() = {epson, lab};
    net.unlock_share_print_list();

    GroupRecord studio;
    studio.set_gid(5);
    studio.set_name("Studio");
    UserInformation_Model carol;
    carol.set_account("carol@example.com");
    carol.set_web_uid("1003");
    carol.set_instance_id("@C++3381|CAROLKEY1X");
    studio.set_members({carol});
    GroupDataDriver::instance()->set_network_manager(&net);
    GroupPrinterDataDriver::instance()->set_network_manager(&net);
    GroupDataDriver::instance()->replace_groups({studio});
    // All three records belong to Carol: puid 1003 is her web uid, and CAROLKEY1 is her instance
    // id without its prefix and last letter.
    auto printer = [](const std::string& code, const QString& name, int auth, int auth_type) {
        GroupPrinterRecord record;
        record.set_gid(5);
        record.set_puid("1003");
        record.set_code(code);
        record.set_name(to_gbk(name));
        record.set_mid("CAROLKEY1");
        record.set_remark(to_gbk(QStringLiteral("三楼")));
        record.set_auth(auth);
        record.set_auth_type(auth_type);
        return record;
    };
    GroupPrinterDataDriver::instance()->replace_printers(
        {printer("Brother_HL", QStringLiteral("设计部激光"), 1, 1), printer("Plotter", QStringLiteral("绘图仪"), -1, 1),
         printer("Zebra", QStringLiteral("标签机"), 0, 1)});

    DK_PrintfFrom page(nullptr);
    page.resize(850, 640);
    page.show();
    // Read before the load starts, so that even a quick rebuild is noticed.
    const int before = page.rebuilds();
    page.start_refresh_thread();
    if (!wait_until([&] { return page.rebuilds() > before; }))
        return 1;
    // Lets pending layout and paint events run before the page is grabbed.
    QCoreApplication::processEvents();
    page.grab().save(folder + QStringLiteral("/printer_page.png"));
    page.slot_showhelppage();
    QCoreApplication::processEvents();
    page.grab().save(folder + QStringLiteral("/printer_page_help.png"));
    GroupPrinterDataDriver::instance()->clear();
    GroupDataDriver::instance()->clear();
    return 0;
}
