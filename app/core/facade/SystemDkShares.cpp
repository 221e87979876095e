// The facade's operations on shares, their followers and comments, store houses and sync folders.

#include "core/facade/SYSTEM_DK.h"

#include "TextHelpers.h"
#include "core/facade/FacadeBuffers.h"
#include "core/facade/LocalTexts.h"
#include "core/facade/ReplyGrammar.h"
#include "core/facade/WireText.h"
#include "peer/ManageNetObj.h"
#include "qt/LocalCodePage.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A follower list may name many more users than a 1024-byte argument holds; the library splits it into batches
// itself. Cut at the last whole entry that fits rather than inside one.
struct FollowerListText {
    explicit FollowerListText(const std::string& local)
    {
        bool whole = true;
        std::string wire = wire_text_bounded(local, kReplySize - 1, &whole);
        // The converter reads a bounded input, so a longer list is cut even when the conversion says whole.
        if (!whole || local.size() > kCodePageInputLimit) {
            // A text cut to "a@x,+1#b@x,+2#c@" goes back to "a@x,+1#b@x,+2". The last entry goes
            // even if the cut happened to fall at its end, since that cannot be told here. Without
            // any "#" the only entry may be incomplete, so nothing is kept.
            const std::size_t last = wire.rfind('#');
            wire.resize(last == std::string::npos ? 0 : last);
        }
        bounded_append(buffer->text, wire.c_str(), kReplySize);
    }
    const char* c_str() const { return buffer->text; }
    std::size_t size() const { return std::strlen(buffer->text); }

    // On the heap because of its 65535 bytes, and already allocated when the constructor's body
    // fills it. The pointer from c_str() lives as long as this object, so callers hold the object
    // in a named local across the library call.
    std::unique_ptr<ReplyBuffer> buffer = std::make_unique<ReplyBuffer>();
};

// Builds the file entry of a share from the path (field 1), size (2), time (6) and kind (8). The
// indexes are not checked here: the caller must pass at least 9 fields, and get_share_list asks
// for 12.
void fill_share_entry(NetShareFile& share, const std::vector<std::string>& fields)
{
    DK_Files entry;
    entry.set_path(fields[1]);
    entry.set_size_text(fields[2]);
    entry.set_time_text(fields[6]);
    const std::string& kind = fields[8];
    // The kind selects both the type text and the way the name is made. Folders and files are
    // named by the last part of the path, a disk by its whole path in brackets, the desktop by a
    // fixed word. Any other value, even an empty one, ends in the last branch as a shared file.
    if (kind == "1") {
        entry.set_type_text(local_literal(u8"文件夹"));
        entry.set_name(last_path_component(fields[1]));
    } else if (kind == "2") {
        entry.set_type_text(local_literal(u8"磁盘"));
        entry.set_name(local_literal(u8"本地磁盘（") + fields[1] + ")");
    } else if (kind == "3") {
        entry.set_type_text(local_literal(u8"桌面"));
        entry.set_name(local_literal(u8"桌面"));
    } else {
        entry.set_type_text(local_literal(u8"共享文件"));
        entry.set_name(last_path_component(fields[1]));
    }
    share.set_file(entry);
}

} // namespace

// Each text gets a converted buffer of its own that lives until the library has returned. The
// reply stays as the library wrote it: unlike get_shares, this does not convert it back.
int SYSTEM_DK::upload_share(const std::string& owner, const std::string& text2, const std::string& share_id,
                            const std::string& path, const std::string& size, const std::string& text6, int kind,
                            char* reply, int* length) const
{
    const ArgumentText a1(owner, ArgumentText::ToWire);
    const ArgumentText a2(text2, ArgumentText::ToWire);
    const ArgumentText a3(share_id, ArgumentText::ToWire);
    const ArgumentText a4(path, ArgumentText::ToWire);
    const ArgumentText a5(size, ArgumentText::ToWire);
    const ArgumentText a6(text6, ArgumentText::ToWire);
    return DLL_Client_UploadShare(a1.c_str(), a2.c_str(), a3.c_str(), a4.c_str(), a5.c_str(), a6.c_str(), kind,
                                  reply, length);
}

int SYSTEM_DK::delete_share(const std::string& owner, const std::string& share_id, char* reply, int* length) const
{
    const ArgumentText email(owner, ArgumentText::ToWire);
    const ArgumentText id(share_id, ArgumentText::ToWire);
    return DLL_Client_DeleteShare(email.c_str(), id.c_str(), reply, length);
}

// The followers come as "#"-joined entries such as "a@x,+1#b@x,-1", the form add_share_followers
// builds. They go through FollowerListText because an ArgumentText would be too short for a long
// list.
int SYSTEM_DK::add_share_follower(const std::string& owner, const std::string& share_id,
                                  const std::string& followers, char* reply, int* length) const
{
    const ArgumentText email(owner, ArgumentText::ToWire);
    const ArgumentText id(share_id, ArgumentText::ToWire);
    const FollowerListText list(followers);
    return DLL_Client_AddShareFollower(email.c_str(), id.c_str(), list.c_str(), reply, length);
}

int SYSTEM_DK::get_shares(const std::string& account, char* reply, int* length, int kind) const
{
    const ArgumentText email(account, ArgumentText::ToWire);
    const int result = DLL_Client_GetShares(email.c_str(), reply, length, kind);
    // Converts in place and whatever the result was, so the caller's buffer must really have
    // kReplySize bytes.
    from_wire_text(reply, kReplySize);
    return result;
}

std::list<NetShareFile> SYSTEM_DK::get_share_list(const std::string& account, const std::string& machine_key,
                                                  int kind, ManageNetObj& net, bool* complete) const
{
    std::list<NetShareFile> result;
    if (complete)
        *complete = true;
    auto reply = std::make_unique<ReplyBuffer>();
    if (get_shares(account, reply->text, &reply->length, kind) != 0) {
        if (complete)
            *complete = false;
        return result;
    }

    // Field 11 is the highest one read below, hence the minimum of 12; a shorter record never
    // reaches the unchecked indexes.
    for (const std::vector<std::string>& fields : reply_field_records(reply->text, 12)) {
        NetShareFile share;
        share.set_share_id(fields[0]);
        share.set_owner_email(fields[3]);
        share.set_fifth_text(fields[4]);
        share.set_sharer_machine_key(fields[5]);
        share.set_right(string_to_int(fields[7]));
        share.set_room_key(fields[9]);
        share.set_discussion_flag(string_to_int(fields[10]));
        share.set_comment_count(string_to_int(fields[11]));
        fill_share_entry(share, fields);

        if (kind != 0) {
            // A share offered from another machine of the account is not asked for here, so
            // passing over it leaves *complete alone.
            if (share.sharer_machine_key() != machine_key)
                continue;
            // Listed with no grants, a share whose followers did not load would have every grant withdrawn by
            // the next diff against it.
            share.set_owner_email(account);
            // The follower query takes the owner and id from the share itself, so both must be set
            // before this call.
            if (!load_share_followers(share)) {
                if (complete)
                    *complete = false;
                continue;
            }
            result.push_back(share);
        } else {
            if (share.sharer_machine_key() == machine_key)
                continue;
            // Online owners go to the front and the others to the back, which reverses the
            // server's order among the online ones: f1 (online), o1 (offline), f2 (online) are
            // listed as f2, f1, o1.
            share.set_owner_online(net.is_friend_machine(share.sharer_machine_key()));
            if (share.owner_online())
                result.push_front(share);
            else
                result.push_back(share);
        }
    }
    return result;
}

int SYSTEM_DK::get_share_comments(const std::string& email, const std::string& share_id, char* reply, int* length,
                                  int a, int b, int c, int d) const
{
    const ArgumentText account(email, ArgumentText::ToWire);
    const ArgumentText id(share_id, ArgumentText::ToWire);
    const int result = DLL_Client_GetShareComments(account.c_str(), id.c_str(), reply, length, a, b, c, d);
    from_wire_text(reply, kReplySize);
    return result;
}

// Gives the raw follower list, converted to local text but not parsed; load_share_followers turns
// it into grants.
int SYSTEM_DK::get_share_follower(const std::string& email, const std::string& share_id, char* reply,
                                  int* length) const
{
    const ArgumentText account(email, ArgumentText::ToWire);
    const ArgumentText id(share_id, ArgumentText::ToWire);
    const int result = DLL_Client_GetShareFollower(account.c_str(), id.c_str(), reply, length);
    from_wire_text(reply, kReplySize);
    return result;
}

int SYSTEM_DK::set_share_discussion(const std::string& email, const std::string& share_id, int flag) const
{
    const ArgumentText account(email, ArgumentText::ToWire);
    const ArgumentText id(share_id, ArgumentText::ToWire);
    auto reply = std::make_unique<ReplyBuffer>();
    const int result = DLL_Client_SetShareDiscussion(account.c_str(), id.c_str(), flag, reply->text, &reply->length);
    // The whole reply must match, so "1#x" is no success here, while create_store_sync_folder
    // looks at the first two characters only.
    if (std::strcmp(reply->text, "1#") == 0)
        return 0;
    // A refusal may come with the library's 0: it must never read as the server's yes.
    return result != 0 ? result : 1;
}

int SYSTEM_DK::create_store_sync_folder(const std::string& account, const std::string& machine_key,
                                        const std::string& store_id, const std::string& local_path,
                                        const std::string& folder_name, const std::string& folder_id,
                                        int value) const
{
    // Only the local path and the folder name are converted to wire text; the account, the machine
    // key and the ids go out as the program holds them.
    const ArgumentText a1(account);
    const ArgumentText a2(machine_key);
    const ArgumentText a3(store_id);
    const ArgumentText a4(local_path, ArgumentText::ToWire);
    const ArgumentText a5(folder_name, ArgumentText::ToWire);
    const ArgumentText a6(folder_id);
    auto reply = std::make_unique<ReplyBuffer>();
    DLL_Client_CreateStoreSyncFolder(a1.c_str(), a2.c_str(), a3.c_str(), a4.c_str(), a5.c_str(), a6.c_str(), value,
                                     reply->text, &reply->length);
    // The reply alone decides, as the library's result is not kept: "1#abc" gives 0, "-2#" or an
    // empty reply gives 1. Testing the "#" too keeps a status such as "10#" from passing for "1".
    return reply->text[0] == '1' && reply->text[1] == '#' ? 0 : 1;
}

int SYSTEM_DK::select_store_houses(const std::string& account, std::vector<StoreHouseRecord>& list, int kind) const
{
    // Cleared before the call, so a failed read cannot leave the houses of an earlier one in the
    // list.
    list.clear();
    const ArgumentText email(account, ArgumentText::ToWire);
    auto reply = std::make_unique<ReplyBuffer>();
    const int result = DLL_Client_SelectStoreHouse(email.c_str(), reply->text, &reply->length, kind);
    from_wire_text(reply->text, kReplySize);
    if (std::strncmp(reply->text, "1#", 2) != 0)
        return result;
    for (const std::vector<std::string>& fields : reply_field_records(reply->text, 12)) {
        StoreHouseRecord house;
        // The two numbers sit in the middle of the record: fields 0 to 7 fill texts 0 to 7, fields
        // 8 and 9 the integers, and fields 10 and 11 go to texts 8 and 9. From there on the text
        // index is two behind the field index.
        for (std::size_t i = 0; i < 8; ++i)
            house.texts[i] = fields[i];
        house.int1 = string_to_int(fields[8]);
        house.int2 = string_to_int(fields[9]);
        house.texts[8] = fields[10];
        house.texts[9] = fields[11];
        list.push_back(house);
    }
    return 0;
}

int SYSTEM_DK::add_store_house_sync_folder_follower(VL_WareHouse_Follower_Data request) const
{
    const ArgumentText owner(request.owner, ArgumentText::ToWire);
    const ArgumentText store_house(request.store_house, ArgumentText::ToWire);
    const ArgumentText folder(request.folder, ArgumentText::ToWire);
    std::string text;
    for (const FollowerEntry& follower : request.followers) {
        if (!text.empty())
            text += "#";
        // A right of 2 becomes "a@x,+2" and a right of -1 becomes "a@x,-1": the plus has to be
        // added by hand, while int_to_string writes the minus itself.
        text += follower.email + ",";
        text += follower.right >= 0 ? "+" + int_to_string(follower.right) : int_to_string(follower.right);
    }
    const FollowerListText list(text);
    // An entry that names an account has at least four characters, as in "a,+1". No followers give
    // length 0, and one with an empty email and right 1 gives ",+1", so both stop here. The length
    // is that of the list after any cut.
    if (list.size() <= 3)
        return -1;
    auto reply = std::make_unique<ReplyBuffer>();
    return DLL_Client_AddStoreHouseSyncFolderFollower(owner.c_str(), store_house.c_str(), folder.c_str(),
                                                      list.c_str(), request.flag, reply->text, &reply->length);
}

bool SYSTEM_DK::load_share_followers(ShareFile& share) const
{
    auto reply = std::make_unique<ReplyBuffer>();
    const int result = get_share_follower(share.owner_email(), share.share_id(), reply->text, &reply->length);
    // A refusal such as "-2#" holds no records and would read as a share without grants, so it is
    // turned away even when the library returned 0.
    if (result != 0 || reply_status(reply->text) == ReplyStatus::Refused)
        return false;
    // "1#account,right,third#...#"
    std::vector<FilePermission> grants;
    for (const std::vector<std::string>& fields : reply_field_records(reply->text, 3)) {
        FilePermission grant(fields[0], string_to_int(fields[1]));
        grant.set_third_value(string_to_int(fields[2]));
        grants.push_back(grant);
    }
    // Set only after the whole list was parsed, so the failure path above leaves the old grants in
    // place. A reply of "1#" is a valid answer and empties them.
    share.set_permissions(grants);
    return true;
}

// Both shares are taken by value because the comparison uses up their grant lists; the caller's
// shares stay as they are.
bool SYSTEM_DK::add_share_followers(ShareFile stored, ShareFile wanted) const
{
    if (stored.share_id() != wanted.share_id() || stored.owner_email() != wanted.owner_email())
        return false;

    std::vector<std::string> changes;
    std::vector<FilePermission>& kept = stored.permissions();
    std::vector<FilePermission>& wished = wanted.permissions();
    // Pairs the grants by account and erases each pair from both lists, so that kept ends with the
    // withdrawn grants and wished with the new ones. Stored a:1, b:2, c:1 against wanted a:1, b:3,
    // d:2 notes "b,+3" and leaves c in kept and d in wished; the list sent is then
    // "b,+3#c,-1#d,+2".
    for (auto it = kept.begin(); it != kept.end();) {
        auto match = std::find_if(wished.begin(), wished.end(),
                                  [&](const FilePermission& grant) { return grant.account() == it->account(); });
        if (match == wished.end()) {
            ++it;
            continue;
        }
        if (match->right() != it->right())
            changes.push_back(match->account() + ",+" + int_to_string(match->right()));
        wished.erase(match);
        // erase returns the grant after the removed one, so the loop steps forward by itself only
        // when nothing matched.
        it = kept.erase(it);
    }
    for (const FilePermission& gone : kept)
        changes.push_back(gone.account() + ",-1");
    for (const FilePermission& added : wished)
        changes.push_back(added.account() + ",+" + int_to_string(added.right()));
    if (changes.empty())
        return false;

    std::string list;
    // The "#" goes only between entries, with none at the end, unlike the server's own lists.
    for (const std::string& change : changes)
        list += (list.empty() ? "" : "#") + change;
    // The same list is sent each time, with a new reply buffer so that no text of a failed try
    // remains. The first result of 0 ends the tries.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto reply = std::make_unique<ReplyBuffer>();
        if (add_share_follower(stored.owner_email(), stored.share_id(), list, reply->text, &reply->length) == 0)
            return true;
    }
    return false;
}

bool SYSTEM_DK::delete_share_on_server(const ShareFile& share) const
{
    // The buffer is there for the library to write into; its text is dropped and only the result
    // is passed on.
    auto reply = std::make_unique<ReplyBuffer>();
    return delete_share(share.owner_email(), share.share_id(), reply->text, &reply->length) == 0;
}
