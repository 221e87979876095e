#pragma once
// The user records the program has seen, by account, for windows and threads that know a user only by account:
// answered from memory, else from the network manager's friend list, else from the call server. Entries are
// only added, never changed; a failed server fetch is not kept, so the next ask tries the server again.

#include "core/records/UserInformation_Model.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

class ManageNetObj;

class UserModelCache {
public:
    struct Sources {
        // The network manager whose friend list is asked; null when there is none (yet).
        std::function<ManageNetObj*()> network;
        // Fills the record for its account from the server; false when that failed.
        std::function<bool(UserInformation_Model&)> fetch;
        // The main window's network manager and the program's VL_cont.
        static Sources program();
    };

    // The process-wide cache on the program's sources.
    static UserModelCache& instance();

    explicit UserModelCache(Sources sources);

    // out gets the user's record: true when it came from the cache, the friend list or the server; false when
    // the server could not give it (out then holds the account and whatever the fetch left).
    bool get_user(std::string account, UserInformation_Model& out);

private:
    Sources sources_;
    std::mutex mutex_;
    std::map<std::string, UserInformation_Model> users_;
};
