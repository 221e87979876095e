// The network manager's lists and lookups.

#include "core/network/ManageNetObj.h"
#include "core/network/FriendPrinterLimits.h"

#include "TextHelpers.h"
#include "qt/GbkCodec.h"

#include <QFileInfo>

namespace {

// Instance ids shorter than this carry no machine key worth comparing.
constexpr std::size_t kMachineKeyInstanceMin = 11;
// Shorter account or instance texts never match in the lookups that use this, which also rules out
// empty ones.
constexpr std::size_t kLookupMin = 4;

// The stored path is GBK text and is decoded before the disk is asked. An empty path counts as
// gone.
bool share_path_exists(const ShareFile& share)
{
    const QString path = from_gbk(share.file().get_path());
    return !path.isEmpty() && QFileInfo::exists(path);
}

} // namespace

// The record is both key and result: its account selects the entry, and the first match overwrites
// it whole. Without a match it stays as passed in. An account can have several entries, one per
// instance, so list order decides which is returned.
bool ManageNetObj::find_friend(UserInformation_Model& record)
{
    const std::string account = record.account();
    std::lock_guard<std::mutex> lock(friend_mutex_);
    for (const UserInformation_Model& item : friend_list_) {
        if (item.account() == account) {
            record = item;
            return true;
        }
    }
    return false;
}

// An empty result can mean an unknown account or a friend whose nickname is empty.
std::string ManageNetObj::friend_nickname(std::string account)
{
    std::lock_guard<std::mutex> lock(friend_mutex_);
    for (const UserInformation_Model& item : friend_list_) {
        if (item.account() == account)
            return item.nickname();
    }
    return std::string();
}

void ManageNetObj::copy_friend_list(std::list<UserInformation_Model>& out)
{
    std::list<UserInformation_Model> copy;
    {
        std::lock_guard<std::mutex> lock(friend_mutex_);
        copy = friend_list_;
    }
    // Appends to what the caller already has in out. The splice only moves nodes and runs after
    // the mutex is released.
    out.splice(out.end(), copy);
}

bool ManageNetObj::is_friend_machine(std::string machine_key)
{
    std::list<UserInformation_Model> copy;
    copy_friend_list(copy);
    for (const UserInformation_Model& item : copy) {
        const std::string id = item.instance_id();
        // By the layout of client_instance_id, version 338100 gives the prefix "@C++3381|", 9
        // characters, so the minimum of 11 asks for at least two characters of key. Entries with
        // an empty instance id are skipped too.
        if (id.size() >= kMachineKeyInstanceMin && second_bar_field(id) == machine_key)
            return true;
    }
    return false;
}

UserInformation_Model ManageNetObj::friend_by_machine(std::string machine_key)
{
    std::list<UserInformation_Model> copy;
    copy_friend_list(copy);
    for (const UserInformation_Model& item : copy) {
        const std::string id = item.instance_id();
        if (id.size() >= kMachineKeyInstanceMin && second_bar_field(id) == machine_key)
            return item;
    }
    // No match gives a default-constructed record, not an error.
    return UserInformation_Model();
}

UserInformation_Model ManageNetObj::friend_by_account(std::string account)
{
    UserInformation_Model own = my_user_info_copy();
    // The own account is answered first, from a copy stripped of instance and addresses, so the
    // result names the account and not this machine. The manager's own record keeps its values.
    if (account == own.account()) {
        own.set_instance_id(std::string());
        own.set_second_address(std::string());
        own.set_ip(std::string());
        return own;
    }
    std::list<UserInformation_Model> copy;
    copy_friend_list(copy);
    for (const UserInformation_Model& item : copy) {
        // Only an entry without an instance id matches. A friend whose entries all carry an
        // instance is not found here.
        if (item.instance_id().empty() && item.account().size() >= kLookupMin && item.account() == account)
            return item;
    }
    return UserInformation_Model();
}

bool ManageNetObj::instance_and_ip_by_machine(std::string machine_key, std::string* instance, std::string* ip)
{
    // This machine's own key is refused before the friends are searched. On false, neither output
    // is written; either pointer may be null.
    if (machine_key == second_bar_field(my_user_info_copy().instance_id()))
        return false;
    std::list<UserInformation_Model> copy;
    copy_friend_list(copy);
    for (const UserInformation_Model& item : copy) {
        const std::string id = item.instance_id();
        if (id.size() >= kLookupMin && item.account().size() >= kLookupMin && second_bar_field(id) == machine_key) {
            if (instance != nullptr)
                *instance = id;
            if (ip != nullptr)
                *ip = item.ip();
            return true;
        }
    }
    return false;
}

// Clears the matching entry, then erases it unless it is the last one of a friend's account. With
// entries for instances X and Y, dropping X erases its entry; dropping Y then leaves one entry
// with state 0 and no instance, the kind friend_by_account looks for.
bool ManageNetObj::drop_friend_instance(std::string account, std::string instance)
{
    const bool own = account == my_user_info_copy().account();
    int records = 0;
    auto matched = friend_list_.end();
    for (auto it = friend_list_.begin(); it != friend_list_.end(); ++it) {
        if (it->account() != account)
            continue;
        // Counts every entry of the account, so the loop must run to the end even after a match;
        // the erase waits for the full count.
        ++records;
        if (it->instance_id() == instance) {
            it->set_state(0);
            it->set_instance_id(std::string());
            matched = it;
        }
    }
    if (matched == friend_list_.end())
        return false;
    if (records > 1 || own)
        friend_list_.erase(matched);
    return true;
}

void ManageNetObj::copy_share_print_list(std::list<SharePrint>& out)
{
    std::list<SharePrint> copy;
    {
        std::lock_guard<std::mutex> lock(printer_mutex_);
        copy = share_print_list_;
    }
    out.splice(out.end(), copy);
}

// Takes no lock, so the caller must hold the share-file mutex. Only the list in memory shrinks;
// sharelist.dk changes with the next save.
void ManageNetObj::drop_missing_shares()
{
    for (auto it = share_file_list_.begin(); it != share_file_list_.end();) {
        if (share_path_exists(*it))
            ++it;
        else
            it = share_file_list_.erase(it);
    }
}

std::list<ShareFile>& ManageNetObj::share_file_list()
{
    // Each call prunes again, so take the reference once before a walk: another call during it
    // could erase the entry an iterator stands on.
    drop_missing_shares();
    return share_file_list_;
}

std::list<ShareFile> ManageNetObj::find_share_files(std::string owner)
{
    std::list<ShareFile> result;
    std::lock_guard<std::mutex> lock(share_file_mutex_);
    drop_missing_shares();
    for (const ShareFile& share : share_file_list_) {
        if (share.owner_email() == owner)
            result.push_back(share);
    }
    return result;
}

bool ManageNetObj::share_grants_friend(std::string path, std::string account)
{
    const std::string own = my_user_info_copy().account();
    std::lock_guard<std::mutex> lock(share_file_mutex_);
    for (const ShareFile& share : share_file_list_) {
        // Paths are compared as stored, byte for byte, so a file inside a shared folder does not
        // match the folder's entry.
        if (share.owner_email() != own || share.file().get_path() != path)
            continue;
        for (const FilePermission& grant : share.permissions()) {
            if (grant.account() == account)
                return true;
        }
    }
    return false;
}

// Only running transfers count; interrupted ones do not.
bool ManageNetObj::has_unfinished_transfer()
{
    std::list<TransferRecord> copy;
    {
        std::lock_guard<std::mutex> lock(transfer_mutex_);
        copy = transfer_list_;
    }
    for (const TransferRecord& record : copy) {
        if (record.state() == TransferRecord::Running)
            return true;
    }
    return false;
}

bool ManageNetObj::is_downloading(const QString& name)
{
    std::lock_guard<std::mutex> lock(download_mutex_);
    for (const QString& item : download_list_) {
        if (item == name)
            return true;
    }
    return false;
}

void ManageNetObj::add_download(const QString& name)
{
    std::lock_guard<std::mutex> lock(download_mutex_);
    // Duplicates are kept, and remove_download takes out one entry per call: a name added twice
    // and removed once still counts as downloading.
    download_list_.push_back(name);
}

void ManageNetObj::remove_download(const QString& name)
{
    std::lock_guard<std::mutex> lock(download_mutex_);
    for (auto it = download_list_.begin(); it != download_list_.end(); ++it) {
        if (*it == name) {
            download_list_.erase(it);
            return;
        }
    }
}

void ManageNetObj::update_friend_print_share(const UserSharePrint& printer)
{
    std::lock_guard<std::mutex> lock(printer_mutex_);
    // Removing first lets a withdrawn printer disappear, and lets a known one be announced again
    // when its owner is at the limit, since its old entry no longer counts.
    friend_print_list_.remove_if([&](const UserSharePrint& entry) {
        return entry.owner_account() == printer.owner_account() && entry.printer_name() == printer.printer_name();
    });
    if (printer.int7() != 1)
        return;
    // Bounded per owner and in all: announcements come from the network. A full list keeps what it has.
    std::size_t of_owner = 0;
    for (const UserSharePrint& entry : friend_print_list_)
        of_owner += entry.owner_account() == printer.owner_account() ? 1 : 0;
    if (of_owner >= friend_printers::kMaxPerFriend || friend_print_list_.size() >= friend_printers::kMaxInAll)
        return;
    friend_print_list_.push_back(printer);
}

int ManageNetObj::drop_friend_printers(const std::string& account, const std::string& instance)
{
    std::lock_guard<std::mutex> lock(printer_mutex_);
    const auto before = friend_print_list_.size();
    // With entries for instance X, instance Y and no instance, dropping X removes two and leaves
    // Y.
    friend_print_list_.remove_if([&](const UserSharePrint& entry) {
        return entry.owner_account() == account &&
               (entry.owner_instance().empty() || entry.owner_instance() == instance);
    });
    return static_cast<int>(before - friend_print_list_.size());
}
