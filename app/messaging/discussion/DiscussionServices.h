#pragma once
// What a share-discussion window takes from the rest of the program. The program's are the network manager's
// own record, the user cache, the call server, the share registry, the room-chat client and the share-room
// sender; tests hand in their own.

#include "core/records/ShareFile.h"
#include "core/records/UserInformation_Model.h"
#include "core/records/dk_Chitchat_MSG.h"

#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class ChatRoomClient;
class QWidget;
class ShareRoomRegistry;

struct DiscussionServices {
    std::function<UserInformation_Model()> own_user;
    // Fills a record holding an account from what is known of that user (may ask the server).
    std::function<void(UserInformation_Model&)> fill_user;
    // Replaces the share's grants by the server's follower list; false when the call failed.
    std::function<bool(ShareFile&)> load_followers;
    // The server's take-part switch: 0 only when the server said yes.
    std::function<int(const std::string& account, const std::string& share_id, int value)> set_discussion;
    std::function<ShareRoomRegistry*()> registry;
    // Null while nobody is signed in.
    std::function<std::shared_ptr<ChatRoomClient>()> room_client;
    std::function<void(const dk_Chitchat_MSG&)> queue_message;
    std::function<bool(const std::string& path)> show_in_explorer;
    // The folder a download goes to; empty when the user cancelled.
    std::function<QString(QWidget* parent)> pick_folder;
    // Starts the download of a member's picture into the avatar folder; whether one of that address runs.
    std::function<void(const QString& address)> fetch_avatar;
    std::function<bool(const QString& address)> avatar_downloading;
    QRect desktop;

    static DiscussionServices program();
};
