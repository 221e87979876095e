#pragma once
// What a share action tells the friends concerned: the notices (one per friend and event) and the followers of
// a store-house sync folder, worked out from the grants before and after the action; and the reading of the
// server's machine list that the notices are sent to.

#include "core/records/FilePermission.h"
#include "core/records/FileShareMsgDataModel.h"
#include "core/records/StoreSyncFolderRecord.h"
#include "core/records/VL_WareHouse_Follower_Data.h"

#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace share_notices {

// The notice texts (8-bit, as they travel); name is the item's shown name.
std::string shared_text(const std::string& name, int right);
std::string changed_text(const std::string& name, int old_right, int new_right);
std::string withdrawn_text(const std::string& name);

struct Outcome {
    std::list<FileShareMsgDataModel> notices;
    std::vector<FollowerEntry> followers;
};

// A new share: one kind-1 notice and one follower per grant, in order.
Outcome for_new_share(const std::vector<FilePermission>& grants, const std::string& name, const std::string& path,
                      const std::string& folder_flag);
// A change: right changes (old order), then losses (old order), then gains (new order). A friend whose right
// only changed gets a notice but no follower entry.
Outcome for_change(std::vector<FilePermission> old_grants, std::vector<FilePermission> new_grants,
                   const std::string& name, const std::string& path, const std::string& folder_flag);
// A withdrawal: one kind-3 notice per grant, with no path and the flag "0".
std::list<FileShareMsgDataModel> for_withdrawal(const std::vector<FilePermission>& grants, const std::string& name);

// The (instance id, IP) pairs of a "code#id,ip#id,ip#" reply; pieces of 10 characters or fewer, or with
// fewer than two fields, are skipped.
std::vector<std::pair<std::string, std::string>> machine_entries(const std::string& reply);

// The first sync folder, in list order, whose local path holds the path (compared by component): its sync id
// and the path's components below it ("/a/b", empty for the folder itself).
bool find_sync_folder(const std::vector<StoreSyncFolderRecord>& folders, const std::string& path,
                      std::string& folder_id, std::string& rest);
// The follower record of an item inside a sync folder, without followers yet; nothing for an item in none.
std::optional<VL_WareHouse_Follower_Data> sync_follower_record(const std::vector<StoreSyncFolderRecord>& folders,
                                                               const std::string& owner, const std::string& path,
                                                               const std::string& folder_flag);
// A withdrawal's followers: every friend who had the share is no longer one.
std::vector<FollowerEntry> withdrawn_followers(const std::vector<FilePermission>& grants);

// The followers as the server takes them: "account,+1#account,-1".
std::string follower_text(const std::vector<FollowerEntry>& followers);

// The notice's archive as sent in one chat block. An archive that would not fit is sent without the path (and
// then with the name part of the text shortened) rather than cut, which the receiver could not read.
std::string wire_text(FileShareMsgDataModel notice);

constexpr std::size_t kMaxWireText = 1024;

} // namespace share_notices
