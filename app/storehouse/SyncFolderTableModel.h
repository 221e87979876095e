#pragma once
// What the sync-folder table shows, without widgets: which sync folders of this computer get a row (each with
// copies of its folder and store-house records), how a status report changes a row's look, and the last
// status of each folder, kept across rebuilds of the rows.

#include "core/records/StoreHouseRecord.h"
#include "core/records/StoreSyncFolderRecord.h"
#include "storehouse/SyncStatusBoard.h"

#include <QDateTime>
#include <QString>

#include <map>
#include <mutex>
#include <vector>

class VL_Warehouse_Model;

// One row's look.
struct SyncRowLook {
    bool ok_icon = true;
    bool warning_icon = false;
    bool backup_icon = false;
    // A failed turn: its reason on the first line, the last turn that succeeded on the second.
    QString status_line = QStringLiteral("准备同步到仓库");
    // Everything about a failed turn (the status line may be cut to the row's width).
    QString status_tip;
    // The free space of the store house, shown while it is online.
    QString info_line;
    bool online = true;
    // When a turn last brought the store in step.
    QDateTime last_in_step;

    // A report of the sync client: codes 0 to 5; any other code changes nothing. Code 4 without a text
    // brought the store in step at `now` (the tick); with one it failed for that reason (the warning).
    void apply(int code, const QString& text, const QDateTime& now);
    // What was remembered for the folder, after a rebuild.
    void restore(const SyncFolderStatus& status);

    static QString time_text(const QDateTime& time) { return SyncFolderStatus::time_text(time); }
};

struct SyncFolderRow {
    StoreSyncFolderRecord folder;
    StoreHouseRecord house;

    // A store house without a peer id cannot be reached: its rows look offline whatever was reported.
    bool house_reachable() const { return !house.texts[9].empty(); }
};

class SyncFolderTableModel {
public:
    // What a fill gathers on its worker.
    struct Fill {
        std::vector<StoreHouseRecord> houses;
        std::vector<StoreSyncFolderRecord> folders;
        // By sync id, in ascending order.
        std::map<QString, SyncFolderRow> rows;
    };

    // The folders of this computer (machine key) with the store house whose field 5 they carry; a folder whose
    // store house is not listed gets no row.
    static Fill match(std::vector<StoreHouseRecord> houses, std::vector<StoreSyncFolderRecord> folders,
                      const std::string& machine_key);
    static Fill gather(const VL_Warehouse_Model& model);

    // The store-house id (field 5) of the listed folder with this sync id; empty when none.
    static std::string carried_id_of(const std::vector<StoreSyncFolderRecord>& folders, const QString& sync_uuid);

    void remember_code(const QString& sync_uuid, int code, const QString& text, const QDateTime& now);
    void remember_space(const QString& sync_uuid, const QString& other_info, const QDateTime& now);
    bool remembered(const QString& sync_uuid, SyncFolderStatus& status) const;

private:
    mutable std::mutex lock_;
    std::map<QString, SyncFolderStatus> statuses_;
};
