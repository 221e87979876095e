#pragma once
// The rule that turns the server's replies into the friend list the pages show, shared by the sign-in and by
// every later refresh: the own record; online friend clients and the own account's other running clients
// ahead, offline friends behind; then the pending friends. A friend entry whose client id holds "?" is no
// usable client: dropped when the friend has another entry, else listed offline without a client.

#include "core/records/UserInformation_Model.h"

#include <list>
#include <string>
#include <vector>

struct RebuiltFriendList {
    // Starts with the own record, its network key set when the machine records name this client.
    std::list<UserInformation_Model> list;
    bool own_key_found = false;
    std::string own_key;
};

// machine_records: the "instance,ip,network key" records of the own account's running clients (blank ones
// skipped); friend_records: the friend reply's records; pending_reply: the pending-friends reply
// ("status#item,account,...#item,account,...#"), empty when there is none.
RebuiltFriendList rebuild_friend_list(const UserInformation_Model& own,
                                      const std::vector<std::string>& machine_records,
                                      const std::vector<std::string>& friend_records,
                                      const std::string& pending_reply);
