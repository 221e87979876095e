#pragma once
// Stand-in for the chat-window manager until the chat windows are built: it records which windows were asked
// for and which messages reached them, so the peer engine's chat road can be followed. The real manager keeps
// this interface: find, open-with-first-message, deliver.

#include "core/records/UserInformation_Model.h"
#include "messaging/dk_Chitchat_MSG.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class Chitchat_Manage {
public:
    static Chitchat_Manage& instance();

    // Whether a chat window for the sender key (account + client-instance id) is open.
    bool find_chat_window(const std::string& sender_key);
    // Opens the window of the friend and hands it the first message in the same step, so that the message is
    // never lost while the window is being built.
    void open_chat_window(const UserInformation_Model& peer, const UserInformation_Model& own, dk_Chitchat_MSG first);
    // Hands a message to the open window of its sender key.
    void deliver_message(dk_Chitchat_MSG message);

    // What the windows got, per sender key, in order.
    std::vector<std::string> messages_for(const std::string& sender_key);
    int windows_opened();
    void clear();

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> windows_;
    int opened_ = 0;
};
