// The peer operations on shared files: listing the shares a friend may see and a shared folder, making,
// renaming and deleting inside a share, searching it, and the file-time check before a transfer.
// Every path a peer names goes through ShareAccess before anything touches the disk.

#include "peer/ClientAction.h"

#include "StringArchive.h"
#include "archive/ArchiveFiles.h"
#include "core/localfiles/DirListing.h"
#include "core/network/ManageNetObj.h"
#include "peer/ShareAccess.h"
#include "qt/GbkCodec.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// One byte less than a block. A longer entry is dropped by entry_texts, while cut_text shortens
// names and keywords to this length.
constexpr std::size_t kMaxText = kBlockSize - 1;
// Starting value for the search for the smallest right in op_list_shares, so it must stay above
// every real right. If it is still there after all grants, the requester has none.
constexpr int kNoRight = 100000;
constexpr int kSendDirection = 100;  // the requester sends the file here
constexpr int kFetchDirection = 200; // the requester fetches it from here

std::string cut_text(const std::string& text)
{
    return text.size() > kMaxText ? text.substr(0, kMaxText) : text;
}

// Removes spaces everywhere, not just at the ends: "a b " becomes "ab". Other white space stays.
std::string without_blanks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// An archive as a block carries it: no closing line break.
std::string block_archive(const std::function<void(ArchiveOut&)>& fill)
{
    std::string text = archive_to_text(fill);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The head of an answer: the tag and one number, which is the count of entry blocks that follow or
// the result of a change.
std::string head_text(int n)
{
    StringArchive writer("");
    writer.write_string(ClientAction::kTag);
    writer.write_int(n);
    return writer.text();
}

// The extra flag tells a refused folder from an empty one: both have the count 0, but the flag is
// 0 for the first and 1 for the second.
std::string head_text(int n, bool flag)
{
    StringArchive writer("");
    writer.write_string(ClientAction::kTag);
    writer.write_int(n);
    writer.write_int(flag ? 1 : 0);
    return writer.text();
}

// One block per entry. An entry whose archive would not fit a block is left out: cut, it would not read.
std::vector<std::string> entry_texts(const std::list<DK_Files>& entries)
{
    std::vector<std::string> texts;
    for (const DK_Files& entry : entries) {
        std::string text = block_archive([&](ArchiveOut& ar) { ar << entry; });
        if (text.size() <= kMaxText)
            texts.push_back(std::move(text));
    }
    return texts;
}

void send_entries(PeerConnection& connection, const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        connection.send_block(make_block(text));
}

void send_result(PeerConnection& connection, int result)
{
    connection.send_block(make_block(head_text(result)));
}

std::string join(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

} // namespace

// Empty without a network manager; op_list_shares then shows no share at all.
std::string ClientAction::own_account() const
{
    return net_ != nullptr ? net_->my_user_info_copy().account() : std::string();
}

std::list<ShareFile> ClientAction::copy_shares() const
{
    // Without a network manager there are no shares, so the operations have nothing to look a path
    // up in.
    if (net_ == nullptr)
        return {};
    net_->lock_share_file_list();
    std::list<ShareFile> copy = net_->share_file_list();
    net_->unlock_share_file_list();
    return copy;
}

ClientAction::OpResult ClientAction::op_list_shares(StringArchive& request, PeerConnection& connection)
{
    // Fields are read by position, so one that is not used must still be read to reach the next.
    request.read_string(); // the requester's address, not needed
    std::string requester = cut_text(request.read_string());
    if (!request.good()) {
        connection.close();
        return OpResult::end;
    }
    // A name the connection does not show is an unknown account: it sees no share.
    if (!binds(connection, requester))
        requester.clear();
    const std::string own = without_blanks(cut_text(own_account()));
    std::list<DK_Files> visible;
    for (const ShareFile& share : copy_shares()) {
        // An empty own account would match a share whose owner is empty too, so it is ruled out
        // first. Shares of other owners in the list are not offered.
        if (own.empty() || without_blanks(cut_text(share.owner_email())) != own)
            continue;
        int right = kNoRight;
        for (const FilePermission& grant : share.permissions()) {
            // Several grants may name the same account; the lowest number wins. With grants 3 and
            // 1 the value goes from 100000 to 3 and then to 1.
            if (!requester.empty() && without_blanks(cut_text(grant.account())) == requester)
                right = std::min(right, grant.right());
        }
        if (right == kNoRight)
            continue;
        // Works on a copy: the right and type set below are for this requester's answer and must
        // not change the share's record.
        DK_Files entry = share.file();
        entry.set_right(right);
        // A friend's browser opens or downloads the item by its type: what it is now, not what was recorded.
        DirListing::type_as_on_disk(entry);
        visible.push_back(std::move(entry));
    }
    // The texts are built before the head is sent because entries too long for a block drop out.
    // The count must be that of the blocks that really follow, or the peer would wait for one that
    // never comes.
    const std::vector<std::string> texts = entry_texts(visible);
    connection.send_block(make_block(head_text(static_cast<int>(texts.size()))));
    send_entries(connection, texts);
    return OpResult::next;
}

ClientAction::OpResult ClientAction::op_list_folder(StringArchive& request, PeerConnection& connection)
{
    std::string path = request.read_string();
    std::string requester = request.read_string();
    // Unlike the other operations, an unreadable request does not close the connection here. It
    // goes on through the same checks with an empty path, and the peer still gets a head block.
    if (!request.good()) {
        path.clear();
        requester = "111";
    }
    if (!binds(connection, requester))
        requester.clear();
    const std::list<ShareFile> shares = copy_shares();
    const ShareAccess::Lookup lookup = ShareAccess::find(shares, own_account(), path);
    // Needs both a place inside an own share and a read right for the named account, whose name
    // was cleared above if the connection is not bound to it.
    const bool granted = lookup.found() && ShareAccess::may_read(lookup, requester);
    std::vector<std::string> texts;
    // A refused folder is not even listed.
    if (granted)
        texts = entry_texts(DirListing(lookup.path).list_folder().entries());
    // The peer reads the count and then the flag. A granted folder with three entries gives 3 and
    // 1; a refused one gives 0 and 0 and no entry blocks.
    connection.send_block(make_block(head_text(static_cast<int>(texts.size()), granted)));
    send_entries(connection, texts);
    return OpResult::next;
}

namespace {

// Whether one of the accounts bound to the connection may change the place.
bool someone_may_write(const ShareAccess::Lookup& lookup, const std::vector<std::string>& accounts)
{
    // One account with the right is enough, since several can be bound to a connection. With no
    // bound account the answer is false.
    for (const std::string& account : accounts) {
        if (ShareAccess::may_write(lookup, account))
            return true;
    }
    return false;
}

// Used by op_search, whose request names no account, so the right has to come from those bound to
// the connection.
bool someone_may_read(const ShareAccess::Lookup& lookup, const std::vector<std::string>& accounts)
{
    for (const std::string& account : accounts) {
        if (ShareAccess::may_read(lookup, account))
            return true;
    }
    return false;
}

} // namespace

// The path of a plain name below folder inside an own share where an account bound to the connection holds
// all rights; empty otherwise.
QString ClientAction::writable_target(const std::string& folder, const std::string& name,
                                      const std::vector<std::string>& accounts) const
{
    // The name is checked before it is joined to the folder, so that it can only add one entry to
    // the path. Without a bound account nobody could hold the right, and the share list need not
    // be copied.
    if (!ShareAccess::is_plain_name(name) || accounts.empty())
        return QString();
    const std::list<ShareFile> shares = copy_shares();
    const ShareAccess::Lookup target =
        ShareAccess::find(shares, own_account(), join(folder, name), ShareAccess::Reach::below);
    // Returns the path the lookup arrived at, not the text the peer sent; callers must work on
    // this one. They take an empty result as a refusal.
    return target.found() && someone_may_write(target, accounts) ? target.path : QString();
}

ClientAction::OpResult ClientAction::op_make_folder(StringArchive& request, PeerConnection& connection)
{
    // The name comes before its parent folder. The third field is not used, but it is read so that
    // good() also covers a request that ends too early.
    const std::string name = request.read_string();
    const std::string parent = request.read_string();
    request.read_string();
    if (!request.good()) {
        connection.close();
        return OpResult::end;
    }
    // Stays at kFailed when the target is refused: the peer gets an ordinary result and the
    // connection remains open for its next request.
    int result = PeerFileOps::kFailed;
    const QString target = writable_target(parent, name, bound_accounts(connection));
    if (!target.isEmpty())
        result = PeerFileOps::make_folder(target);
    send_result(connection, result);
    return OpResult::next;
}

ClientAction::OpResult ClientAction::op_rename(StringArchive& request, PeerConnection& connection)
{
    // The new name comes first and the current one last. Swapping the reads would turn the rename
    // round.
    const std::string new_name = request.read_string();
    const std::string folder = request.read_string();
    const std::string current_name = request.read_string();
    if (!request.good()) {
        connection.close();
        return OpResult::end;
    }
    int result = PeerFileOps::kFailed;
    if (ShareAccess::is_plain_name(new_name) && ShareAccess::is_plain_name(current_name)) {
        // Both lookups use one copy of the share list, so a change to the shares in between cannot
        // have the two names judged by different lists. This is also why writable_target, which
        // makes its own copy, is not called twice.
        const std::list<ShareFile> shares = copy_shares();
        const std::string own = own_account();
        const ShareAccess::Lookup from =
            ShareAccess::find(shares, own, join(folder, current_name), ShareAccess::Reach::below);
        const ShareAccess::Lookup to = ShareAccess::find(shares, own, join(folder, new_name), ShareAccess::Reach::below);
        const std::vector<std::string> accounts = bound_accounts(connection);
        // The old and the new place must each be found and be writable, because a right on one
        // does not show a right on the other.
        if (from.found() && to.found() && someone_may_write(from, accounts) && someone_may_write(to, accounts))
            result = PeerFileOps::rename_entry(from.path, to.path);
    }
    send_result(connection, result);
    return OpResult::next;
}

ClientAction::OpResult ClientAction::op_delete(StringArchive& request, PeerConnection& connection)
{
    const std::string name = request.read_string();
    const std::string folder = request.read_string();
    request.read_string();
    if (!request.good()) {
        connection.close();
        return OpResult::end;
    }
    int result = PeerFileOps::kFailed;
    // The same check as for making a folder: delete_entry is reached only with the path that
    // writable_target approved.
    const QString target = writable_target(folder, name, bound_accounts(connection));
    if (!target.isEmpty())
        result = PeerFileOps::delete_entry(target);
    send_result(connection, result);
    return OpResult::next;
}

ClientAction::OpResult ClientAction::op_search(StringArchive& request, PeerConnection& connection)
{
    const std::string keyword = cut_text(request.read_string());
    const std::string folder = request.read_string();
    if (!request.good()) {
        connection.close();
        return OpResult::end;
    }
    std::vector<std::string> texts;
    const std::list<ShareFile> shares = copy_shares();
    const ShareAccess::Lookup lookup = ShareAccess::find(shares, own_account(), folder);
    // A refused folder and a search without hits give the same answer, a count of 0. The keyword
    // arrives in GBK and is converted before the search, which is held to search_limits_ as
    // measured by search_clock_.
    if (lookup.found() && someone_may_read(lookup, bound_accounts(connection)))
        texts = entry_texts(PeerFileOps::search(lookup.path, from_gbk(keyword), search_limits_, search_clock_));
    connection.send_block(make_block(head_text(static_cast<int>(texts.size()))));
    send_entries(connection, texts);
    return OpResult::next;
}

ClientAction::OpResult ClientAction::op_file_time(StringArchive& request, PeerConnection& connection)
{
    // Order of the request: account, direction, path, then the modification time of the
    // requester's copy. The answer holds the tag, the verdict and the time found here.
    const std::string account = request.read_string();
    const int direction = request.read_int();
    const std::string path = request.read_string();
    const unsigned sent_time = request.read_unsigned();
    if (!request.good()) {
        connection.close();
        return OpResult::end;
    }
    bool granted = false;
    std::uint32_t time = 0;
    // An empty account or path, a zero direction or a zero time is answered with a refusal and the
    // time 0, as is an account the connection is not bound to.
    if (!account.empty() && !path.empty() && direction != 0 && sent_time != 0 && binds(connection, account)) {
        const std::list<ShareFile> shares = copy_shares();
        const ShareAccess::Lookup lookup = ShareAccess::find(shares, own_account(), path);
        // Only a requester with a grant there learns anything about the file.
        const int right = lookup.found() ? ShareAccess::right_of(lookup, account) : 0;
        // A file the requester wants to send need not exist here yet. For any other direction a
        // missing file leaves the time at 0 and the verdict at refused.
        if (right != 0 && (QFileInfo::exists(lookup.path) || direction == kSendDirection)) {
            time = PeerFileOps::modified_time(lookup.path);
            // Equal times mean there is nothing to transfer. If the file here has 1500 and the
            // requester sent 1700 to fetch it, the answer is granted with 1500; had it sent 1500,
            // the answer would be not granted, still with 1500. Only the difference counts, not
            // which copy is newer.
            if (time != sent_time) {
                // Sending changes the file here and so needs all rights; for fetching, any right
                // is enough. Another direction, say 300, learns the time but is not granted.
                granted = (direction == kSendDirection && right == FilePermission::kAllRights)
                    || direction == kFetchDirection;
            }
        }
    }
    const std::string text = block_archive([&](ArchiveOut& ar) {
        ar << std::string(kTag) << granted << time;
    });
    connection.send_block(make_block(text));
    return OpResult::next;
}
