#pragma once
// The list of the user's sync folders on this computer on the automatic-backup page: one row per folder with
// the store house it is synchronised with and the last status its sync client reported. The table also
// registers and removes sync folders for the page and its rows (the call server is asked on a worker; a
// refusal is shown) and opens a store house's view in a chat window.

#include "storehouse/SyncFolderTableModel.h"
#include "toolkit/Father_Table.h"

#include <QDateTime>
#include <functional>

class C_TextButton;
class My_button;
class QLabel;
class SyncFolder_ViewTable_ItemRow_Mask;
class VL_Warehouse_Model;

class SyncFolder_ViewTable_ItemRow;

class SyncFolder_ViewTable : public Father_Table {
    Q_OBJECT
public:
    // mode: handed to every row (the backup page passes 1).
    explicit SyncFolder_ViewTable(int mode, QWidget* parent = nullptr);
    // The model the table reads and registers through (tests); the program's by default.
    void set_model(VL_Warehouse_Model* model) { model_ = model; }
    void set_clock(std::function<QDateTime()> now) { now_ = std::move(now); }

    void refresh() { start_fill(0); }

    // The lists of the last fill (copies).
    std::vector<StoreSyncFolderRecord> folder_list() const;
    std::vector<StoreHouseRecord> house_list() const;
    QList<SyncFolder_ViewTable_ItemRow*> item_rows();
    SyncFolder_ViewTable_ItemRow* row_of(const QString& sync_uuid);
    const SyncFolderTableModel& status_model() const { return statuses_; }
    // Registrations and removals whose server call has not come back yet.
    int calls_running() const { return calls_running_; }
    // How many times the rows were built, and how many fills arrived (each is built at the next tick).
    int builds() const { return builds_; }
    int fills_taken() const { return fills_taken_; }
    // Whether the rows show the data of every fill that arrived.
    bool rows_current() const { return !fill_pending(); }

    // Opens the chat window of the folder's owner in store-house mode (3) at the store house.
    static bool open_store_house_view(const StoreSyncFolderRecord& folder, const StoreHouseRecord& house, int mode);

signals:
    // A registration or removal came back (after the refill was asked for).
    void registration_done(bool ok);

public slots:
    void slot_changeSyncStatus(QString sync_uuid, int status, QString other_info);
    void slot_create_store_file(QString path, QString warehoouse_id);
    void slot_delete_store_file(QString sync_uuid, QString email);
    void slot_lookInWare_click(SyncFolder_ViewTable_ItemRow* row);

protected:
    FillJob fill(int argument) override;
    void take_fill(std::any data) override;
    void show_rows() override;

private:
    VL_Warehouse_Model& model() const;
    // Runs the server call on a worker and shows its refusal over the table.
    void run_call(std::function<bool(std::string*)> call);

    int mode_;
    VL_Warehouse_Model* model_ = nullptr;
    std::function<QDateTime()> now_;
    mutable QMutex lists_lock_;
    SyncFolderTableModel::Fill fill_;
    SyncFolderTableModel statuses_;
    int calls_running_ = 0;
    int builds_ = 0;
    int fills_taken_ = 0;
};

class SyncFolder_ViewTable_ItemRow : public Father_Table_Row {
    Q_OBJECT
public:
    SyncFolder_ViewTable_ItemRow(SyncFolder_ViewTable* table, int mode);

    void set_data(const StoreSyncFolderRecord& folder, const StoreHouseRecord& house);
    void apply_status(const SyncFolderStatus& status);
    void set_status(int code, const QString& text);
    // The same with the time a code-4 report shows.
    void set_status_at(int code, const QString& text, const QDateTime& now);
    void set_store_house_online(bool online);
    // 1 the status panel, 2 the delete panel (on hover).
    void show_hover_panel(int which);

    const SyncFolderRow& data() const { return data_; }
    const SyncRowLook& look() const { return look_; }
    bool is_offline() const { return offline_; }
    QLabel* status_label() const { return status_line_; }
    QLabel* info_label() const { return info_line_; }
    QLabel* folder_caption() const { return folder_caption_; }
    QLabel* house_caption() const { return house_caption_; }
    QLabel* house_picture() const { return house_picture_; }
    QWidget* status_panel() const { return status_panel_; }
    QWidget* delete_panel() const { return delete_panel_; }
    QLabel* ok_icon() const { return ok_icon_; }
    QLabel* warning_icon() const { return warning_icon_; }
    QLabel* backup_icon() const { return backup_icon_; }
    C_TextButton* look_link() const { return look_link_; }
    My_button* delete_button() const { return delete_button_; }
    SyncFolder_ViewTable_ItemRow_Mask* mask() const { return mask_; }

signals:
    void signal_deleteSyncFolder(QString sync_uuid, QString email);
    void signal_lookInWare_click(SyncFolder_ViewTable_ItemRow* row);
    void signal_dowm_click(SyncFolder_ViewTable_ItemRow* row);
    void signal_double_click(SyncFolder_ViewTable_ItemRow* row);
    void signal_comment_click(SyncFolder_ViewTable_ItemRow* row);

public slots:
    void slot_deleteSyncFolder_click();
    void slot_browseWarehouse_click();
    void slot_dowm_click() {}
    void slot_comment_click() {}

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_look();

    int mode_;
    SyncFolderRow data_;
    SyncRowLook look_;
    bool offline_ = false;
    QLabel* folder_caption_ = nullptr;
    QLabel* house_caption_ = nullptr;
    QLabel* house_picture_ = nullptr;
    QWidget* status_panel_ = nullptr;
    QWidget* delete_panel_ = nullptr;
    QLabel* ok_icon_ = nullptr;
    QLabel* warning_icon_ = nullptr;
    QLabel* backup_icon_ = nullptr;
    QLabel* status_line_ = nullptr;
    QLabel* info_line_ = nullptr;
    C_TextButton* look_link_ = nullptr;
    My_button* delete_button_ = nullptr;
    SyncFolder_ViewTable_ItemRow_Mask* mask_ = nullptr;
};
