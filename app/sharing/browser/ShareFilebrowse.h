#pragma once
// The share pane of a chat window: the shares the chat partner grants this user, the folders inside them and
// the store-house folders, in one column table, with the folder changes, search, downloads and uploads.
// Requests to the partner run on worker threads (ShareRequests); their results come back to the GUI thread by
// value, and only there touch the browser, so a browser destroyed while a request runs is never reached.

#include "VL_File_Transfer_Data.h"
#include "core/records/UserInformation_Model.h"
#include "core/records/DK_Files.h"
#include "sharing/DK_MessageFrom.h"
#include "sharing/browser/ShareBrowserHost.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class C_DKTable;
class C_Table_Row;
class ProgramShell;
class QAction;
class QContextMenuEvent;
class QMenu;
class VL_Warehouse_Model;
struct BrowseSession;

class ShareFilebrowse : public QWidget, public RemoteFolderOps {
    Q_OBJECT
public:
    static constexpr int kTableBatch = 300;

    // What the browser takes from the program around it; the program shell's by default, tests give theirs.
    struct Hooks {
        std::function<UserInformation_Model()> own_user;
        // The settings' download folder.
        std::function<QString()> download_dir;
        // Hands a transfer job to the transfer window (upload true: type 100; false: a download).
        std::function<void(const VL_File_Transfer_Data& job, bool upload)> start_transfer;
        // The flying icon of a started download, at a screen position.
        std::function<void(QPoint)> fly;
        // A file (folders false) or a folder (true) chosen in a dialog; empty when cancelled.
        std::function<QString(QWidget* parent, const QString& title, const QString& start, bool folders)>
            choose_path;
    };

    // shell: the user, the download folder and the transfer start of the default hooks (may be null).
    explicit ShareFilebrowse(ProgramShell* shell);
    // On another pool of kept connections (tests).
    ShareFilebrowse(ProgramShell* shell, VL_Warehouse_Model& pool);
    ~ShareFilebrowse() override;

    const Hooks& hooks() const { return hooks_; }
    void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // The window the browser sits in (may be null: no busy notice, no partner).
    void set_host(ShareBrowserHost* host) { host_ = host; }
    void set_friend(const std::string& ip, const std::string& instance_id);
    std::string friend_instance() const { return friend_key; }

    // RemoteFolderOps, for the name dialog.
    bool listing_has_name(const std::string& name) const override;
    void start_file_work(int kind, const std::string& s1, const std::string& s2, const std::string& s3) override;

    // What the browser and its workers share; it outlives the browser.
    std::shared_ptr<BrowseSession> session() const { return session_; }
    C_DKTable* table_widget() const { return table; }
    // True while the rows of the level shown are still being made, a step at a time.
    bool filling() const { return filling_; }
    QMenu* context_menu() const { return menu; }
    // Opens the context menu's content for a click at the screen position without showing it (tests).
    void build_context_menu();

    // The process-wide folder last chosen with "另存为".
    static QString& last_save_folder();
    // The process-wide folder of the last uploaded file; the home folder until one was chosen.
    static QString& last_upload_folder();
    // A name a peer gave that may become the last part of a local path: not empty, not "." or "..", no
    // separator and no NUL.
    static bool is_safe_entry_name(const std::string& name);

    // Level state (read by tests and the chat window).
    int mode = 1;
    bool writable = true;
    bool refresh_busy = false;
    bool row_selected = false;
    bool showing_results = false;
    int depth = 0;
    int entry_count = 0;
    int current_right = 0;
    QString current_path;
    QStringList history;
    std::vector<DK_Files> entries;
    std::vector<DK_Files> search_results;
    std::string friend_ips;
    std::string friend_key;
    std::string store_peer_id;
    std::string store_ips;
    std::string store_filter;

signals:
    void signal_changepath(QString path);
    void signal_dadong_message(int type);
    void signal_loadingmode(int type);
    void signal_change_TO_mainthread(int result);
    void signal_searchover(int result);

public slots:
    void home();
    void warehouse();
    void warehouse(const std::string& store_id);
    void m_refresh();
    void back();
    void openIt();
    void slot_table_doubleclick(C_Table_Row* row);
    void slot_table_rowclick(C_Table_Row* row);
    void loadmode(int type);
    void slot_dadong_message(int type);

    void file_creat();
    void file_rechristen();
    void file_delete();
    void slot_files(DK_MessageFrom* dialog);
    void slot_change_TO_mainthread(int result);
    void slot_serachfile();
    void slot_backserachfile(DK_SearchFile* dialog);
    void slot_searchover(int result);
    void downfile();
    void downfile(const QString& folder);
    void otherdownfile();
    void upfile();
    void slot_move_file(QString path);
    void slot_move_filelist(QStringList paths);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void build();
    void open_entry(const DK_Files& entry);
    void list_folder(const QString& path, bool from_back);
    void fill_table();
    void fill_table_with_owner();
    void fill_rows(bool with_owner);
    // Adds the next rows of the table, up to its limit; fill: the fill they belong to.
    void add_rows(unsigned fill);
    void table_scrolled(int value);
    void set_entries(std::vector<DK_Files> list);
    void start_upload(const QString& local_path, const QString& remote_folder);
    void show_busy(const QString& text);
    void hide_busy();
    bool messages_waiting() const;
    // The folder of the level shown, without trailing "/".
    std::string current_folder() const;
    const DK_Files* selected_entry() const;

    // Workers: detached threads on copies; their results reach the browser through post().
    void thread_list_shares();
    void thread_list_folder(const QString& path, bool from_back);
    void thread_list_warehouse();
    template <class Apply>
    void post(Apply apply);

    ProgramShell* shell_;
    ShareBrowserHost* host_ = nullptr;
    C_DKTable* table = nullptr;
    QMenu* menu = nullptr;
    QAction* actions[9] = {};
    DK_MessageFrom* name_dialog = nullptr;
    DK_SearchFile* search_dialog = nullptr;
    std::shared_ptr<BrowseSession> session_;
    Hooks hooks_;
    int table_limit_ = kTableBatch;
    unsigned fill_ = 0;
    bool filling_ = false;
    bool filled_with_owner_ = false;
};
