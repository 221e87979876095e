#pragma once
// The transfer records page: received, sent and in-progress transfers from the manager's transfer list,
// refreshed every 500 ms. Rows are rebuilt only when the records a page shows changed; running rows are
// updated in place. The page also feeds the title bar's badge and the floating transfer window, opens the
// auto-sync question for that window, and starts the automatic re-run of sync transfers about every three
// hours.

#include "VL_File_Transfer_Data.h"
#include "core/records/TransferRecord.h"
#include "sharing/transfers/AutoSyncRerun.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <list>
#include <memory>
#include <string>

class AutoSyncSettingFrom;
class C_DKTable;
class C_TBar;
class TransferStarter;
class ManageNetObj;

class DK_FTPList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 500;

    // What the page does outside itself; the main window's are made by program_hooks.
    struct Hooks {
        std::function<void(int)> set_badge;
        std::function<void(std::list<TransferRecord>)> tip_rows;
        std::function<bool(const std::string&)> show_in_explorer;
        std::function<void(TransferRecord&)> interrupt;      // closes the transfer, state 1
        std::function<void(const TransferRecord&)> resume;   // the library's resume on a worker
        std::function<void()> start_rerun;                   // starts the re-run worker (detached)
        std::function<void()> count_transfer;                // any thread: a transfer started
        // Worker thread: hands a started job to the library under the record's key. Null: the facade.
        std::function<bool(const VL_File_Transfer_Data& job, const std::string& key)> start_job;
        // Worker thread: the pause between two looks for the auto-sync answer. Null: a real sleep.
        std::function<void(int milliseconds)> answer_pause;
    };

    // The program's: the title bar's badge and the tip window's rows as the main window gives them; the rest
    // reach the transfer library and the file manager.
    static Hooks program_hooks(std::function<void(int)> set_badge,
                               std::function<void(std::list<TransferRecord>)> tip_rows);

    DK_FTPList(ManageNetObj* manager, Hooks hooks, QWidget* parent);
    ~DK_FTPList() override;

    int in_progress_count() const { return in_progress_count_; }
    int current_page() const { return page_; }
    C_DKTable* table(int page) const;
    C_TBar* tab(int page) const;
    const std::list<TransferRecord>& in_progress_list() const { return in_progress_; }
    AutoSyncRerun& rerun() { return *rerun_; }
    // Starts the transfers the user asks for; the auto-sync question is this page's.
    const std::shared_ptr<TransferStarter>& starter() const { return starter_; }

    // Cuts one trailing '/' or '\' of a path of 1 to 1024 bytes (a longer one comes back cut to 1024).
    static bool clear_last_char(std::string& path);
    // The path "所在目录" shows: the folder without trailing separators, "/" and the name.
    static std::string folder_target(std::string folder, const std::string& name);

signals:
    void signal_send_auto_sync_setting(int);

public slots:
    void addreceivetable();
    void addsendtable();
    int addingtable();
    void mRefresh();
    void slot_selectpage(int id);
    void deletes(std::string key);
    void deletes_R();
    void deletes_S();
    void deletes_I();
    void reconnect();
    void open_R();
    void slot_set_auto_sync_R();
    void slot_set_auto_sync_S();
    void slot_show_auto_sync_setting_form();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void build();
    void fill_finished(int page);
    void build_row(int page, int id, const TransferRecord& record);
    void toggle_auto_sync(int page);
    // The window the user acted in, which owns the auto-sync question; else this page's window.
    QWidget* asking_window() const;
    // The question for a job started in from (may be null or gone: the window asking_window() finds).
    void ask_over(QWidget* from);
    std::string selected_key(int page) const;

    ManageNetObj* net_ = nullptr;
    Hooks hooks_;
    std::list<TransferRecord> working_;
    std::list<TransferRecord> in_progress_;
    C_TBar* tabs_[3] = {nullptr, nullptr, nullptr};
    QWidget* tab_filler_ = nullptr;
    C_DKTable* tables_[3] = {nullptr, nullptr, nullptr};
    bool filled_once_[3] = {false, false, false};
    int in_progress_count_ = 0;
    int previous_count_ = 0;
    int timer_id_ = 0;
    int page_ = 0;
    QPointer<AutoSyncSettingFrom> last_dialog_;
    std::shared_ptr<AutoSyncRerun> rerun_;
    struct Asker;
    std::shared_ptr<Asker> asker_;
    std::shared_ptr<TransferStarter> starter_;
};
