// The file page with a few shares, for a person to look at under scripts/screenshot:
//   browser_gallery home     the home level: the share root with its count, the desktop and the disks
//   browser_gallery disk     the first disk opened by a double click, in table mode
//   browser_gallery narrow   a deep folder in a narrow page: the path bar hides its first segments
//   browser_gallery badge    a folder whose shared sub-folder carries the badge, its row selected
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/LocalFilePage.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

namespace {

ShareFile own_share(const QString& path)
{
    DK_Files file;
    file.set_name(to_gbk(QDir(path).dirName()));
    file.set_path(to_gbk(path));
    file.set_type_text(to_gbk(QStringLiteral("文件夹")));
    file.set_kind(3);
    ShareFile share;
    share.set_owner_email("me@example.com");
    share.set_file(file);
    return share;
}

C_Table_Row* row_for(lbrowse* browser, const QString& path)
{
    for (C_Table_Row* row : browser->get_detail_table()->rows())
        if (from_gbk(row->file().get_path()) == path)
            return row;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir temp;
    const QString root = temp.path();
    qputenv("HOME", (root + "/home").toUtf8());
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("home");
    const QString place = root + QStringLiteral("/资料");
    for (const QString& folder : {root + "/home/Desktop", place + "/照片", place + "/音乐", place + "/文档",
                                  place + "/一/二/三/四/五"})
        QDir().mkpath(folder);
    for (const char* name : {"报告.txt", "清单.csv", "readme"}) {
        QFile file(place + "/" + QString::fromUtf8(name));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(3000, 'x'));
    }

    ManageNetObj net;
    net.my_user_info().set_account("me@example.com");
    net.my_user_info().set_state(1);
    net.share_file_list().push_back(own_share(place + "/照片"));
    net.share_file_list().push_back(own_share(place + "/文档"));
    net.share_file_list().push_back(own_share(root + "/home/Desktop"));

    LocalFilePage page(nullptr, nullptr, &net);
    page.setWindowTitle(QStringLiteral("Varbolinte - ") + mode);
    page.resize(mode == "narrow" ? 420 : 860, 520);
    page.show();
    lbrowse* browser = page.get_lbrowse();
    QTimer::singleShot(100, [&] {
        if (mode == "disk") {
            browser->setTabel();
            for (C_Table_Row* row : browser->get_detail_table()->rows()) {
                if (row->file().get_kind() == 3) {
                    browser->slot_table_doubleclick(row);
                    break;
                }
            }
        } else if (mode == "narrow") {
            browser->go_to_path(to_gbk(place + "/一/二/三/四"));
        } else if (mode == "badge") {
            browser->go_to_path(to_gbk(place));
            browser->setTabel();
            QObject::connect(browser, &lbrowse::listing_shown, browser, [&] {
                // A click as the mouse makes it: the row opens its share buttons.
                if (C_Table_Row* row = row_for(browser, place + "/照片")) {
                    const QPointF at(20, 10);
                    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton,
                                        Qt::NoModifier);
                    QApplication::sendEvent(row, &press);
                    QApplication::sendEvent(row, &release);
                }
            });
        }
    });
    return app.exec();
}
