/*
 * Turns the model's warehouse and sync-folder lists into table rows, and reported status codes
 * into what a row shows. gather reads the model and match joins the two lists by store-house id,
 * for one machine key. A report has two uses: SyncRowLook::apply changes a row's look at once,
 * while remember_code and remember_space store it by sync id, so that after a rebuild remembered
 * and SyncRowLook::restore can bring it back on a new row. A mutex guards the stored statuses.
 */
#include "storehouse/SyncFolderTableModel.h"

#include "storehouse/VL_Warehouse_Model.h"

void SyncRowLook::apply(int code, const QString& text, const QDateTime& now)
{
    auto icons = [this](bool ok, bool warning, bool backup) {
        ok_icon = ok;
        warning_icon = warning;
        backup_icon = backup;
    };
    switch (code) {
    case 0:
        icons(false, true, false);
        status_line = QStringLiteral("仓库不在线");
        online = false;
        break;
    case 1:
        icons(false, false, false);
        status_line = QStringLiteral("正在计算目录大小...");
        online = true;
        break;
    case 2:
        icons(false, true, false);
        status_line = QStringLiteral("文件大小超过仓库空间，将不完全备份");
        online = true;
        break;
    case 3:
        icons(false, false, true);
        status_line = QStringLiteral("正在同步...");
        online = true;
        break;
    case 4:
        online = true;
        if (text.isEmpty()) {
            icons(true, false, false);
            last_in_step = now;
            status_line = SyncFolderStatus::in_step_text(now);
            status_tip.clear();
        } else {
            // A failure keeps the time of the last turn that succeeded.
            icons(false, true, false);
            // The line takes the reason up to its first newline, the tip the whole of it: a text
            // "a\nb" puts "a" here and both parts in the tip.
            status_line = SyncFolderStatus::failure_text(text.section('\n', 0, 0), last_in_step);
            status_tip = SyncFolderStatus::failure_text(text, last_in_step);
        }
        break;
    case 5:
        // Free space leaves the icons, the status line and online as the last other code set them.
        info_line = QStringLiteral("(剩余空间") + text + QStringLiteral(")");
        break;
    default:
        break;
    }
}

void SyncRowLook::restore(const SyncFolderStatus& status)
{
    // Comes before apply, which writes this time into the text of a failed turn; for code 4
    // without a reason apply replaces it with status.time.
    last_in_step = status.last_in_step;
    apply(status.code, status.code == 4 ? status.reason : QString(), status.time);
    if (status.other_info.size() > 1)
        info_line = QStringLiteral("(剩余空间") + status.other_info + QStringLiteral(")");
}

SyncFolderTableModel::Fill SyncFolderTableModel::match(std::vector<StoreHouseRecord> houses,
                                                       std::vector<StoreSyncFolderRecord> folders,
                                                       const std::string& machine_key)
{
    Fill fill;
    fill.houses = std::move(houses);
    fill.folders = std::move(folders);
    for (const StoreSyncFolderRecord& folder : fill.folders) {
        // Folders of other computers get no row but stay in fill.folders, so a lookup by sync id
        // still finds them.
        if (folder.machine_key() != machine_key)
            continue;
        // The search goes on after a hit: of two houses with the same id, the later one ends up in
        // the row.
        for (const StoreHouseRecord& house : fill.houses)
            if (house.texts[5] == folder.store_house_id())
                fill.rows[QString::fromStdString(folder.sync_uuid())] = SyncFolderRow{folder, house};
    }
    return fill;
}

SyncFolderTableModel::Fill SyncFolderTableModel::gather(const VL_Warehouse_Model& model)
{
    const std::string machine = model.identity().machine_key;
    // Without a signed-in user there is no computer to match: no rows.
    if (machine.empty())
        return match(model.warehouses(), {}, machine);
    return match(model.warehouses(), model.sync_folders(), machine);
}

std::string SyncFolderTableModel::carried_id_of(const std::vector<StoreSyncFolderRecord>& folders,
                                                const QString& sync_uuid)
{
    const std::string key = sync_uuid.toStdString();
    for (const StoreSyncFolderRecord& folder : folders)
        if (folder.sync_uuid() == key)
            return folder.store_house_id();
    return std::string();
}

void SyncFolderTableModel::remember_code(const QString& sync_uuid, int code, const QString& text, const QDateTime& now)
{
    std::lock_guard<std::mutex> lock(lock_);
    statuses_[sync_uuid].take(code, text, now);
}

void SyncFolderTableModel::remember_space(const QString& sync_uuid, const QString& other_info, const QDateTime& now)
{
    std::lock_guard<std::mutex> lock(lock_);
    statuses_[sync_uuid].take(5, other_info, now);
}

bool SyncFolderTableModel::remembered(const QString& sync_uuid, SyncFolderStatus& status) const
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = statuses_.find(sync_uuid);
    if (it == statuses_.end())
        return false;
    status = it->second;
    return true;
}
