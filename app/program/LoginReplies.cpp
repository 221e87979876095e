/*
 * Parses server replies into a profile record, a friend list and the messages a client would have
 * received while offline. The profile and friend buffers are changed in place, so callers must
 * pass writable memory of at least kLoginReplySize bytes. Those two are converted from wire text
 * before splitting, whereas offline_messages splits first and converts each finished message.
 */
#include "program/LoginReplies.h"

#include "TextHelpers.h"
#include "TextSplit.h"
#include "core/facade/FriendListRule.h"
#include "core/facade/LocalTexts.h"
#include "core/facade/ReplyGrammar.h"
#include "core/facade/WireText.h"

#include <algorithm>
#include <cstring>

namespace {

// One byte below the block size leaves room for a terminating NUL.
constexpr std::size_t kFieldBytes = kBlockSize - 1;

// A missing field reads as empty. The static string keeps that reference valid; otherwise it lives
// only as long as pieces does.
const std::string& at(const std::vector<std::string>& pieces, std::size_t i)
{
    static const std::string empty;
    return i < pieces.size() ? pieces[i] : empty;
}

// The text of a reply buffer, never past its end even when the library left it unterminated.
std::string buffer_text(const char* buffer, std::size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}

} // namespace

void load_profile_reply(UserInformation_Model& record, char* reply)
{
    // A reply that fills the whole buffer loses its last byte to the terminator.
    reply[kLoginReplySize - 1] = '\0';
    from_wire_text(reply, kLoginReplySize - 1);
    const std::vector<std::string> fields = split_text(buffer_text(reply, kLoginReplySize), ",");
    // "1#Nick,555,Sales,a.png,x,y,77" gives nickname Nick, mobile 555, department Sales, avatar
    // a.png and web uid 77; fields 4 and 5 are not read. Without a "#" the placeholder nickname is
    // used.
    const std::vector<std::string> head = split_text(fields[0], "#");
    const std::string nickname = head.size() > 1 ? head[1] : local_literal(u8"未获取到");
    record.set_nickname(cut_local_text(nickname, kFieldBytes));
    record.set_mobile(cut_local_text(at(fields, 1), kFieldBytes));
    record.set_department(cut_local_text(at(fields, 2), kFieldBytes));
    record.set_avatar(cut_local_text(at(fields, 3), kFieldBytes));
    record.set_web_uid(cut_local_text(at(fields, 6), kFieldBytes));
}

FriendListReplies build_friend_list(const UserInformation_Model& own, char* friends, const std::string& machines,
                                    const std::string& pending)
{
    FriendListReplies out;
    out.own = own;
    friends[kLoginReplySize - 1] = '\0';
    from_wire_text(friends, kLoginReplySize - 1);

    // The friend records count only when the status starts with "1".
    const std::string friend_reply = buffer_text(friends, kLoginReplySize);
    const bool friends_known = !friend_reply.empty() && friend_reply[0] == '1';
    RebuiltFriendList rebuilt =
        rebuild_friend_list(own, reply_records(machines),
                            friends_known ? reply_records(friend_reply) : std::vector<std::string>(), pending);
    // Relies on the rebuilt list being non-empty with the own record in front, and must copy it
    // before the list is moved away.
    out.own = rebuilt.list.front();
    out.own_key_found = rebuilt.own_key_found;
    out.list = std::move(rebuilt.list);
    return out;
}

std::vector<QByteArray> offline_messages(const std::string& own_account, const std::string& reply)
{
    std::vector<QByteArray> out;
    std::vector<std::string> pieces = split_text(reply, "#");
    // The first and last pieces are skipped: "1#add_friend,bob#" yields one message.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        if (pieces[i].empty())
            continue;
        const std::vector<std::string> f = split_text(pieces[i], ",");
        std::string message;
        // For own account "me", "add_friend,bob,hi" becomes "msg#MsgOfAddFriend,me,bob,hi#", and
        // "join_group,g7,bob" becomes "msg#MsgOfAddGroupMember,g7,me,bob#", with the own account
        // after the group.
        if (f[0] == "add_friend") {
            message = "msg#MsgOfAddFriend," + own_account;
            for (std::size_t k = 1; k < f.size(); ++k)
                message += "," + f[k];
        } else if (f[0] == "join_group") {
            message = "msg#MsgOfAddGroupMember," + at(f, 1) + "," + own_account;
            for (std::size_t k = 2; k < f.size(); ++k)
                message += "," + f[k];
        } else {
            message = "msg#MSGOTHER";
            for (std::size_t k = 1; k < f.size(); ++k)
                message += "," + f[k];
        }
        message += "#";
        // The zeroed block keeps a NUL after at most kBlockSize - 1 copied bytes, and the
        // QByteArray below ends at the first NUL.
        char block[kBlockSize] = {};
        std::memcpy(block, message.data(), utf8_whole_prefix(message, kBlockSize - 1));
        from_wire_text(block, kBlockSize);
        out.emplace_back(block);
        // Later exact repeats are blanked, not erased, so indexes hold and the empty test above
        // skips them; the first one keeps its place.
        for (std::size_t k = i + 1; k + 1 < pieces.size(); ++k)
            if (pieces[k] == pieces[i])
                pieces[k].clear();
    }
    return out;
}
