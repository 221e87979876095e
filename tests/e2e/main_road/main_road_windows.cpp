/*
 * Looks up friend rows and chat windows by account text, and gets a chat window on screen for the
 * driver's steps. Lookups walk the live widgets anew on each call and keep nothing, so a caller
 * can poll them while the event loop runs. Opening builds on both: an existing window first, then
 * the friend's row, then a bounded wait for the window.
 */
#include "main_road_windows.h"
#include "main_road_support.h"

#include "contacts/FriendTable.h"
#include "contacts/MixShowUser.h"
#include "contacts/NetWorkFrom.h"
#include "core/PeerActions.h"
#include "core/network/ManageNetObj.h"
#include "mainwindow/MainMiddle.h"
#include "mainwindow/MainPanels.h"
#include "mainwindow/MainWidget.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"

#include <QTest>

namespace main_road {

Friend_Table* friend_table(MainWidget& window)
{
    NetWorkFrom* page = window.getMainMiddle()->get_mian_right()->get_network_from();
    return page != nullptr && page->get_friend_pane() != nullptr ? page->get_friend_pane()->table() : nullptr;
}

Friend_Table_Row* friend_row(MainWidget& window, const QString& account)
{
    if (Friend_Table* table = friend_table(window))
        for (Friend_Table_Row* row : table->friend_rows())
            if (QString::fromStdString(row->user().account()) == account)
                return row;
    return nullptr;
}

DK_Chitchat_From* chat_window(const QString& account)
{
    Chitchat_Manage* manager = Chitchat_Manage::instance();
    if (manager == nullptr)
        return nullptr;
    // A closed window can still be in the manager's list, so it is skipped rather than taken for
    // an open one.
    for (DK_Chitchat_From* w : manager->chat_windows_copy())
        if (!w->is_closed() && QString::fromStdString(w->peer_user().account()) == account)
            return w;
    return nullptr;
}

QString open_chat_window(MainWidget& window, const QString& account, DK_Chitchat_From*& out)
{
    // A window that is already open is returned as it is, without the visibility check made below.
    out = chat_window(account);
    if (out != nullptr)
        return QString();
    Friend_Table_Row* row = friend_row(window, account);
    if (row == nullptr)
        return QStringLiteral("no friend row");
    QTest::mouseDClick(row, Qt::LeftButton);
    // This wait asks only that the window exists; if it does, the host is not consulted.
    if (!wait_until([&] { return (out = chat_window(account)) != nullptr; }, std::chrono::seconds(3))
        && PeerActions::instance().host() == nullptr) {
        // Without a peer-actions host the row's double-click opens nothing; open it as the host would.
        Chitchat_Manage::instance()->open_chat_window(window.get_manage_net_obj()->my_user_info_copy(), row->user(),
                                                      false, false);
    }
    // Each poll sets out again, so after "no window" it may still point to a window that exists
    // but is hidden.
    if (!wait_until([&] { return (out = chat_window(account)) != nullptr && out->isVisible(); }))
        return QStringLiteral("no window");
    return QString();
}

} // namespace main_road
