#pragma once
// What the chat-room server sends back, parsed: replies to the two questions (which rooms are open, which users
// are online), room lines and member and invitation pushes. Parsed from the whole UTF-8 JSON text; the values
// are then converted to the program's 8-bit code page. Text that is not JSON gives records of empty texts.

#include <string>
#include <vector>

struct RoomRequestReply {
    std::string id;
    std::string type;
    std::string value;
    std::vector<std::string> users;
    std::vector<std::string> results;
};

struct Chats_Message_Date {
    std::string sender_account;
    std::string sender_instance_id;
    std::string from;
    std::string route;
    std::string msg;
    std::string target;
    std::string rid;
};

struct RoomMemberEvent {
    std::string route;
    std::string rid;
    std::string user;
};

struct RoomInviteEvent {
    std::string target;
    std::string rid;
};

RoomRequestReply parse_room_reply(const std::string& json);
Chats_Message_Date parse_room_line(const std::string& json);
RoomMemberEvent parse_member_event(const std::string& json);
RoomInviteEvent parse_invite_event(const std::string& json);

// The rooms (or users) whose state is "1" in a "name,state#name,state" answer, in answer order.
std::vector<std::string> open_items(const std::string& answer);
