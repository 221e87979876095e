#pragma once
// Registers a local folder as a sync folder of the store house that the local browser shows: the user picks
// the folder, may change the name it is registered under, and confirms. Refusals and the call server's answer
// are shown in boxes over the dialog; it closes once the folder is registered.

#include "core/records/StoreSyncFolderRecord.h"
#include "toolkit/DK_From_A.h"

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class VL_Warehouse_Model;

class VL_CreateStoreSyncFolder_From : public DK_From_A {
    Q_OBJECT
public:
    VL_CreateStoreSyncFolder_From(int width, int height, QWidget* parent = nullptr);

    void build_content() override;
    // Stores the store-house id and empties both edits.
    void reset_for_warehouse(const QString& store_house_id);
    // The sync folders the browser lists for the store house now: what a new one must not clash with.
    void set_listed_folders(std::vector<StoreSyncFolderRecord> folders) { listed_ = std::move(folders); }
    void set_model(VL_Warehouse_Model* model) { model_ = model; }

    // The refusal of the typed name and chosen folder, in the order the checks run; empty when none.
    QString refusal() const;

    QString store_house_id() const { return store_house_id_; }
    QLineEdit* folder_edit() const { return folder_edit_; }
    QLineEdit* name_edit() const { return name_edit_; }
    QPushButton* browse_button() const { return browse_; }
    QPushButton* change_button() const { return change_; }
    QPushButton* ok_button() const { return ok_; }
    bool call_running() const { return running_; }

signals:
    // The server answered a confirmed registration (the browser that opened the dialog lists the store house
    // again on a registered folder).
    void registration_done(bool ok);

public slots:
    void slot_select_path();
    void slot_change_name();
    void slot_click_ok();
    void slot_save_enter();
    void slot_save_click(QString);

private:
    VL_Warehouse_Model* model_ = nullptr;
    QString store_house_id_;
    std::vector<StoreSyncFolderRecord> listed_;
    QLineEdit* folder_edit_ = nullptr;
    QLineEdit* name_edit_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* change_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool running_ = false;
};
