/*
 * Turns the chat-room server's JSON texts into flat records of strings. The four parsers read the
 * text with parse_object and fetch members through local_value, so a missing or mistyped member
 * becomes empty text and not an error. Packed values are cut up afterwards with split_list. The
 * functions keep no state between calls.
 */
#include "messaging/rooms/ChatRoomRecords.h"

#include "TextSplit.h"
#include "core/facade/WireText.h"

#include <json/json.h>

#include <memory>

namespace {

// Applies to one value at a time, not to the whole JSON text.
constexpr std::size_t kValueLimit = 64 * 1024;

bool parse_object(const std::string& json, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 32;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        // jsoncpp throws when the nesting passes the limit.
        if (!reader->parse(json.data(), json.data() + json.size(), &out, &errors))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // Valid JSON such as [1] is refused here, because jsoncpp's lookup by name works only on
    // objects.
    return out.isObject();
}

std::string local_value(const Json::Value& root, const char* key)
{
    // The const lookup gives a null value for a missing name and adds nothing to root. A number
    // gives empty text too, since nothing but strings is taken.
    const Json::Value& value = root[key];
    if (!value.isString())
        return {};
    return local_text_bounded(value.asString(), kValueLimit);
}

std::string join(const std::vector<std::string>& items, const char* separator)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += separator;
        out += items[i];
    }
    return out;
}

} // namespace

std::vector<std::string> open_items(const std::string& answer)
{
    std::vector<std::string> open;
    for (const auto& item : split_list(answer, '#')) {
        const auto pieces = split_list(item, ',');
        // "r1,1#r2,0#r3" gives just r1: r2 has another state, and r3 has no state at all.
        if (pieces.size() >= 2 && pieces[1] == "1")
            open.push_back(pieces[0]);
    }
    return open;
}

RoomRequestReply parse_room_reply(const std::string& json)
{
    RoomRequestReply reply;
    Json::Value root;
    if (!parse_object(json, root))
        return reply;
    reply.id = local_value(root, "id");
    reply.type = local_value(root, "type");
    // Types not named in this chain keep only their id and type.
    if (reply.type == "askResults") {
        reply.value = local_value(root, "askResults");
        reply.results = split_list(reply.value, '#');
    } else if (reply.type == "searchPeer") {
        reply.value = local_value(root, "searchPeer");
    } else if (reply.type == "users" && root["users"].isArray()) {
        for (const auto& user : root["users"]) {
            if (!user.isString())
                continue;
            const auto pieces = split_list(local_text_bounded(user.asString(), kValueLimit), '|');
            // "bob|pc|7" gives "bob". An entry with no pieces still adds an empty name, so users
            // holds one item for each string in the array.
            reply.users.push_back(pieces.empty() ? std::string() : pieces[0]);
        }
        reply.value = join(reply.users, ",");
    }
    return reply;
}

Chats_Message_Date parse_room_line(const std::string& json)
{
    Chats_Message_Date line;
    Json::Value root;
    if (!parse_object(json, root))
        return line;
    line.from = local_value(root, "from");
    line.route = local_value(root, "route");
    line.msg = local_value(root, "msg");
    line.target = local_value(root, "target");
    line.rid = local_value(root, "rid");
    const auto pieces = split_list(line.from, '|');
    // "bob|pc|7" gives the account "bob" and the instance "pc|7". With fewer than three pieces
    // both stay empty, while from keeps the full text.
    if (pieces.size() >= 3) {
        line.sender_account = pieces[0];
        line.sender_instance_id = pieces[1] + "|" + pieces[2];
    }
    return line;
}

RoomMemberEvent parse_member_event(const std::string& json)
{
    RoomMemberEvent event;
    Json::Value root;
    if (!parse_object(json, root))
        return event;
    event.route = local_value(root, "route");
    event.rid = local_value(root, "rid");
    event.user = local_value(root, "user");
    return event;
}

RoomInviteEvent parse_invite_event(const std::string& json)
{
    RoomInviteEvent event;
    Json::Value root;
    if (!parse_object(json, root))
        return event;
    event.target = local_value(root, "target");
    event.rid = local_value(root, "rid");
    return event;
}
