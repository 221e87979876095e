#pragma once
// The two share lists the share pages show: the shares friends offer the user and the user's own shares. The
// program keeps them with the share rooms (ShareRoomRegistry); the pages see only the lists and their locks.

#include "core/records/NetShareFile.h"

#include <list>

class ShareLists {
public:
    virtual void lock_shares() = 0;
    virtual void unlock_shares() = 0;
    // Under lock_shares().
    virtual std::list<NetShareFile>& share_list() = 0;
    virtual void lock_own_shares() = 0;
    virtual void unlock_own_shares() = 0;
    // Under lock_own_shares().
    virtual std::list<NetShareFile> own_share_list() = 0;

protected:
    ~ShareLists() = default;
};
