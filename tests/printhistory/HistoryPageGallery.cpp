// The print history page with a held job waiting, the user's own waiting job and finished jobs, and the
// sender's delivery details, drawn to PNG files for a person to look at (history_waiting.png,
// history_finished.png, history_deliver.png in the folder given, default "."). Run under a display to see the
// windows as the window manager places them; the records come from the web API test peer on loopback.

#include "../toolkit/MouseEvents.h"
#include "support/RecordingShell.h"

#include "WebPeer.h"
#include "core/network/ManageNetObj.h"
#include "core/records/UserInformation_Model.h"
#include "printing/PrintQueueDataDriver.h"
#include "printing/pages/PrintHistoryList.h"
#include "printing/pages/PrinterDeliverInfoFrom.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Table_Row.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>

#include <json/json.h>

namespace {

// The key AMYKEY01 also stands in the instance id that main gives the signed-in user; change both
// together, or the jobs no longer belong to this machine.
Json::Value job(const std::string& uuid, const std::string& name, const std::string& from, const std::string& to,
                int status, int pages, const std::string& path = {})
{
    Json::Value r(Json::objectValue);
    r["uuid"] = uuid;
    r["origin_email"] = from;
    r["accept_email"] = to;
    r["origin_uuid"] = from == "amy@example.com" ? "AMYKEY01" : "K-" + from;
    r["accept_uuid"] = to == "amy@example.com" ? "AMYKEY01" : "K-" + to;
    r["printer_name"] = "HP_LaserJet_1020";
    r["printer_uuid"] = "HP_LaserJet_1020";
    r["file_name"] = name;
    r["file_path"] = path;
    r["page_num"] = pages;
    r["print_time"] = "2026-12-13 09:20:15";
    r["create_at"] = "2026-12-13 09:20:15";
    r["status"] = status;
    r["status_time"] = "2026-12-13 09:41:02";
    r["file_client_path"] = "pages/" + name;
    return r;
}

void process()
{
    // Handling one event can post others, such as a layout followed by a repaint, so a few passes
    // are made before a picture is taken.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Ends with 0 when the pictures were saved, 1 when the web peer did not start and 2 when saving
// one of them failed.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    // Declared before the page, whose hook refers to it, so it is destroyed after the page and
    // takes the job folder with it.
    QTemporaryDir held;
    const QString folder = held.path() + "/20261213092015";
    QDir().mkpath(folder);

    testpeers::WebPeer web;
    std::string error;
    if (!web.start(&error))
        return 1;
    // Status 1 puts a job in the waiting table. This one was sent to amy and names a held folder,
    // while the next is her own job for carol and has none.
    web.state().add_spool(job("h1", "季度报告.docx", "bob@example.com", "amy@example.com", 1, 12,
                              folder.toStdString()));
    web.state().add_spool(job("m1", "会议纪要.pdf", "amy@example.com", "carol@example.com", 1, 2));
    web.state().add_spool(job("d1", "合同扫描件.pdf", "bob@example.com", "amy@example.com", 2, 5));
    web.state().add_spool(job("d2", "发票.xlsx", "carol@example.com", "amy@example.com", 3, 1));
    web.state().add_spool(job("d3", "照片打印.jpg", "amy@example.com", "bob@example.com", 5, 1));
    // Dave is not among the friends below, so this row shows how a job from an unknown sender
    // looks.
    web.state().add_spool(job("d4", "旧任务.txt", "dave@example.com", "amy@example.com", 7, 3));

    ManageNetObj::Services services;
    // No network interfaces and a sleep that returns at once keep the manager off the real network
    // and free of delays; web_base sends its web calls to the peer.
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    services.web_base = QString::fromStdString(web.base_url());
    ManageNetObj net(services);
    UserInformation_Model own;
    own.set_account("amy@example.com");
    own.set_instance_id("@C++3381|AMYKEY01Z");
    own.set_state(1);
    net.set_my_user_info(own);
    UserInformation_Model bob;
    bob.set_account("bob@example.com");
    bob.set_nickname(to_gbk(QStringLiteral("王小波")));
    bob.set_mobile("13800000000");
    bob.set_department(to_gbk(QStringLiteral("北京市海淀区中关村大街一号")));
    // Carol has a name but no department, so her job shows a sender without a delivery address.
    UserInformation_Model carol;
    carol.set_account("carol@example.com");
    carol.set_nickname(to_gbk(QStringLiteral("李卡萝")));
    net.friend_list() = {bob, carol};
    RecordingShell shell(&net);
    // The driver outlives main's locals and holds a plain pointer to net, so it is cleared again
    // before main returns.
    PrintQueueDataDriver::instance().set_network_manager(&net);

    PrintHistoryList::Hooks hooks;
    hooks.held_job_folder = [&held] { return held.path(); };
    hooks.print_held_job = [](const PrintQueueModel&) { return true; };
    PrintHistoryList page(hooks, nullptr);
    page.stop_timer();
    page.resize(850, 480);
    page.setWindowTitle(QStringLiteral("打印任务"));
    page.show();
    // The timer is stopped, so the records are read by hand; the tick then fills the tables from
    // them.
    PrintQueueDataDriver::instance().spool_select();
    page.tick();
    process();
    // The held job's row opened, as after a click.
    if (!page.table(0)->rows().isEmpty()) {
        // The user's own jobs are listed first, so the last row is the held job: m1 at 0, h1 at 1.
        C_Table_Row* row = page.table(0)->rows().back();
        send_press(row);
        send_release(row);
    }
    process();
    bool saved = page.grab().save(out + "/history_waiting.png");

    page.slot_selectpage(1);
    process();
    // The save stands left of && so that this picture is written even when an earlier one failed.
    saved = page.grab().save(out + "/history_finished.png") && saved;

    // Opens the details of the first finished job whose sender has an address. That is bob's d1,
    // since carol and dave have none.
    for (C_Table_Row* row : page.table(1)->rows()) {
        if (row->print_job().deliver_address.isEmpty())
            continue;
        row->slot_show_deliver_info();
        break;
    }
    process();
    const QList<PrinterDeliverInfoFrom*> dialogs = page.findChildren<PrinterDeliverInfoFrom*>();
    if (!dialogs.isEmpty())
        saved = dialogs.front()->grab().save(out + "/history_deliver.png") && saved;
    // The whole screen, when there is one: the dialog over the page as the window manager placed them.
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && QGuiApplication::primaryScreen() != nullptr) {
        // The window manager works in another process and needs time to place the dialog, hence 20
        // more rounds of 5 passes each.
        for (int i = 0; i < 20; ++i)
            process();
        QGuiApplication::primaryScreen()->grabWindow(0).save(out + "/history_screen.png");
    }
    PrintQueueDataDriver::instance().set_network_manager(nullptr);
    web.stop();
    return saved ? 0 : 2;
}
