/*
 * Keeps the message texts of each chat window in a map under the sender key, and counts the
 * openings; every access to them goes through one mutex.
 */
#include "peer/Chitchat_Manage.h"

Chitchat_Manage& Chitchat_Manage::instance()
{
    static Chitchat_Manage manager;
    return manager;
}

bool Chitchat_Manage::find_chat_window(const std::string& sender_key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return windows_.count(sender_key) != 0;
}

void Chitchat_Manage::open_chat_window(const UserInformation_Model& peer, const UserInformation_Model&,
                                       dk_Chitchat_MSG first)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The key is account and instance id joined without a separator, such as "ann" and "7" to
    // "ann7". Opening an existing window adds to its texts and counts as another opening.
    auto& window = windows_[peer.account() + peer.instance_id()];
    ++opened_;
    window.push_back(first.text());
}

void Chitchat_Manage::deliver_message(dk_Chitchat_MSG message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(message.sender_key());
    // A message for a key without a window is dropped.
    if (it != windows_.end())
        it->second.push_back(message.text());
}

std::vector<std::string> Chitchat_Manage::messages_for(const std::string& sender_key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(sender_key);
    return it == windows_.end() ? std::vector<std::string>{} : it->second;
}

int Chitchat_Manage::windows_opened()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

void Chitchat_Manage::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.clear();
    opened_ = 0;
}
