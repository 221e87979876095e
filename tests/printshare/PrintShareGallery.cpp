// The printer sharing dialog (three friends, two groups, rights already given), the owner's verification setting
// and a member's answer dialog, for a person to look at: printshare_gallery [folder]
// With a folder, each dialog is written there as a picture once it is shown, then the program ends.

#include "printing/pages/DK_PrintfFrom.h"
#include "printing/pages/PrintHistoryList.h"
#include "sharing/transfers/DK_FTPList.h"
#include "storehouse/Auto_Backup_Page.h"
#include "peer/ManageNetObj.h"
#include "printing/GroupDataDriver.h"
#include "printing/GroupPrinterDataDriver.h"
#include "printing/pages/DK_PrintShareFrom.h"
#include "printing/pages/PrinterVerificationRequestFrom.h"
#include "printing/pages/PrinterVerificationSettingFrom.h"
#include "qt/GbkCodec.h"
#include "sharing/ShareDialog.h"
#include "contacts/DK_table_A.h"
#include "toolkit/MY_QListView.h"

#include <QApplication>
#include <QDebug>
#include <QPushButton>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>

namespace {

UserInformation_Model friend_record(const char* account, const char* nickname, int state)
{
    UserInformation_Model user;
    user.set_account(account);
    user.set_nickname(to_gbk(QString::fromUtf8(nickname)));
    user.set_state(state);
    user.set_instance_id(state != 0 ? std::string("@C++3381|") + account : std::string());
    return user;
}

} // namespace

// Everything the dialogs read is put into memory first, so the program needs neither a server nor
// a printer. Without a folder all three dialogs stay open together. With one, they are shown in
// turn by nested timers, each photographed before the next appears.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Command line arguments come in the local encoding, so a folder name with other than ASCII
    // letters is still found.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!out.isEmpty())
        QDir().mkpath(out);

    ManageNetObj::Services services;
    // No network interfaces and no real sleeping, so the manager neither depends on this machine's
    // network nor delays the pictures.
    services.interfaces = [] { return std::vector<NetworkInterfaceInfo>(); };
    services.sleep = [](int) {};
    ManageNetObj net(services);
    UserInformation_Model own = friend_record("me@example.com", "我", 1);
    // Replaces the instance id made from the account. The group member text and the group printer
    // below use the same key.
    own.set_instance_id("@C++3381|MEKEY001Z");
    own.set_web_uid("1001");
    net.set_my_user_info(own);
    net.friend_list() = {friend_record("li@example.com", "李明", 1), friend_record("wang@example.com", "王芳", 0),
                         friend_record("zhao@example.com", "赵强", 1)};
    SharePrint shared;
    shared.set_owner_account("me@example.com");
    shared.set_printer_name("HP_LaserJet_1020");
    // One right of each kind, so that neither box is empty in the picture.
    shared.permissions() = {FilePermission("li@example.com", 1), FilePermission("wang@example.com", 2)};
    net.share_print_list() = {shared};

    // Two groups of which the user is a manager; the first holds the printer.
    GroupDataDriver::Calls calls;
    // Fixed answers in place of the web API: groups 5 and 7, separated by #, with their fields
    // separated by commas.
    calls.user_groups = [](const std::string&) {
        return QStringLiteral("1#5,设计部,f,0,0,0,,,1#7,财务部,f,0,0,0,,,1#").toStdString();
    };
    calls.group_members = [](int) { return std::string("1#me@example.com,@C++3381|MEKEY001Z,Me,,,,127.0.0.1,,,1001#"); };
    calls.send = [](const std::string&, const std::string&, const std::string&) {};
    // The manager and the calls must be set before load_groups(), which gets its groups through
    // them.
    GroupDataDriver::instance()->set_network_manager(&net);
    GroupDataDriver::instance()->set_calls(calls);
    GroupDataDriver::instance()->load_groups();
    GroupPrinterDataDriver::instance()->set_network_manager(&net);
    GroupPrinterRecord held;
    // Group 5 holds the printer with type 2, the queue. The user id is the one given to the own
    // record above, and the code is the name of the shared printer, so the dialog can match them.
    held.set_gid(5);
    held.set_puid("1001");
    held.set_code("HP_LaserJet_1020");
    held.set_name("HP_LaserJet_1020");
    held.set_mid("MEKEY001");
    held.set_type(2);
    GroupPrinterDataDriver::instance()->replace_printers({held});

    QWidget main_window;
    main_window.resize(900, 640);
    main_window.setWindowTitle(QStringLiteral("Varbolinte"));
    main_window.show();
    DK_PrintfFrom page(&main_window);
    page.resize(900, 640);
    page.show();

    DK_PrintShareFrom::Services share_services;
    share_services.network = [&net] { return &net; };
    // Reloading and informing do nothing, so no message box gets into the pictures.
    share_services.reload_page = [](DK_PrintfFrom*) {};
    share_services.inform = [](const QString&) {};
    // Created with new and given the page as parent, as are the other two dialogs; the page is a
    // local of main and outlives the event loop.
    auto* share = new DK_PrintShareFrom(480, 500, &page, 0, share_services);
    share->set_printer(QStringLiteral("HP_LaserJet_1020"), QStringLiteral("me@example.com"), 1);
    share->set_change_mode(true);
    share->set_title(QStringLiteral("打印机共享设置"));
    share->set_title_icon(QStringLiteral(":/images/sys_SharingUsers_LogonUser_title.png"));

    // The save function just reports success, so pressing the button reaches no server.
    auto* setting = new PrinterVerificationSettingFrom(0, 330, 315, &page, [](PrinterIssueModel) { return true; });
    setting->set_title(QStringLiteral("验证设置："));
    PrinterIssueModel issue;
    issue.set_auth(1);
    issue.set_issue(to_gbk(QStringLiteral("我们部门的暗号是什么？")));
    setting->set_issue(issue);

    auto* request = new PrinterVerificationRequestFrom(0, 330, 260, &page,
                                                       [](const std::string&, const std::string&) { return true; });
    request->set_title(QStringLiteral("请求验证："));
    PrinterRowData printer;
    printer.publisher_id = "1001";
    printer.question = issue.issue();
    request->set_printer(printer);

    if (out.isEmpty()) {
        setting->show();
        request->show();
        share->start_load();
        share->show();
        return app.exec();
    }
    // Writes two pictures: the widget drawn by itself, and the whole screen with "screen_" before
    // the name, which also shows the window frame and position. The folder is captured by value
    // because the timers call this later. The primary screen can be null, and then the second
    // picture is left out.
    auto save = [out](QWidget* widget, const char* name) {
        widget->grab().save(out + QLatin1Char('/') + QLatin1String(name));
        if (QScreen* screen = QGuiApplication::primaryScreen())
            screen->grabWindow(0).save(out + QStringLiteral("/screen_") + QLatin1String(name));
    };
    // Connected before the load is started further down, so the signal that ends it cannot be
    // missed.
    QObject::connect(share, &DK_PrintShareFrom::signal_backmainthread, share, [=](int) {
        // The pause gives the window time to be laid out and painted; a picture taken at once
        // could show it half drawn. The later timers are there for the same reason.
        QTimer::singleShot(300, share, [=] {
            // The user has picked 赵强 on the left.
            DK_table_A* list = share->left_list()->lists().front();
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                if (index.data(DK_table_A::kAccountRole).toString() == QStringLiteral("zhao@example.com"))
                    list->view()->setCurrentIndex(index);
            }
            // With this variable set, the places of the main controls are printed relative to the
            // dialog, which helps when comparing layouts without measuring a picture.
            if (qEnvironmentVariableIsSet("GALLERY_GEOMETRY")) {
                auto where = [share](QWidget* w) { return QRect(w->mapTo(share, QPoint(0, 0)), w->size()); };
                qInfo() << "direct" << where(share->direct_box()) << "queue" << where(share->queue_box()) << "ok"
                        << where(share->ok_button()) << "left" << where(share->left_list());
            }
            save(share, "share_dialog.png");
            // Hidden before the next dialog appears, so that the screen picture shows one at a
            // time.
            share->hide();
            setting->show();
            QTimer::singleShot(300, setting, [=] {
                save(setting, "verification_setting.png");
                setting->hide();
                request->show();
                request->answer_editor()->setText(QStringLiteral("芝麻开门"));
                QTimer::singleShot(300, request, [=] {
                    save(request, "verification_request.png");
                    // Ends app.exec() below, and with it the program, once the last picture is
                    // written.
                    QApplication::quit();
                });
            });
        });
    });
    // Once the window manager has placed the main window, so that the dialog opens over it.
    QTimer::singleShot(300, share, [share] {
        share->start_load();
        share->show();
    });
    return app.exec();
}
