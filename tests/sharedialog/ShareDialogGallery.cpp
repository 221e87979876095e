// The share dialog as it opens from the file page's 共享, with three friends and one of them already moved
// into the all-rights box, for a person to look at: sharedialog_gallery [picture.png]
// With a file name the dialog is also written there once it is shown.
#include "contacts/DK_table_A.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/LocalFilePage.h"
#include "sharing/ShareDialog.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"

#include <QApplication>
#include "toolkit/MY_QListView.h"

#include <QDir>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir temp;
    const QString place = temp.path() + QStringLiteral("/资料");
    QDir().mkpath(place + QStringLiteral("/照片"));

    ManageNetObj net;
    net.my_user_info().set_account("me@example.com");
    net.my_user_info().set_state(1);
    const char* names[][2] = {{"li@example.com", "李明"}, {"wang@example.com", "王芳"}, {"zhao@example.com", "赵强"}};
    int state = 0;
    for (const auto& name : names) {
        UserInformation_Model user;
        user.set_account(name[0]);
        user.set_nickname(to_gbk(QString::fromUtf8(name[1])));
        user.set_state(state++ % 2);
        user.set_friend_kind(2);
        net.friend_list().push_back(user);
    }

    LocalFilePage page(nullptr, nullptr, &net);
    page.resize(860, 520);
    page.show();
    lbrowse* browser = page.get_lbrowse();
    browser->go_to_path(to_gbk(place));
    browser->setTabel();
    QObject::connect(browser, &lbrowse::listing_shown, browser, [&] {
        for (C_Table_Row* row : browser->get_detail_table()->rows())
            if (from_gbk(row->file().get_path()).endsWith(QStringLiteral("照片")))
                browser->get_detail_table()->slot_clickIDrow(row->id());
        browser->setshare();
        DK_ShareSelectFrom* dialog = browser->get_share_dialog();
        if (dialog == nullptr)
            return;
        DK_table_A* list = dialog->left_list()->lists().front();
        const QModelIndex first = list->model()->index(0, 0);
        list->view()->setCurrentIndex(first);
        emit list->view()->clicked(first);
        if (!out.isEmpty())
            QTimer::singleShot(500, dialog, [dialog, out] {
                dialog->grab().save(out);
                QApplication::quit();
            });
    });
    return app.exec();
}
