// Two chat windows as the program builds them, for a person to look at (scripts/screenshot chatwin_preview
// out.png [share]): one with a short conversation, one on a friend who is offline after a send attempt; with
// "share", the first shows its share panel (no partner answers: its table stays empty). Run it with a home of
// its own.

#include "core/DataFolder.h"
#include "core/records/UserInformation_Model.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "qt/GbkCodec.h"
#include "sharing/SharingPrompt.h"

#include <QApplication>

namespace {

UserInformation_Model user(const QString& account, const QString& nickname, const std::string& instance)
{
    UserInformation_Model u;
    u.set_account(to_gbk(account));
    u.set_nickname(to_gbk(nickname));
    u.set_instance_id(instance);
    u.set_ip("127.0.0.9");
    return u;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    prepare_data_folder();
    Chitchat_Manage::Options options;
    options.send = [](const dk_Chitchat_MSG&) {};
    Chitchat_Manage manager(options);
    const UserInformation_Model me = user(QStringLiteral("me@example.cn"), QStringLiteral("我"), "INST-ME");
    const UserInformation_Model wang = user(QStringLiteral("wang@example.cn"), QStringLiteral("老王"), "INST-W");
    UserInformation_Model li = user(QStringLiteral("li@example.cn"), QStringLiteral("小李"), "");

    manager.slot_addfromtomain(me, wang, false, false);
    manager.slot_addfromtomain(me, li, false, false);
    auto windows = manager.chat_windows_copy();
    DK_Chitchat_From* online = windows.front();
    DK_Chitchat_From* offline = windows.back();

    online->send_text(QStringLiteral("晚上的文件放在共享里了 <看一下>"));
    dk_Chitchat_MSG answer;
    answer.set_kind(1);
    answer.set_sender_nickname(to_gbk(QStringLiteral("老王")));
    answer.set_time_text("20:15:02");
    answer.set_text(to_gbk(QStringLiteral("好的，马上下载。")));
    online->show_received(answer);
    online->move(20, 20);
    if (argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("share")) {
        // The partner is not there: its failure notice would cover the panel.
        sharing_prompt::set_hooks([](const QString&) {}, [](const QString&) { return false; });
        online->slot_fs_from();
    }

    offline->slot_sendmessage();
    offline->move(560, 20);
    return app.exec();
}
