// The share actions of the local file browser: sharing the selected item with chosen friends, changing who may
// use it, withdrawing it. Each action edits the browser's copy of the shares on the GUI thread and hands the
// whole list and the friends' notices to the share worker, which saves, aligns the server and tells them.

#include "core/facade/SystemServices.h"
#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/ShareDialog.h"
#include "sharing/shares/ShareNotices.h"
#include "sharing/shares/ShareWorker.h"
#include "sharing/MY_QDirModel.h"
#include "sharing/lbrowse.h"
#include "storehouse/VL_Warehouse_Model.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/MY_QListView.h"

#include <QFileInfo>

namespace {

// Turns a choice in the share dialog, or a withdrawal, into an edit of share_list and a job for
// the share worker. answer_share_action either opens the dialog, whose share_confirmed signal
// leads to apply_share, or goes straight to withdraw_share. Both take the item from the browser's
// current selection, and both edit share_list before posting, because a job is filled from the
// list as it stands at that moment. The helper below gives the flag passed along with a path: "1"
// for an existing directory, "0" for a file, a missing path or an empty one.
std::string folder_flag(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir() ? "1" : "0"; }

} // namespace

// Without a network manager nobody counts as signed in; with one, the own record's state has to be
// above 0.
bool lbrowse::signed_in() const { return net_ != nullptr && net_->my_user_info_copy().state() > 0; }

ShareWorker* lbrowse::share_worker()
{
    // Made on first use, so a worker set earlier through set_share_worker is kept. The returned
    // pointer still belongs to share_worker_ and must not be deleted by the caller.
    if (!share_worker_)
        share_worker_ = std::make_shared<ShareWorker>(ShareWorker::Services::program(net_));
    return share_worker_.get();
}

// The path is compared as is_shared compares it, so that the menu's "修改共享" and "取消共享" act on the share
// the menu saw; only the own account's shares are ever taken.
ShareFile* lbrowse::own_share(const std::string& path)
{
    const std::string account = own_account();
    // An empty account must not reach the loop: it would equal the empty owner of a share made
    // while nobody was signed in.
    if (account.empty() || path.empty())
        return nullptr;
    // The first match is returned as a pointer into the list. It stays valid while other shares
    // are added or erased, but not once this share is erased or the list is replaced.
    for (ShareFile& share : share_list)
        if (share.owner_email() == account && same_file_path(share.file().get_path(), path))
            return &share;
    return nullptr;
}

std::vector<FilePermission> lbrowse::share_permissions(const std::string& path) const
{
    // The cast is needed because own_share hands out a share that can be edited; here it is only
    // read. The grants go back by value, so a later edit of the share does not change them.
    ShareFile* share = const_cast<lbrowse*>(this)->own_share(path);
    return share != nullptr ? share->permissions() : std::vector<FilePermission>();
}

bool lbrowse::set_share_permissions(const std::string& path, const std::vector<FilePermission>& grants)
{
    ShareFile* share = own_share(path);
    if (share == nullptr)
        return false;
    // This changes the list in memory only; the caller has to post a job afterwards to have it
    // saved.
    share->set_permissions(grants);
    return true;
}

void lbrowse::start_save_share_list()
{
    // Notices and followers stay unset, so this job carries the list alone.
    ShareWorker::Job job;
    job.shares = share_list;
    share_worker()->post(std::move(job));
}

void lbrowse::post_share_job(std::list<FileShareMsgDataModel> notices,
                             std::optional<VL_WareHouse_Follower_Data> followers)
{
    ShareWorker::Job job;
    job.shares = share_list;
    job.notices = std::move(notices);
    job.followers = std::move(followers);
    share_worker()->post(std::move(job));
}

bool lbrowse::find_sync_folder(const std::string& path, std::string& folder_id, std::string& rest) const
{
    return share_notices::find_sync_folder(store_model().sync_folders(), path, folder_id, rest);
}

void lbrowse::tell_user(const QString& text)
{
    emit share_message(text);
    if (shell_ != nullptr)
        shell_->show_cursor_message(text);
}

void lbrowse::answer_share_action(int action, const std::string& path)
{
    // A withdrawal does not use the path given here; withdraw_share reads the selection itself. It
    // also comes before the sign-in check, which holds back only the dialog.
    if (action == kUnshare) {
        withdraw_share();
        return;
    }
    if (!signed_in())
        return;
    show_share_dialog(path, action == kShare ? DK_ShareSelectFrom::kNewShare : DK_ShareSelectFrom::kChangeShare);
}

void lbrowse::show_share_dialog(const std::string& path, int mode)
{
    if (mode != DK_ShareSelectFrom::kNewShare && mode != DK_ShareSelectFrom::kChangeShare)
        return;
    std::vector<FilePermission> grants;
    if (mode == DK_ShareSelectFrom::kChangeShare)
        grants = share_permissions(path);
    // One share dialog exists at a time. It is created without a parent, so the previous one is
    // deleted here before the pointer is reused.
    if (share_dialog != nullptr) {
        share_dialog->close();
        delete share_dialog;
        share_dialog = nullptr;
    }
    share_dialog = new DK_ShareSelectFrom(480, 530, mode, net_);
    share_dialog->set_title(mode == DK_ShareSelectFrom::kNewShare ? QStringLiteral("共享权限设置")
                                                                  : QStringLiteral("修改共享权限"));
    share_dialog->set_path(path);
    // Only a change starts from the existing grants; a dialog for a new share is given none.
    if (mode == DK_ShareSelectFrom::kChangeShare)
        share_dialog->set_permissions(grants);
    connect(share_dialog, &DK_ShareSelectFrom::share_confirmed, this, &lbrowse::apply_share);
    share_dialog->show();
}

void lbrowse::apply_share(int mode)
{
    if (share_dialog == nullptr)
        return;
    // The item is the selection the dialog was opened from (the dialog is modal).
    DK_Files entry;
    std::string name;
    if (table_mode) {
        C_Table_Row* row = detail_table->selected_row();
        // Without a selected row there is no item to share.
        if (row == nullptr)
            return;
        entry = row->file();
        name = entry.get_name();
    } else {
        const QModelIndex index = list_view->currentIndex();
        if (!index.isValid())
            return;
        name = to_gbk(index.data(kNameRole).toString());
        // The home level is filled from the browser's own item model, so its own role numbers
        // apply here.
        if (level == kHome) {
            entry.set_name(to_gbk(index.data(kNameRole).toString()));
            entry.set_path(to_gbk(index.data(kPathRole).toString()));
            entry.set_size_text(to_gbk(index.data(kSizeRole).toString()));
            entry.set_type_text(to_gbk(index.data(kTypeRole).toString()));
            entry.set_time_text(to_gbk(index.data(kTimeRole).toString()));
        } else if (level != kShareList) {
            // The folder levels answer to the roles of MY_QDirModel, so the name read above with
            // the browser's own role is replaced.
            name = to_gbk(index.data(MY_QDirModel::kNameRole).toString());
            entry.set_name(name);
            entry.set_path(to_gbk(index.data(MY_QDirModel::kFilePathRole).toString()));
            // Type, time and size are read from the three roles directly after the name role, in
            // that order; renumbering them in the model would mix up these texts.
            entry.set_type_text(to_gbk(index.data(MY_QDirModel::kNameRole + 1).toString()));
            entry.set_time_text(to_gbk(index.data(MY_QDirModel::kNameRole + 2).toString()));
            entry.set_size_text(to_gbk(index.data(MY_QDirModel::kNameRole + 3).toString()));
        }
    }
    const QString path = selected_path();
    const std::string path_text = to_gbk(path);
    const std::string flag = folder_flag(path);

    share_notices::Outcome outcome;
    if (mode == DK_ShareSelectFrom::kNewShare) {
        ShareFile share;
        share.set_file(entry);
        // While signed out the share is still added, but no grants and no owner are set on it.
        if (signed_in()) {
            std::vector<FilePermission> grants;
            share_dialog->collect_permissions(grants);
            share.set_permissions(grants);
            share.set_owner_email(own_account());
        }
        share_list.push_back(share);
        outcome = share_notices::for_new_share(share.permissions(), name, path_text, flag);
        tell_user(path + QStringLiteral(" 共享文件成功！"));
    } else {
        // The old grants are copied before set_share_permissions overwrites them, since for_change
        // needs both lists to work out the notices.
        const std::vector<FilePermission> old_grants = share_permissions(path_text);
        std::vector<FilePermission> new_grants;
        share_dialog->collect_permissions(new_grants);
        const bool found = set_share_permissions(path_text, new_grants);
        tell_user(path + QStringLiteral(" 修改共享成功！"));
        // Without an own share of this path the outcome stays empty, and the job below tells
        // nobody.
        if (found)
            outcome = share_notices::for_change(old_grants, new_grants, name, path_text, flag);
    }
    // Inside a store-house sync folder, the friends given rights follow that folder on the store house too.
    std::optional<VL_WareHouse_Follower_Data> followers =
        share_notices::sync_follower_record(store_model().sync_folders(), own_account(), path_text, flag);
    // The followers are moved out of the outcome here and the notices in the next step; they are
    // separate members, so the order of the two moves does not matter.
    if (followers)
        followers->followers = std::move(outcome.followers);
    post_share_job(std::move(outcome.notices), std::move(followers));
    m_refresh();
}

void lbrowse::withdraw_share()
{
    const QString path = selected_path();
    const std::string path_text = to_gbk(path);
    std::list<FileShareMsgDataModel> notices;
    const std::string account = own_account();
    // The friends who had it stop following the sync folder's item; the folder itself stays registered.
    std::optional<VL_WareHouse_Follower_Data> followers =
        share_notices::sync_follower_record(store_model().sync_folders(), account, path_text, folder_flag(path));
    // Takes only a share owned by the signed-in account; with an empty account nothing matches and
    // the list stays as it is.
    for (auto it = share_list.begin(); it != share_list.end(); ++it) {
        if (!account.empty() && it->owner_email() == account && same_file_path(it->file().get_path(), path_text)) {
            // Notices and followers are worked out from the share's grants, so both must be taken
            // before the erase destroys them.
            notices = share_notices::for_withdrawal(it->permissions(), it->file().get_name());
            if (followers)
                followers->followers = share_notices::withdrawn_followers(it->permissions());
            share_list.erase(it);
            // The erase has made the iterator invalid, so the loop must end here; at most one
            // share is removed per call.
            break;
        }
    }
    // The job is posted even when no share matched; it then carries the unchanged list and no
    // notices.
    post_share_job(std::move(notices), std::move(followers));
    tell_user(path + QStringLiteral(" 取消共享文件成功！"));
    m_refresh();
}

void lbrowse::add_share(const ShareFile& share)
{
    // The share is taken as given, owner and grants included, and saved through a job without
    // notices.
    share_list.push_back(share);
    start_save_share_list();
    m_refresh();
}
