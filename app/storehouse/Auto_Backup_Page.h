#pragma once
// The automatic-backup page: the user's sync folders on this computer under a button that starts a two-step
// wizard registering one more folder: step 1 the local folder, step 2 the store house (skipped with one,
// refused with none, a chooser with several). The chooser also serves the share dialog.

#include "core/records/StoreHouseRecord.h"

#include <QCommonStyle>
#include <QMutex>
#include <QWidget>
#include <vector>

class My_button;
class QListWidget;
class QPushButton;
class SyncFolder_ViewTable;
class VL_Warehouse_Model;

// Draws no focus rectangle in list widgets.
class NoFocusRectangleStyle : public QCommonStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// Step 2: the store houses to choose from, laid over its owner's area. The owner has the slots
// slot_cancel_create() and slot_create_store_file(QString, QString).
class Auto_Backup_Page__selectWarehouse : public QWidget {
    Q_OBJECT
public:
    explicit Auto_Backup_Page__selectWarehouse(QWidget* owner);

    // After the owner has fixed the chooser's size.
    void build_ui();
    void set_local_path(const QString& path) { local_path_ = path; }
    void fill_warehouses(const std::vector<StoreHouseRecord>& houses);

    QListWidget* list() const { return list_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }
    QString local_path() const { return local_path_; }
    QString chosen_id() const { return chosen_id_; }

signals:
    void signal_ToCreate(QString path, QString warehouseId);

public slots:
    void slot_okToCreate();

private:
    QWidget* owner_;
    QString local_path_;
    QString chosen_id_;
    QListWidget* list_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    NoFocusRectangleStyle* list_style_ = nullptr;
};

// The preview row of a registration in progress; built fixed at zero height, so it never shows.
class Auto_Backup_Page__creating : public QWidget {
public:
    explicit Auto_Backup_Page__creating(QWidget* parent = nullptr);
};

class Auto_Backup_Page : public QWidget {
    Q_OBJECT
public:
    // main_window: kept, not read.
    Auto_Backup_Page(QWidget* parent, QWidget* main_window = nullptr);

    // The store-house model the wizard reads and the table registers through (tests).
    void set_model(VL_Warehouse_Model* model);

    void show_page();
    void refresh_sync_table();
    void start_fill(int argument);

    // A disk's root: the file system's root folder, or a mount root that the local browser lists as a disk.
    static bool is_disk_root(const QString& path);

    bool is_busy() const { return busy_; }
    SyncFolder_ViewTable* table() const { return table_; }
    Auto_Backup_Page__selectWarehouse* chooser() const { return chooser_; }
    My_button* add_button() const { return add_button_; }

signals:
    void signal_select_warehouse(QString path);
    void signal_creating(QString);

public slots:
    void slot_select_path();
    void slot_select_warehouse(QString path);
    void slot_create_store_file(QString path, QString warehoouse_id);
    void slot_cancel_create();
    void slot_SyncStatusChanged(QString sync_uuid, int status, QString other_info);
    void slot_creating(QString) {}

private:
    VL_Warehouse_Model& model() const;

    QWidget* main_window_;
    VL_Warehouse_Model* model_ = nullptr;
    QMutex houses_lock_;
    std::vector<StoreHouseRecord> houses_;
    bool busy_ = false;
    QWidget* content_ = nullptr;
    SyncFolder_ViewTable* table_ = nullptr;
    Auto_Backup_Page__selectWarehouse* chooser_ = nullptr;
    My_button* add_button_ = nullptr;
};
