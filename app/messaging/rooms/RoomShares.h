#pragma once
// What the room chat asks of the shares whose discussions its rooms carry: the share of a room, whether its
// discussion is on, and the count of its unread lines. The share lists (ShareRoomRegistry) answer it; the room
// chat knows nothing more of them.

#include "core/records/NetShareFile.h"

#include <string>

class RoomShares {
public:
    // Fills the share whose room id share holds; false when no share has that room.
    virtual bool find_share_by_room(NetShareFile& share) = 0;
    virtual int discussion_flag_of(const std::string& room) = 0;
    virtual void count_room_message(const std::string& room) = 0;

protected:
    ~RoomShares() = default;
};
