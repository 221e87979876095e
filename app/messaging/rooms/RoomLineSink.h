#pragma once
// Where room lines for share discussions go: the open discussion window of the room, or a new one opened on
// the GUI thread with the line as its first. The chat-window manager's sink is the program's;
// RecordingRoomLineSink keeps the lines for tests of the room client alone.

#include "core/records/NetShareFile.h"
#include "messaging/rooms/ChatRoomRecords.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

class RoomLineSink {
public:
    virtual ~RoomLineSink() = default;
    // Hands the line to the open discussion window of its room; false when none is open.
    virtual bool deliver_to_open_window(const Chats_Message_Date& line) = 0;
    virtual void open_discussion_with_message(const NetShareFile& share, const Chats_Message_Date& line) = 0;
};

class RecordingRoomLineSink : public RoomLineSink {
public:
    static constexpr std::size_t kKept = 1000;

    void set_open_window(const std::string& room, bool open);
    bool deliver_to_open_window(const Chats_Message_Date& line) override;
    void open_discussion_with_message(const NetShareFile& share, const Chats_Message_Date& line) override;

    std::vector<Chats_Message_Date> delivered();
    std::vector<std::pair<std::string, Chats_Message_Date>> opened(); // (room of the share, line)

private:
    std::mutex mutex_;
    std::set<std::string> open_rooms_;
    std::vector<Chats_Message_Date> delivered_;
    std::vector<std::pair<std::string, Chats_Message_Date>> opened_;
};
