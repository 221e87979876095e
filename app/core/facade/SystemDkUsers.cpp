// The facade's operations on accounts and people: login, profile, machines, friend requests, the friend list
// and groups.

#include "core/facade/SYSTEM_DK.h"

#include "TextHelpers.h"
#include "TextSplit.h"
#include "core/facade/FacadeBuffers.h"
#include "core/facade/FriendListRule.h"
#include "core/facade/LocalTexts.h"
#include "core/facade/ReplyGrammar.h"
#include "core/facade/RetryRule.h"
#include "core/facade/WireText.h"
#include "core/network/ManageNetObj.h"
#include "core/records/UserInformation_Model.h"
#include "qt/DebugStream.h"

#include <cstring>
#include <exception>
#include <list>
#include <memory>

// The caller owns the six output buffers. No sizes are passed along, so each must already be large
// enough for whatever the library writes.
int SYSTEM_DK::log_in(const char* email, const char* password, const char* ip, const char* machine,
                      char* machine_id_out, char* user_info_out, char* friends_out, char* messages_out,
                      char* pending_out, char* machines_out) const
{
    return DLL_LOG_in(email, password, ip, machine, machine_id_out, user_info_out, friends_out, messages_out,
                      pending_out, machines_out);
}

// Only a library result of 1 gives false; every other result gives true.
bool SYSTEM_DK::login_user(const std::string& account) const
{
    const ArgumentText email(account);
    const ArgumentText password("");
    const ArgumentText ip("");
    return DLL_login_user(email.c_str(), password.c_str(), ip.c_str()) != 1;
}

int SYSTEM_DK::user_client_logout(const char* id, const char* second, int flag) const
{
    return DLL_userClientLogout(id, second, flag);
}

int SYSTEM_DK::delivering_port() const
{
    return DLL_DeliveringPort();
}

// Returns 0 once the reply has been read into user, and 1 when the retries ran out, in which case
// user is left untouched. Fields that a short reply does not reach keep their earlier values.
int SYSTEM_DK::get_user_info(UserInformation_Model& user) const
{
    const ArgumentText account(user.account());
    auto reply = std::make_unique<ReplyBuffer>();
    // The clearing lambda goes to the retry loop so that text left by one attempt is not taken for
    // the answer of the next.
    const RetryOutcome outcome = run_with_retries(
        kUserInfoRetry, reply->text, [&](int) { reply->clear(); },
        [&] { return DLL_getinfor_user(account.c_str(), reply->text); });
    if (!outcome.succeeded)
        return 1;
    // Converted in place before the split, so the pieces stored in user are already local text.
    from_wire_text(reply->text, kReplySize);

    // "1#nickname,mobile,department,avatar,,,web uid"
    const std::vector<std::string> pieces = split_text(reply->text, ',');
    // The position of a piece decides its field. "1#Ann,555,Sales" has three pieces and sets
    // nickname, mobile and department only; pieces 4 and 5 are skipped.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        switch (i) {
        case 0: {
            // "1#Ann" splits into "1" and "Ann", and the second part is the nickname. Without a
            // '#' there is one part, and the placeholder text is stored instead.
            const std::vector<std::string> status = split_text(pieces[0], '#');
            user.set_nickname(status.size() > 1 ? cut_local_text(status[1], kBlockSize - 1)
                                                : local_literal(u8"未获取到"));
            break;
        }
        case 1:
            user.set_mobile(pieces[i]);
            break;
        case 2:
            user.set_department(pieces[i]);
            break;
        case 3:
            user.set_avatar(cut_local_text(pieces[i], kBlockSize - 1));
            break;
        case 6:
            user.set_web_uid(pieces[i]);
            break;
        default:
            break;
        }
    }
    return 0;
}

// Each converted text is a named local, so the pointers handed to the library stay valid until the
// call has returned.
void SYSTEM_DK::set_user_info(const UserInformation_Model& user) const
{
    const ArgumentText account(user.account(), ArgumentText::ToWire);
    const ArgumentText nickname(user.nickname(), ArgumentText::ToWire);
    const ArgumentText mobile(user.mobile(), ArgumentText::ToWire);
    const ArgumentText department(user.department(), ArgumentText::ToWire);
    DLL_setinfor_user(account.c_str(), nickname.c_str(), mobile.c_str(), department.c_str());
}

bool SYSTEM_DK::upload_image_data(const std::string& account, const std::string& picture) const
{
    // The library reads the picture from a buffer of this size; a larger one would be read past its end.
    if (picture.size() > kReplySize)
        return false;
    auto buffer = std::make_unique<ReplyBuffer>();
    // Copied by size, not as a string: picture bytes may include zeros, which is also why the size
    // goes to the library separately.
    std::memcpy(buffer->text, picture.data(), picture.size());
    const ArgumentText email(account);
    return DLL_upimagedata(email.c_str(), buffer->text, static_cast<int>(picture.size())) == 0;
}

int SYSTEM_DK::get_user_all_mac(const char* account, char* reply) const
{
    return DLL_getuserAllMac(account, reply);
}

// The machine is addressed by the first field of its record. Only the message is converted to wire
// text; the instance and the account are passed on without ToWire.
int SYSTEM_DK::send_message_to_mac(const std::string& account, const std::string& machine_entry,
                                   const std::string& message) const
{
    const ArgumentText text(message, ArgumentText::ToWire);
    std::vector<std::string> fields = record_fields(machine_entry);
    const ArgumentText instance(fields.front());
    const ArgumentText email(account);
    return DLL_sendmessagetoMac(email.c_str(), instance.c_str(), text.c_str());
}

int SYSTEM_DK::is_have_this_email(const char* email) const
{
    return DLL_isHaveThisEML(email);
}

int SYSTEM_DK::send_add_friend(const std::string& from, const std::string& to, const std::string& note,
                               int operation) const
{
    // Declared outside the try so that it survives an exception. The caller gets the result of the
    // last attempt, or 0 if the exception came before any call finished.
    int last = 0;
    try {
        const std::string wire_note = wire_text_bounded(note, kBlockSize - 1);
        const ArgumentText from_text(from);
        const ArgumentText to_text(to);
        std::unique_ptr<ArgumentText> note_text;
        // This call has no reply buffer, but the retry loop takes one, so it is given a single
        // zero character.
        char no_reply = '\0';
        // The argument is built anew from wire_note, which was converted and bounded once above.
        // ToWire is left out here because it would convert the note a second time.
        run_with_retries(
            kAddFriendRetry, &no_reply, [&](int) { note_text = std::make_unique<ArgumentText>(wire_note); },
            [&] {
                last = DLL_sendAddfriend(from_text.c_str(), to_text.c_str(), note_text->c_str(), operation);
                return last;
            });
    } catch (const std::exception&) {
        DebugStream() << u8"好友操作出现异常";
    }
    return last;
}

int SYSTEM_DK::user_add_batch_friends(const char* email, const char* list, const char* third, char* reply,
                                      int* length) const
{
    return DLL_userAddBatchFriends(email, list, third, reply, length);
}

int SYSTEM_DK::get_user_undetermined_friends(const char* account, char* reply, int* length) const
{
    return DLL_GetUserUndeterminedFriends(account, reply, length);
}

// Returns true only when a new list has been put in place. A false result can still have updated
// the user's own network key, since that step comes before the friends_known check.
bool SYSTEM_DK::get_friend_list(const std::string& account, int list_type, ManageNetObj& net) const
{
    if (account.empty())
        return false;
    const ArgumentText email(account);

    auto friends = std::make_unique<ReplyBuffer>();
    const RetryOutcome outcome = run_with_retries(
        kFriendListRetry, friends->text, [&](int) { friends->clear(); },
        [&] { return DLL_getFriendList(email.c_str(), list_type, friends->text, &friends->length); });
    // A worker asked to stop (a sign-out, a quit) makes no further call: the list is no longer wanted.
    if (!outcome.succeeded || WorkerStop::requested())
        return false;

    const UserInformation_Model own = net.my_user_info_copy();
    from_wire_text(friends->text, kReplySize);

    auto machines = std::make_unique<ReplyBuffer>();
    get_user_all_mac(email.c_str(), machines->text);
    if (WorkerStop::requested())
        return false;

    // Only a successful friend reply says who the friends are now; anything else (nothing came back, a
    // refusal) keeps the list the pages show, rather than emptying it of every friend.
    const bool friends_known = reply_status(friends->text) == ReplyStatus::Success;
    std::string pending;
    if (friends_known) {
        auto undetermined = std::make_unique<ReplyBuffer>();
        // A result of -1 leaves pending empty, and the list is still rebuilt from the friends and
        // machines.
        if (get_user_undetermined_friends(email.c_str(), undetermined->text, &undetermined->length) != -1)
            pending = undetermined->text;
    }
    // Runs even without a usable friend reply, because the own key may still be found. The list
    // built in that case is dropped further down.
    RebuiltFriendList rebuilt =
        rebuild_friend_list(own, reply_records(machines->text),
                            friends_known ? reply_records(friends->text) : std::vector<std::string>(), pending);

    net.lock_friend_list();
    // Checked under the list's lock, which the sign-out takes to empty the list after it asked the workers to
    // stop: the friends of a sign-in that has ended never reach the next one.
    if (WorkerStop::requested()) {
        net.unlock_friend_list();
        return false;
    }
    if (rebuilt.own_key_found) {
        // Takes a fresh copy and not the earlier own: library calls ran in between, and writing
        // the old copy back would undo any change made meanwhile.
        UserInformation_Model current = net.my_user_info_copy();
        current.set_network_key(rebuilt.own_key);
        net.set_my_user_info(current);
    }
    // The lock is released by hand, so every return after lock_friend_list needs its own unlock.
    if (!friends_known) {
        net.unlock_friend_list();
        return false;
    }
    net.friend_list() = std::move(rebuilt.list);
    net.unlock_friend_list();
    // Raised after the new list is in place, so whoever sees the new version finds the new list.
    net.bump_list_version();
    return true;
}

namespace {

// Shared retry path of the two group queries. The outputs are written only on success; after a
// failure they keep what the caller put there.
template <class Call>
void group_call(const RetryRule& rule, Call call, std::string& reply_out, int& length_out)
{
    auto reply = std::make_unique<ReplyBuffer>();
    const RetryOutcome outcome = run_with_retries(
        rule, reply->text, [&](int) { reply->clear(); }, [&] { return call(reply->text, &reply->length); });
    if (!outcome.succeeded)
        return;
    reply_out = reply->text;
    length_out = reply->length;
}

} // namespace

void SYSTEM_DK::get_user_group_ids(const std::string& account, std::string& reply_out, int& length_out) const
{
    if (account.empty())
        return;
    const ArgumentText email(account);
    // The lambda borrows email by reference, which works because group_call finishes its attempts
    // before it returns.
    group_call(
        kGroupIdsRetry, [&](char* reply, int* length) { return DLL_UserGroupID(email.c_str(), reply, length); },
        reply_out, length_out);
}

void SYSTEM_DK::get_group_members(int group_id, std::string& reply_out, int& length_out) const
{
    // Zero and negative ids make no call and leave both outputs as they were.
    if (group_id <= 0)
        return;
    group_call(
        kGroupMembersRetry, [&](char* reply, int* length) { return DLL_GroupMembers(group_id, reply, length); },
        reply_out, length_out);
}
