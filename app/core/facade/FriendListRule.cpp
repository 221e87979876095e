/*
 * Merges the own record, the running clients, the friend records and the pending reply into one
 * list. Entries first gather in a work list that settles their order, then follow the own record
 * while those with a question mark in the client id are dropped or made offline. Pending accounts
 * come last.
 */
#include "core/facade/FriendListRule.h"

#include "TextHelpers.h"
#include "TextSplit.h"
#include "core/facade/LocalTexts.h"

namespace {

const std::string& at(const std::vector<std::string>& fields, std::size_t i)
{
    static const std::string empty;
    return i < fields.size() ? fields[i] : empty;
}

// The pending entries of one piece of the pending-friends reply: a leading item, then the accounts.
void append_pending(const std::string& piece, const std::string& nickname, int kind,
                    std::list<UserInformation_Model>& pending)
{
    const std::vector<std::string> accounts = split_text(piece, ',');
    for (std::size_t i = 1; i < accounts.size(); ++i) {
        // An empty account (a trailing ",") would list a friend nobody can act on.
        if (accounts[i].empty())
            continue;
        UserInformation_Model entry;
        entry.set_account(cut_local_text(accounts[i], kBlockSize - 1));
        entry.set_nickname(nickname);
        entry.set_friend_kind(kind);
        pending.push_back(entry);
    }
}

} // namespace

RebuiltFriendList rebuild_friend_list(const UserInformation_Model& own,
                                      const std::vector<std::string>& machine_records,
                                      const std::vector<std::string>& friend_records,
                                      const std::string& pending_reply)
{
    RebuiltFriendList out;
    UserInformation_Model own_entry = own;

    // Work list: online entries go to the front, offline ones to the back.
    std::list<UserInformation_Model> work;
    for (const std::string& record : machine_records) {
        if (record.empty())
            continue;
        const std::vector<std::string> fields = split_text(record, ',');
        // The record naming this client adds no entry; it only supplies the own network key.
        if (at(fields, 0) != own.instance_id()) {
            UserInformation_Model client = own;
            client.set_instance_id(at(fields, 0));
            client.set_ip(at(fields, 1));
            client.set_network_key(at(fields, 2));
            work.push_front(client);
        } else {
            out.own_key_found = true;
            out.own_key = at(fields, 2);
            own_entry.set_network_key(out.own_key);
        }
    }
    for (const std::string& record : friend_records) {
        const UserInformation_Model entry = UserInformation_Model::from_friend_fields(split_text(record, ','));
        // Pushing to the front reverses the order: online friends A, then B, come out as B, A,
        // ahead of the own account's other clients.
        if (entry.state() == 1)
            work.push_front(entry);
        else
            work.push_back(entry);
    }

    out.list.push_back(own_entry);
    for (auto it = work.begin(); it != work.end();) {
        if (!has_question_mark(it->instance_id())) {
            out.list.push_back(*it);
            ++it;
            continue;
        }
        // The count includes the entry itself, so 1 means the friend has no other. Of two "?"
        // entries the first counts 2 and is erased; the second then counts 1 and is listed
        // offline.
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

    const std::vector<std::string> pending_pieces = split_text(pending_reply, '#');
    // Piece 0 is the status and is not listed; a reply with fewer than three pieces adds nobody.
    if (pending_pieces.size() >= 3) {
        append_pending(pending_pieces[1], local_literal(u8"未确认好友"), 0, out.list);
        append_pending(pending_pieces[2], local_literal(u8"未注册好友"), 1, out.list);
    }
    return out;
}
