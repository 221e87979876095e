/*
 * Builds peer records and stands in for the system tray: text enters a record as GBK, while the
 * tray stub shows nothing, keeps the last icon and reports a fixed rectangle.
 */
#pragma once
// Users, waits and a tray that keeps its last icon, for the chat-window tests.

#include "core/records/UserInformation_Model.h"
#include "mainwindow/TrayIcon.h"
#include "qt/GbkCodec.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QThread>
#include <functional>

inline UserInformation_Model chat_user(const QString& account, const QString& nickname, const std::string& instance,
                                       const std::string& ip = "127.0.0.5", const std::string& tag = "")
{
    UserInformation_Model user;
    user.set_account(to_gbk(account));
    user.set_nickname(to_gbk(nickname));
    user.set_instance_id(instance);
    user.set_ip(ip);
    // An empty tag is a case of its own: two users who both have one do not count as sharing a
    // network.
    user.set_network_key(tag);
    return user;
}

class IconTray : public TrayIcon {
public:
    void set_icon(const QIcon& icon) override { last = icon; }
    void set_context_menu(QMenu*) override {}
    void show() override {}
    void hide() override {}
    void show_message(const QString&, const QString&, int) override {}
    QRect geometry() const override { return area; }

    QIcon last;
    QRect area{1000, 700, 24, 24};
};
