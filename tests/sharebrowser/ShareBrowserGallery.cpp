// The friend's share browser against an in-memory partner, for a person to look at under scripts/screenshot:
//   sharebrowser_gallery shares     the partner's share list: one share with all rights, one browse only
//   sharebrowser_gallery readonly   inside the browse-only share: every row badged, no upload buttons
//   sharebrowser_gallery writable   inside the all-rights share, a row opened by a click
#include "FakePeer.h"

#include "qt/GbkCodec.h"
#include "sharing/browser/ShareFilebrowse.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

namespace {

std::string gbk(const char* utf8) { return to_gbk(QString::fromUtf8(utf8)); }

std::vector<std::string> answer(const std::string& text)
{
    const ParsedRequest r = parse_request(text, 2);
    const std::string folder = gbk("文件夹");
    std::vector<DK_Files> entries;
    if (r.command == 1) {
        entries = {make_entry(gbk("项目资料"), "/srv/" + gbk("项目资料"), folder, 1), make_entry(gbk("照片"), "/srv/" + gbk("照片"), folder, 2)};
        std::vector<std::string> blocks{head_block(2)};
        for (const DK_Files& e : entries)
            blocks.push_back(entry_block(e));
        return blocks;
    }
    entries = {make_entry(gbk("二〇二六"), r.texts[0] + "/2026", folder, 0),
               make_entry("plan.txt", r.texts[0] + "/plan.txt", "TXT", 0),
               make_entry("photo.jpg", r.texts[0] + "/photo.jpg", "JPG", 0),
               make_entry("report.pdf", r.texts[0] + "/report.pdf", "PDF", 0)};
    std::vector<std::string> blocks{folder_head_block(4, true)};
    for (const DK_Files& e : entries)
        blocks.push_back(entry_block(e));
    return blocks;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString view = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shares");
    static FakePeer peer;
    peer.script = answer;
    static VL_Warehouse_Model pool(peer.calls());
    auto* browser = new ShareFilebrowse(nullptr, pool);
    browser->set_friend("127.0.0.2", "@C++3381|GALLERY");
    browser->resize(520, 360);
    browser->setWindowTitle(QStringLiteral("共享目录"));
    browser->show();
    int step = 0;
    // The path is announced before the rows are filled: look at them once the fill is done.
    QObject::connect(browser, &ShareFilebrowse::signal_changepath, browser, [&](const QString&) {
        QTimer::singleShot(0, browser, [&] {
            ++step;
            if (step == 1 && view != QLatin1String("shares")) {
                const char* name = view == QLatin1String("readonly") ? "照片" : "项目资料";
                for (C_Table_Row* row : browser->table_widget()->rows())
                    if (row->file().get_name() == gbk(name)) {
                        browser->slot_table_doubleclick(row);
                        return;
                    }
            }
            if (step == 2 && view == QLatin1String("writable") && browser->table_widget()->rows().size() > 1)
            {
                C_Table_Row* row = browser->table_widget()->rows()[1];
                const QPoint at(20, 10);
                QMouseEvent press(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                                  Qt::NoModifier);
                QMouseEvent release(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), Qt::LeftButton,
                                    Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(row, &press);
                QApplication::sendEvent(row, &release);
            }
        });
    });
    browser->home();
    return app.exec();
}
