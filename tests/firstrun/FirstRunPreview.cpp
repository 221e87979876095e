// The program's windows one at a time over the main window, started as the program starts, for a person to look
// at under Xvfb (scripts/screenshot firstrun_preview out.png <what>). Run it with a home of its own.
//   main | login | signup | about | info | help | share | notice | toast | sync | files | avatar-file

#include "core/DataFolder.h"
#include "core/StartupSteps.h"
#include "mainwindow/ChangeHeadFrom.h"
#include "mainwindow/MainWidget.h"
#include "program/Program.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/LogoFrom.h"
#include "mainwindow/RegisterWindows.h"
#include "qt/GbkCodec.h"
#include "sharing/lbrowse.h"
#include "sharing/ShareDialog.h"
#include "sharing/SharingPrompt.h"
#include "storehouse/AutoSyncSettingFrom.h"
#include "toolkit/FileDialogs.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("main");
    prepare_data_folder();
    QTranslator translator;
    install_translation(app, translator);
    install_chinese_file_dialogs(app);
    load_style_sheet(app);
    use_style_pictures(app);
    apply_message_font(app);
    Program program(Program::Services::program());
    MainWidget window(program, nullptr, false);
    bool failed = false;
    if (program.find_network(failed) != 0 || failed)
        return 1;
    window.init();
    program.start();
    window.build();
    window.show_window(true);
    // Away from the screen's centre, so that a window placed on the screen and one placed over this differ.
    window.move(20, 20);

    QTimer::singleShot(300, &window, [&] {
        if (what == QLatin1String("login")) {
            window.login_window()->show();
        } else if (what == QLatin1String("signup")) {
            (new DK_Register_EML_From(&window))->show();
        } else if (what == QLatin1String("about")) {
            window.openAbout();
        } else if (what == QLatin1String("info")) {
            window.open_user_information(0);
        } else if (what == QLatin1String("help")) {
            window.show_help_window();
        } else if (what == QLatin1String("share")) {
            (new DK_ShareSelectFrom(480, 530, 0, window.get_manage_net_obj()))->show();
        } else if (what == QLatin1String("notice")) {
            window.activateWindow();
            sharing_prompt::inform(QStringLiteral("连接失败，您的好友可能已经下线，请手动刷新好友列表。"));
        } else if (what == QLatin1String("toast")) {
            // Again and again, so that a picture taken at any moment holds one before it fades.
            auto* again = new QTimer(&window);
            QObject::connect(again, &QTimer::timeout, &window, [&window] {
                const QRect screen = QApplication::primaryScreen()->geometry();
                QCursor::setPos(screen.right() - 5, screen.bottom() - 5);
                window.show_cursor_message(QStringLiteral("已添加到传输列表，正在等待传输"));
            });
            again->start(1000);
        } else if (what == QLatin1String("sync")) {
            auto* question = new AutoSyncSettingFrom(nullptr, 380, 150, &window, 0);
            question->set_title(QStringLiteral("提示："));
            question->show();
        } else if (what == QLatin1String("files")) {
            // The file page's icon view of a folder whose names are short and long, Chinese and Latin.
            const QString folder = QDir::homePath() + QStringLiteral("/图标名称");
            QDir().mkpath(folder + QStringLiteral("/照片"));
            QDir().mkpath(folder + QStringLiteral("/二〇二六年第一季度项目资料汇总"));
            for (const char* name : {"会议记录.txt", "二〇二六年度项目总结报告（定稿）.docx", "readme", "x.txt",
                                     "Quarterly report 2026 final version.xlsx", "a-very-long-latin-file-name.pdf",
                                     "预算表 Budget 2026.xls"}) {
                QFile file(folder + QLatin1Char('/') + QString::fromUtf8(name));
                file.open(QIODevice::WriteOnly);
            }
            window.slot_show_mainpage();
            if (lbrowse* browser = window.local_browser()) {
                browser->setIcon();
                browser->go_to_path(to_gbk(folder));
            }
        } else if (what == QLatin1String("avatar-file")) {
            // The avatar window's file dialog over it, in a home that holds a picture and a folder.
            QDir().mkpath(QDir::homePath() + QStringLiteral("/图片"));
            QFile picture(QDir::homePath() + QStringLiteral("/头像照片.png"));
            if (picture.open(QIODevice::WriteOnly))
                picture.write(QByteArray(300 * 1024, 'x'));
            picture.close();
            auto* head = new ChangeHeadFrom(window.get_manage_net_obj()->my_user_info_copy(), 550, 550, nullptr);
            head->show();
            QTimer::singleShot(300, head, [head] { head->selectImage(); });
        } else if (what != QLatin1String("main")) {
            std::fprintf(stderr, "firstrun_preview: unknown window\n");
            QCoreApplication::exit(2);
        }
    });
    return app.exec();
}
