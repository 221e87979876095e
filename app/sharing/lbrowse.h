#pragma once
// The browser of the user's own computer on the file page. It shows one of three levels: home (the root of
// the own shares, the desktop and the disks), the own share list (and the folders below a shared folder),
// and any local folder; as icons, a list or a detail table. It marks what the user shares and keeps the copy
// of the share list that the share actions edit. Folder listings are read on a worker thread.

#include "core/records/ShareFile.h"
#include "core/records/DK_Files.h"
#include "core/records/StoreSyncFolderRecord.h"
#include "core/records/VL_WareHouse_Follower_Data.h"

#include <QFont>
#include <QModelIndex>
#include <QWidget>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class C_DKTable;
class DK_ShareSelectFrom;
class FileShareMsgDataModel;
class ShareWorker;
class C_Table_Row;
class DK_MessageFrom;
class File_Manage;
class ProgramShell;
class ManageNetObj;
class BrowserEntryModel;
class MY_QListView;
class QAction;
class QContextMenuEvent;
class QMenu;
class QStandardItemModel;
class QVBoxLayout;
class VL_CreateStoreSyncFolder_From;
class VL_ShowPrompt_Warehouse;
class VL_Warehouse_Model;

// What the browser asks of the page that holds it.
class BrowserPanel {
public:
    virtual ~BrowserPanel() = default;
    virtual File_Manage* path_bar() = 0;
    // true hides the navigation bar's home and back buttons, false shows them.
    virtual void show_customize_menus(bool hide) = 0;
    virtual void set_hint_hidden(bool hidden) = 0;
    // The settings' flag for the double-click hint.
    virtual bool double_click_hint_wanted() const = 0;
    // 1 icons, 2 table, 3 list: which view button looks chosen.
    virtual void set_view_state(int mode) = 0;
};

class lbrowse : public QWidget {
    Q_OBJECT
public:
    enum Level { kHome = 0, kShareList = 1, kFolder = 3, kStoreHouse = 4 };
    // The kind of a store house's entry on the home level.
    static constexpr int kStoreHouseKind = 4;
    enum ShareAction { kShare = 0, kUnshare = 1, kChangeShare = 2 };
    // Item data roles of the browser's own item model.
    static constexpr int kIconRole = 1;
    static constexpr int kNameRole = 2;
    static constexpr int kPathRole = 3;
    static constexpr int kKindRole = 1004;
    static constexpr int kTypeRole = 1005;
    static constexpr int kTimeRole = 1006;
    static constexpr int kSizeRole = 1007;
    static constexpr int kReservedRole = 3000;
    static constexpr int kStoreIdRole = 3001;
    // Rows of a folder's detail table made at once; more follow as the user scrolls to the end.
    static constexpr int kTableBatch = 300;

    // net: the network manager whose share list and own record the browser reads (may be null).
    // shell: where the cursor messages go (may be null).
    lbrowse(ProgramShell* shell, BrowserPanel* panel, ManageNetObj* net);
    ~lbrowse() override;

    void build_layout();
    void go_to_path(const std::string& path);
    int is_shared(const std::string& path) const;
    QString selected_path() const;
    std::string selected_path_text() const;
    bool selection_is_folder() const;
    bool selection_is_shared() const;
    void load_share_list();
    void select_row_by_path(const QString& path);
    bool level_allows_share() const { return level != kHome && level != kShareList; }
    void place_warehouse_prompt(int type);
    void add_shared_overlay(DK_Files& entry) const;

    // Selects the row or item at that screen point, or nothing where there is none (a right click).
    void select_at(const QPoint& global);
    // The texts of the context menu as it would be shown now (separators as empty texts).
    QStringList context_menu_texts();
    // True while a folder listing is being read, or its table rows are still being made.
    bool listing_pending() const { return pending_generation_ != 0 || table_filling_; }

    int get_level() const { return level; }
    int get_depth() const { return depth; }
    bool is_table_mode() const { return table_mode; }
    bool is_list_mode() const { return list_mode; }
    bool is_item_selected() const { return item_selected; }
    int get_home_view_mode() const { return home_view_mode; }
    int get_folder_view_mode() const { return folder_view_mode; }
    const std::list<DK_Files>& get_entries() const { return entries; }
    std::list<ShareFile>& get_share_list() { return share_list; }
    // The count of own shares the home view's share place shows, as of the last time the home view was built.
    int home_share_count() const { return home_share_count_; }
    MY_QListView* get_list_view() const { return list_view; }
    C_DKTable* get_detail_table() const { return detail_table; }
    // The list and icon views' model of a folder level.
    BrowserEntryModel* get_folder_model() const { return folder_model_; }
    QStandardItemModel* get_item_model() const { return item_model_; }
    DK_MessageFrom* get_name_dialog() const { return name_dialog; }
    QString current_folder() const { return current_folder_; }

    // ---- share actions ----
    // Mode 0 a new share, 1 a change; any other mode opens nothing.
    void show_share_dialog(const std::string& path, int mode);
    // Carries out the open dialog's choice.
    void apply_share(int mode);
    // A share made elsewhere (a chat window): kept and saved, nobody told.
    void add_share(const ShareFile& share);
    // The grants of the own share of the path; empty when there is none.
    std::vector<FilePermission> share_permissions(const std::string& path) const;
    bool set_share_permissions(const std::string& path, const std::vector<FilePermission>& grants);
    // Hands the whole list to the share worker, which saves it into the network manager and sharelist.dk.
    void start_save_share_list();
    DK_ShareSelectFrom* get_share_dialog() const { return share_dialog; }
    // Replaces the program's worker (tests).
    void set_share_worker(std::shared_ptr<ShareWorker> worker) { share_worker_ = std::move(worker); }
    ShareWorker* share_worker();
    // The sync folder of this computer that holds the path: its sync id and the path's rest below it.
    bool find_sync_folder(const std::string& path, std::string& folder_id, std::string& rest) const;

    // ---- the store-house view ----
    // Lists the sync folders of this computer that the store house (its id) holds, read on a worker.
    void show_store_house(const std::string& store_house_id);
    std::string shown_store_house() const { return store_house_id_; }
    const std::vector<StoreSyncFolderRecord>& store_folders() const { return store_folders_; }
    VL_CreateStoreSyncFolder_From* get_store_folder_dialog() const { return store_folder_dialog_; }
    // The store-house model the view reads (tests); the program's by default.
    void set_store_model(VL_Warehouse_Model* model);
    // Registrations and removals whose answer has not come back yet.
    int store_calls_running() const { return store_calls_running_; }

signals:
    void signal_change_click();
    // A folder listing reached the views.
    void listing_shown();
    // The share dialog and the share actions answer these (path: 8-bit).
    void share_action_requested(int action, const std::string& path);
    // A share action's confirmation, shown at the mouse cursor.
    void share_message(const QString& text);

public slots:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void slot_files(DK_MessageFrom*);
    bool setIcon();
    bool setList();
    bool setTabel();
    void openIt();
    void back();
    void home();
    void share();
    void setshare();
    void unsetshare();
    void modificationsetshare();
    void changeshare();
    void uploading() {}
    void uploading(QString) {}
    void m_refresh();
    void opentowindows();
    void Tm_refresh(bool) { m_refresh(); }
    void Tm_refresh() { m_refresh(); }
    void changefather(const QModelIndex& index);
    void itemClicked(const QModelIndex&);
    void slot_move_file(QString) {}
    void slot_table_doubleclick(C_Table_Row* row);
    void slot_table_rowclick(C_Table_Row*);
    void slot_page_refresh();
    void file_creat();
    void file_rechristen();
    void file_delete();
    void answer_share_action(int action, const std::string& path);
    // "创建同步目录": the create dialog for the store house shown.
    void create_store_folder();
    // Register or remove a sync folder of this computer on a worker; a refusal is shown over the browser.
    void slot_create_store_file_directly(QString path, QString store_house_id);
    void slot_delete_store_file_directly(QString path);

private:
    void add_store_house_entries(const std::string& now);
    // The home level and the store-house view follow the model's reloads and the sync folders' statuses.
    void watch_store_model();
    void store_houses_reloaded();
    void sync_status_changed(const QString& sync_uuid);
    // The view's entry of a sync folder, with its state (first line) and what else there is to know.
    DK_Files sync_folder_entry(const StoreSyncFolderRecord& folder, bool house_reachable) const;
    void show_store_folders();
    void run_store_call(std::function<bool(VL_Warehouse_Model&, std::string&)> call);
    VL_Warehouse_Model& store_model() const;

    bool signed_in() const;
    ShareFile* own_share(const std::string& path);
    void withdraw_share();
    void tell_user(const QString& text);
    // The notices to tell, and for an item inside a sync folder its followers to register.
    void post_share_job(std::list<FileShareMsgDataModel> notices,
                        std::optional<VL_WareHouse_Follower_Data> followers = std::nullopt);

    struct ListingToken {
        std::mutex mutex;
        lbrowse* target = nullptr;
    };

    void open_item(const std::string& path, int kind);
    void open_file(const QString& path);
    void show_listing(const QString& path_bar_text);
    void show_folder(const QString& folder);
    // Empties the listing (the folder views first); a long one is freed a part at a time.
    void drop_entries();
    void apply_listing(unsigned generation, std::list<DK_Files> listed);
    void build_item_model();
    void fill_detail_table();
    // Adds the next rows of the detail table, up to its limit; fill: the fill they belong to.
    void add_table_rows(unsigned fill);
    void table_scrolled(int value);
    void update_hint();
    void shown_path(const std::string& text);
    std::string own_account() const;
    void selection(std::string& name, std::string& path) const;
    QAction* action(int index);
    QIcon share_root_icon(int count) const;
    // The shares of the signed-in account (and those of nobody's, made before any sign-in).
    int own_share_count() const;
    void open_name_dialog(int mode, const std::string& name);

    QAction* menu_actions[11] = {};
    QFont header_font;
    BrowserPanel* left_panel;
    DK_MessageFrom* name_dialog = nullptr;
    int home_view_mode = 1;
    int folder_view_mode = 2;
    VL_ShowPrompt_Warehouse* warehouse_prompt = nullptr;
    BrowserEntryModel* folder_model_ = nullptr;
    MY_QListView* list_view = nullptr;
    C_DKTable* detail_table = nullptr;
    ProgramShell* shell_;
    ManageNetObj* net_;
    bool item_selected = false;
    bool table_mode = false;
    bool list_mode = false;
    int level = kHome;
    int depth = 0;
    std::list<DK_Files> entries;
    std::list<ShareFile> share_list;
    int home_share_count_ = 0;
    QVBoxLayout* layout_ = nullptr;
    QStandardItemModel* item_model_ = nullptr;
    QString current_folder_;
    int table_limit_ = kTableBatch;
    unsigned table_fill_ = 0;
    bool table_filling_ = false;
    unsigned generation_ = 0;
    unsigned pending_generation_ = 0;
    std::shared_ptr<ListingToken> token_;
    DK_ShareSelectFrom* share_dialog = nullptr;
    std::shared_ptr<ShareWorker> share_worker_;
    std::string store_house_id_;
    std::vector<StoreSyncFolderRecord> store_folders_;
    VL_CreateStoreSyncFolder_From* store_folder_dialog_ = nullptr;
    VL_Warehouse_Model* store_model_ = nullptr;
    QAction* store_folder_action_ = nullptr;
    int store_calls_running_ = 0;
    QMetaObject::Connection store_reloads_;
};

// The prompt page over the browser's store-house level, kept hidden.
class VL_ShowPrompt_Warehouse : public QWidget {
public:
    explicit VL_ShowPrompt_Warehouse(lbrowse* owner);
    void build();

private:
    lbrowse* owner_;
};
