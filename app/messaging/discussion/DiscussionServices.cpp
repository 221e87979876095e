/*
 * Binds the hooks of a share-discussion window to the running program and returns them as one
 * plain value. The callables look up the network manager, registry, room client and sender afresh
 * at each call, so they follow whichever object is current then. The desktop rectangle is the
 * exception: it is measured once, while program() runs.
 */
#include "messaging/discussion/DiscussionServices.h"

#include "core/DOWN_URL_FILE.h"
#include "core/SystemHelpers.h"
#include "core/UserModelCache.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/ProgramShell.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/ShareRoomRegistry.h"
#include "messaging/rooms/VL_NetShare_Chitchat_Manage.h"
#include "core/network/ManageNetObj.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

DiscussionServices DiscussionServices::program()
{
    DiscussionServices services;
    services.own_user = [] {
        ManageNetObj* net = ProgramShell::current_network();
        return net ? net->my_user_info_copy() : UserInformation_Model();
    };
    // The record is both key and result: its account must be set before the call, as the top bar
    // does for the sharer.
    services.fill_user = [](UserInformation_Model& user) { UserModelCache::instance().get_user(user.account(), user); };
    services.load_followers = [](ShareFile& share) { return share.load_followers(); };
    services.set_discussion = [](const std::string& account, const std::string& share_id, int value) {
        // substr(0, 1024) passes a shorter id whole and cuts a longer one: of 1500 bytes the first
        // 1024 are sent.
        return SYSTEM_DK().set_share_discussion(account.substr(0, 1024), share_id.substr(0, 1024), value);
    };
    services.registry = [] { return ShareRoomRegistry::instance(); };
    // The room client always signs in as the signed-in user, whoever asks for it first.
    services.room_client = [] { return ChatRoomClient::instance(); };
    services.queue_message = [](const dk_Chitchat_MSG& message) {
        if (VL_NetShare_Chitchat_Manage* sender = VL_NetShare_Chitchat_Manage::instance())
            sender->queue_discussion_message(message);
    };
    services.show_in_explorer = [](const std::string& path) { return ::show_in_explorer(path); };
    services.pick_folder = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("另存为"), QString(),
                                                 QFileDialog::ShowDirsOnly);
    };
    services.fetch_avatar = [](const QString& address) {
        ManageNetObj* net = ProgramShell::current_network();
        if (net)
            (new DOWN_URL_FILE(net))->downloadFile(address);
    };
    services.avatar_downloading = [](const QString& address) {
        ManageNetObj* net = ProgramShell::current_network();
        return net && net->is_downloading(address);
    };
    services.desktop = ProgramShell::current() != nullptr ? ProgramShell::current()->available_area() : QRect();
    // A missing shell and a shell reporting a null area both end here, so the window gets a usable
    // rectangle to centre in and maximise to.
    if (services.desktop.isNull())
        services.desktop = QGuiApplication::primaryScreen()->availableGeometry();
    return services;
}
