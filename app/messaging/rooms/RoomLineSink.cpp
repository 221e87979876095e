/*
 * Keeps room lines in memory in place of real windows, with one mutex guarding the set of open
 * rooms and both lists.
 */
#include "messaging/rooms/RoomLineSink.h"

void RecordingRoomLineSink::set_open_window(const std::string& room, bool open)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (open)
        open_rooms_.insert(room);
    else
        open_rooms_.erase(room);
}

bool RecordingRoomLineSink::deliver_to_open_window(const Chats_Message_Date& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_rooms_.count(line.rid))
        return false;
    // Lines past the limit are dropped, but the answer is still true: it depends only on whether
    // the window is open.
    if (delivered_.size() < kKept)
        delivered_.push_back(line);
    return true;
}

void RecordingRoomLineSink::open_discussion_with_message(const NetShareFile& share, const Chats_Message_Date& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (opened_.size() < kKept)
        opened_.emplace_back(share.room_key(), line);
}

std::vector<Chats_Message_Date> RecordingRoomLineSink::delivered()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so the caller can read it while lines keep arriving.
    return delivered_;
}

std::vector<std::pair<std::string, Chats_Message_Date>> RecordingRoomLineSink::opened()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}
