// Shows the transfer records page and the floating transfer window with sample transfers and saves a picture
// of each into the folder given as the first argument.

#include "../transferpages/Records.h"
#include "common/SettingsFixture.h"
#include "messaging/transfer_tip/DK_Mytip.h"
#include "core/network/ManageNetObj.h"
#include "sharing/transfers/DK_FTPList.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTable.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

// Builds six sample transfer records, hands them to a records page and a floating window, and
// saves four pictures with QWidget's grab. Records a to f go into the net object's list, which the
// page reads; the floating window is passed c, d and e directly. A temporary folder stands in as
// the data folder while main runs, so the list has to be filled and the folder set before the
// widgets are made.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    QTemporaryDir home;
    // The slash matters because file names are appended straight to data_folder, with no separator
    // added.
    data_folder = home.path() + "/";
    ManageNetObj net{ManageNetObj::Services{}};
    std::list<TransferRecord> list;
    TransferRecord a = make_record("a", 2, 200, 1, to_gbk(QStringLiteral("/home/me/下载/")), to_gbk(QStringLiteral("/share/项目计划.docx")));
    // This is 3145733 bytes, five more than exactly 3 MiB, so the shown size has to be rounded.
    a.set_bytes_done(3 * 1048576 + 5);
    a.set_time_text("2026/12/12 10:20:30");
    list.push_back(a);
    TransferRecord b = make_record("b", 2, 1100, 0, to_gbk(QStringLiteral("/home/me/下载/")), to_gbk(QStringLiteral("/their/photo.jpg")));
    b.set_bytes_done(700 * 1024);
    b.set_time_text("2026/12/12 11:00:01");
    list.push_back(b);
    TransferRecord c = make_record("c", 0, 200, 0, to_gbk(QStringLiteral("/home/me/下载/")), to_gbk(QStringLiteral("/share/video.mp4")));
    c.set_bytes_done(120LL * 1048576);
    c.set_percent(60);
    c.set_speed_text("1.50M/s");
    list.push_back(c);
    TransferRecord d = make_record("d", 1, 100, 0, to_gbk(QStringLiteral("/home/me/report.pdf")), to_gbk(QStringLiteral("/their/")));
    d.set_bytes_done(5000);
    d.set_percent(12);
    d.set_speed_text(to_gbk(QStringLiteral("传输中断")));
    list.push_back(d);
    TransferRecord e = make_record("e", 0, 100, 0, to_gbk(QStringLiteral("/home/me/slides.pptx")), to_gbk(QStringLiteral("/their/")));
    e.set_percent(33);
    e.set_speed_text("300K/s");
    list.push_back(e);
    // A transfer the other side refused, with its long reason.
    TransferRecord f = make_record("f", 1, 200, 0, to_gbk(QStringLiteral("/home/me/下载/")), to_gbk(QStringLiteral("/share/年度总结.docx")));
    f.mark_ended(to_gbk(QStringLiteral("对方拒绝了这次传输：该共享已被撤回，或您已不在允许访问的好友之列")));
    list.push_back(f);
    net.transfer_list() = list;

    DK_FTPList::Hooks hooks;
    hooks.start_rerun = [] {};
    DK_FTPList page(&net, hooks, nullptr);
    page.resize(900, 420);
    page.mRefresh();
    page.show();
    // Row 0 is clicked on page 0 only, so that picture shows a chosen row and
    // transfer_records_2.png is taken without a click on its own page.
    for (int p : {0, 2}) {
        page.slot_selectpage(p);
        if (p == 0)
            page.table(0)->slot_clickIDrow(0);
        // Pending layout and paint events have to run before grab, or the picture could show the
        // page before the change.
        app.processEvents();
        page.grab().save(out + QString("/transfer_records_%1.png").arg(p));
    }

    DK_Mytip::Hooks tip_hooks;
    tip_hooks.signed_in = [] { return true; };
    DK_Mytip tip(&net, tip_hooks);
    std::list<TransferRecord> running{c, d, e};
    tip.refresh_rows(running);
    tip.slot_singleClick();
    tip.show();
    app.processEvents();
    tip.grab().save(out + "/floating_window_full.png");
    // The same slot was called before the full picture; this second call switches the window to
    // its small form.
    tip.slot_singleClick();
    app.processEvents();
    tip.grab().save(out + "/floating_window_small.png");
    data_folder.clear();
    return 0;
}
