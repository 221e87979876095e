/*
 * Turns share grants into the notices and follower entries that tell friends about a new, changed
 * or withdrawn share. A change is worked out by pairing old and new grants by account; what stays
 * unpaired is a loss or a gain. Other functions parse the machine list, place a path inside a sync
 * folder and write followers and notices as text for sending. The functions keep no state between
 * calls. Notice texts are GBK bytes, so sizes and limits count bytes, not characters.
 */
#include "sharing/shares/ShareNotices.h"

#include "TextSplit.h"
#include "core/facade/SystemServices.h"
#include "qt/GbkCodec.h"

#include <QString>
#include <cstdlib>

namespace share_notices {

namespace {

// The literals are UTF-8 in the source and are converted here, so that they can be joined with
// names that are already GBK.
std::string notice_gbk(const char* utf8) { return to_gbk(QString::fromUtf8(utf8)); }

// Followers use their own numbering: 1 for all rights, 2 for every other right. The minus sign for
// a removed follower is added by the callers that build such entries.
int follower_right(int right) { return right == FilePermission::kAllRights ? 1 : 2; }

FileShareMsgDataModel notice_for(const std::string& account, const std::string& text, int kind,
                                 const std::string& path, const std::string& flag)
{
    FileShareMsgDataModel notice = FileShareMsgDataModel::make(account, text, kind);
    notice.set_text1(path);
    notice.set_text5(flag);
    return notice;
}

} // namespace

// The name goes in unconverted and must already be GBK. Any right other than kAllRights is
// described as view-only.
std::string shared_text(const std::string& name, int right)
{
    return notice_gbk("  共享了文件《") + name + notice_gbk(right == FilePermission::kAllRights ? "》(所有权限)" : "》(浏览权限)");
}

std::string changed_text(const std::string& name, int old_right, int new_right)
{
    // The lower number is taken as the wider right, so a rise reads as a reduction to view-only.
    // Equal rights would fall into the other text, which is why for_change calls this only when
    // they differ.
    return notice_gbk("  修改了文件《") + name +
           notice_gbk(old_right < new_right ? "》的共享权限（所有权限->浏览权限）" : "》的共享权限（浏览权限->所有权限）");
}

std::string withdrawn_text(const std::string& name) { return notice_gbk("  取消了共享文件《") + name + notice_gbk("》"); }

Outcome for_new_share(const std::vector<FilePermission>& grants, const std::string& name, const std::string& path,
                      const std::string& folder_flag)
{
    Outcome out;
    for (const FilePermission& grant : grants) {
        out.followers.push_back(FollowerEntry{follower_right(grant.right()), grant.account()});
        out.notices.push_back(notice_for(grant.account(), shared_text(name, grant.right()),
                                         FileShareMsgDataModel::Created, path, folder_flag));
    }
    return out;
}

// Takes both lists by value because pairing uses them up. With old a:all, b:view and new a:view,
// c:all, a gets a RightChanged notice, b a Cancelled notice and follower -1, and c a Created
// notice and follower 1.
Outcome for_change(std::vector<FilePermission> old_grants, std::vector<FilePermission> new_grants,
                   const std::string& name, const std::string& path, const std::string& folder_flag)
{
    Outcome out;
    for (auto old_it = old_grants.begin(); old_it != old_grants.end();) {
        auto match = new_grants.begin();
        while (match != new_grants.end() && match->account() != old_it->account())
            ++match;
        // An old grant without a partner stays in the list, and the loop after this one treats it
        // as lost.
        if (match == new_grants.end()) {
            ++old_it;
            continue;
        }
        if (old_it->right() != match->right())
            out.notices.push_back(notice_for(match->account(), changed_text(name, old_it->right(), match->right()),
                                             FileShareMsgDataModel::RightChanged, path, folder_flag));
        // Both halves of the pair go, even when the right is unchanged, or the friend would be
        // reported as lost and gained. The erasures come last because the notice above still reads
        // through both iterators.
        new_grants.erase(match);
        old_it = old_grants.erase(old_it);
    }
    for (const FilePermission& lost : old_grants) {
        out.followers.push_back(FollowerEntry{-1, lost.account()});
        out.notices.push_back(notice_for(lost.account(), withdrawn_text(name), FileShareMsgDataModel::Cancelled,
                                         path, folder_flag));
    }
    for (const FilePermission& gained : new_grants) {
        out.followers.push_back(FollowerEntry{follower_right(gained.right()), gained.account()});
        out.notices.push_back(notice_for(gained.account(), shared_text(name, gained.right()),
                                         FileShareMsgDataModel::Created, path, folder_flag));
    }
    return out;
}

// Builds notices only; the matching follower entries come from withdrawn_followers.
std::list<FileShareMsgDataModel> for_withdrawal(const std::vector<FilePermission>& grants, const std::string& name)
{
    std::list<FileShareMsgDataModel> notices;
    for (const FilePermission& grant : grants)
        notices.push_back(
            FileShareMsgDataModel::make(grant.account(), withdrawn_text(name), FileShareMsgDataModel::Cancelled));
    return notices;
}

std::vector<std::pair<std::string, std::string>> machine_entries(const std::string& reply)
{
    std::vector<std::pair<std::string, std::string>> machines;
    const std::vector<std::string> pieces = split_text(reply, '#');
    if (pieces.size() <= 2)
        return machines;
    // The first and last pieces are left out, so four pieces give indexes 1 and 2. The size check
    // above returns early when nothing lies between them.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        if (pieces[i].size() <= 10)
            continue;
        // Caps an entry at 1024 bytes before it is split. Fields after the second are ignored.
        const std::vector<std::string> fields = split_text(pieces[i].substr(0, 1024), ',');
        if (fields.size() < 2)
            continue;
        machines.emplace_back(fields[0], fields[1]);
    }
    return machines;
}

// On failure folder_id keeps the caller's value, so use it only after a true result. An empty path
// returns before either output is touched.
bool find_sync_folder(const std::vector<StoreSyncFolderRecord>& folders, const std::string& path,
                      std::string& folder_id, std::string& rest)
{
    if (path.empty())
        return false;
    for (const StoreSyncFolderRecord& folder : folders) {
        // A folder without a local path is skipped before the comparison, so it cannot claim an
        // item.
        if (folder.local_path().empty() || !sub_path_rest(folder.local_path(), path, rest))
            continue;
        folder_id = folder.sync_uuid();
        return true;
    }
    // The comparisons above are handed rest to write to, so it is emptied when no folder matched.
    rest.clear();
    return false;
}

std::optional<VL_WareHouse_Follower_Data> sync_follower_record(const std::vector<StoreSyncFolderRecord>& folders,
                                                               const std::string& owner, const std::string& path,
                                                               const std::string& folder_flag)
{
    std::string folder_id;
    std::string rest;
    // A folder that matches but has an empty sync id also gives no record, as store_house is
    // filled from that id.
    if (owner.empty() || !find_sync_folder(folders, path, folder_id, rest) || folder_id.empty())
        return std::nullopt;
    VL_WareHouse_Follower_Data record;
    record.owner = owner;
    record.store_house = folder_id;
    // The flag is appended without a separator: "/a/b" with flag "0" becomes "/a/b0".
    record.folder = rest + folder_flag;
    return record;
}

std::vector<FollowerEntry> withdrawn_followers(const std::vector<FilePermission>& grants)
{
    std::vector<FollowerEntry> followers;
    for (const FilePermission& grant : grants)
        followers.push_back({-1, grant.account()});
    return followers;
}

std::string follower_text(const std::vector<FollowerEntry>& followers)
{
    std::string text;
    for (const FollowerEntry& follower : followers) {
        if (!text.empty())
            text += '#';
        // The sign is written separately from the absolute value, so 2 becomes "+2" and -1 becomes
        // "-1". Zero would count as positive.
        text += follower.email + ',' + (follower.right < 0 ? "-" : "+") + std::to_string(std::abs(follower.right));
    }
    return text;
}

// Shrinks the notice in steps and returns the first archive of at most kMaxWireText bytes. An
// empty result means that the other fields alone leave no room for a text. The notice is a copy,
// so the caller's keeps its path and full text.
std::string wire_text(FileShareMsgDataModel notice)
{
    std::string text = notice.to_archive_text();
    if (text.size() <= kMaxWireText)
        return text;
    notice.set_text1(std::string());
    text = notice.to_archive_text();
    if (text.size() <= kMaxWireText)
        return text;
    // Still too long: the item's name is what makes it so. Keep the text's start, cut on a character
    // boundary, and close it so that it reads as one notice.
    const QString whole = from_gbk(notice.notice());
    // Everything in the archive except the text, plus 8 bytes of reserve, 4 of which the closing
    // characters use in GBK. An archive of 1100 bytes with a 200-byte text gives an overhead of
    // 908 and leaves 116 bytes for the start of the text.
    const std::size_t overhead = text.size() - notice.notice().size() + 8;
    // Also keeps the unsigned subtraction below from wrapping round.
    if (overhead >= kMaxWireText)
        return std::string();
    const std::size_t room = kMaxWireText - overhead;
    notice.set_notice(to_gbk_bounded(whole, room) + notice_gbk("…》"));
    return notice.to_archive_text().substr(0, kMaxWireText);
}

} // namespace share_notices
