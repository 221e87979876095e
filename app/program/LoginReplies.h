#pragma once
// The replies of the integrated login turned into the program's state: the profile into the login record, the
// friend, machine and pending-friend replies into the friend list, the offline messages into main-window
// messages. The texts arrive in UTF-8 in buffers of kLoginReplySize bytes and are converted in place to the
// 8-bit code page. Pure: the login window applies the results.

#include "core/records/UserInformation_Model.h"

#include <QByteArray>
#include <cstddef>
#include <list>
#include <string>
#include <vector>

constexpr std::size_t kLoginReplySize = 65536;

// Fills nickname, mobile, address, avatar file and web user id. A reply without "#" names nobody: the
// nickname is "未获取到".
void load_profile_reply(UserInformation_Model& record, char* reply);

struct FriendListReplies {
    // The own record, first entry of the list; its network key set when the machine list names this machine.
    UserInformation_Model own;
    bool own_key_found = false;
    std::list<UserInformation_Model> list;
};

// Own record; online friend instances (reverse reply order); own other machines (reverse reply order);
// offline friends; then the unconfirmed and the unregistered pending friends. A friend entry whose instance
// holds "?" is dropped when the friend has another entry, else listed offline without an instance.
FriendListReplies build_friend_list(const UserInformation_Model& own, char* friends, const std::string& machines,
                                    const std::string& pending);

// One main-window message per offline message (8-bit code page, at most 1024 bytes); a message repeated in
// the reply is given once.
std::vector<QByteArray> offline_messages(const std::string& own_account, const std::string& reply);
