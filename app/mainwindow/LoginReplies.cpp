/*
 * Turns reply text into a filled profile record, a friend list and ready-made message blocks. The
 * replies are nested lists, cut at "#" into pieces and at "," into fields, and fields read through
 * at() come back as empty text when missing. In the machine, friend and offline replies the first
 * and last pieces are never taken as entries. The char buffers handed in are changed in place:
 * they are terminated and converted before they are split.
 */
#include "mainwindow/LoginReplies.h"

#include "TextHelpers.h"
#include "core/facade/LocalTexts.h"
#include "core/facade/WireText.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kFieldBytes = kBlockSize - 1;

// The empty string is static so that the returned reference outlives the call. A reference to a
// real piece lasts only as long as its vector.
const std::string& at(const std::vector<std::string>& pieces, std::size_t i)
{
    static const std::string empty;
    return i < pieces.size() ? pieces[i] : empty;
}

std::vector<std::string> split(const std::string& text, const char* sep)
{
    std::vector<std::string> pieces;
    split_string(text, sep, pieces);
    return pieces;
}

// The text of a reply buffer, never past its end even when the library left it unterminated.
std::string buffer_text(const char* buffer, std::size_t size)
{
    return std::string(buffer, strnlen(buffer, size));
}

// Item 0 is skipped: "x,ann,bob" adds ann and bob, both with the same nickname and kind.
void append_pending(const std::string& piece, const std::string& nickname, int kind,
                    std::list<UserInformation_Model>& out)
{
    const std::vector<std::string> items = split(piece, ",");
    for (std::size_t i = 1; i < items.size(); ++i) {
        UserInformation_Model entry;
        entry.set_account(cut_local_text(items[i], kFieldBytes));
        entry.set_nickname(nickname);
        entry.set_friend_kind(kind);
        out.push_back(entry);
    }
}

} // namespace

// Needs a writable buffer of kLoginReplySize bytes. "1#Ann,138,Sales,a.png,x,y,77" gives nickname
// Ann, mobile 138, department Sales, avatar a.png and web uid 77; fields 4 and 5 are not used.
void load_profile_reply(UserInformation_Model& record, char* reply)
{
    reply[kLoginReplySize - 1] = '\0';
    from_wire_text(reply, kLoginReplySize - 1);
    const std::vector<std::string> fields = split(buffer_text(reply, kLoginReplySize), ",");
    const std::vector<std::string> head = split(fields[0], "#");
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

    // Order comes from the end an entry is pushed to. Machines M1, M2 and then friends F1 (state
    // 1), F2 (state 0), F3 (state 1) end as F3, F1, M2, M1, F2.
    std::list<UserInformation_Model> work;
    const std::vector<std::string> machine_pieces = split(machines, "#");
    for (std::size_t i = 1; i + 1 < machine_pieces.size(); ++i) {
        if (machine_pieces[i].empty())
            continue;
        const std::vector<std::string> f = split(machine_pieces[i], ",");
        if (at(f, 0) != own.instance_id()) {
            // Another machine of the same user is a copy of the own record in which only the
            // instance id, address and network key differ.
            UserInformation_Model machine = own;
            machine.set_instance_id(at(f, 0));
            machine.set_ip(at(f, 1));
            machine.set_network_key(at(f, 2));
            work.push_front(machine);
        } else {
            out.own.set_network_key(at(f, 2));
            out.own_key_found = true;
        }
    }

    const std::vector<std::string> pieces = split(buffer_text(friends, kLoginReplySize), "#");
    const std::string& status = pieces[0];
    if (!status.empty() && status[0] == '1') {
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
            const UserInformation_Model entry = UserInformation_Model::from_friend_fields(split(pieces[i], ","));
            if (entry.state() == 1)
                work.push_front(entry);
            else
                work.push_back(entry);
        }
    }

    std::list<UserInformation_Model> pending_list;
    const std::vector<std::string> pending_pieces = split(pending, "#");
    // Piece 1 holds the entries of kind 0 and piece 2 those of kind 1, so with fewer than three
    // pieces nothing pending is listed.
    if (pending_pieces.size() >= 3) {
        append_pending(pending_pieces[1], local_literal(u8"未确认好友"), 0, pending_list);
        append_pending(pending_pieces[2], local_literal(u8"未注册好友"), 1, pending_list);
    }

    out.list.push_back(out.own);
    for (auto it = work.begin(); it != work.end();) {
        if (!has_question_mark(it->instance_id())) {
            out.list.push_back(*it);
            ++it;
            continue;
        }
        // The count includes the entry itself, so more than 1 means the account stands in the list
        // elsewhere too.
        std::size_t same_account = 0;
        for (const UserInformation_Model& other : work)
            if (other.account() == it->account())
                ++same_account;
        // Dropped from the work list too, so that of two such entries of one friend the second stays listed.
        if (same_account > 1) {
            it = work.erase(it);
            continue;
        }
        UserInformation_Model offline = *it;
        offline.set_state(0);
        offline.set_instance_id(std::string());
        out.list.push_back(offline);
        ++it;
    }
    out.list.insert(out.list.end(), pending_list.begin(), pending_list.end());
    return out;
}

// For own account amy, "add_friend,bob,hi" becomes "msg#MsgOfAddFriend,amy,bob,hi#", and
// "join_group,7,bob" becomes "msg#MsgOfAddGroupMember,7,amy,bob#". Any other kind loses its first
// field and goes out as MSGOTHER.
std::vector<QByteArray> offline_messages(const std::string& own_account, const std::string& reply)
{
    std::vector<QByteArray> out;
    std::vector<std::string> pieces = split(reply, "#");
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        if (pieces[i].empty())
            continue;
        const std::vector<std::string> f = split(pieces[i], ",");
        std::string message;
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
        // Zeroed first, so that the text copied in is followed by a terminator, which the
        // QByteArray built from it stops at.
        char block[kBlockSize] = {};
        std::memcpy(block, message.data(), utf8_whole_prefix(message, kBlockSize - 1));
        from_wire_text(block, kBlockSize);
        out.emplace_back(block);
        // Later copies of this piece are emptied, and the test at the top of the loop then skips
        // them, so a repeated message is delivered once.
        for (std::size_t k = i + 1; k + 1 < pieces.size(); ++k)
            if (pieces[k] == pieces[i])
                pieces[k].clear();
    }
    return out;
}
