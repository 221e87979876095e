#pragma once
// Who may print on one of the user's own printers: friends and groups in the box "直接打印：" print at once, those
// in "放入队列：" wait in the owner's queue. Saving stores the friends' rights in the network manager's printer
// list and printlist.dk, tells the friends who gained or lost a right, brings the printer's group records in line
// and makes the printer page reload. In withdraw mode the loader removes the share and the dialog never shows.
//
// The loader and the save run on workers that work on copies and hand their results back through a link that
// the destructor cuts, so the printer page may delete the dialog while a worker still waits on the web API.
// The loader also looks up the boxes' users, so the GUI thread never waits for the user cache, and OK stays
// disabled until it has reported. A printlist.dk that cannot be written undoes the change in memory, sends
// nothing and shows the failure. The saved record keeps the remark, shown name and owner instance of the one it
// replaces.

#include "core/records/FilePermission.h"
#include "core/records/SharePrint.h"
#include "core/records/UserInformation_Model.h"
#include "toolkit/DK_From_A.h"

#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class DK_PrintfFrom;
class ManageNetObj;
class QGridLayout;
class QLabel;
class QPushButton;
class Share_Box;
class Share_Left_List;

class DK_PrintShareFrom : public DK_From_A {
    Q_OBJECT
public:
    // The workers' reports.
    enum Report { kLoaded = 1, kFinished = 2, kSaveFailed = 3 };
    enum class State { Loading, Editing, Saving, Finished };

    struct Services {
        // The network manager whose printer and friend lists the dialog edits.
        std::function<ManageNetObj*()> network;
        // Who a granted account is when it is no friend in the list (the user cache); any thread.
        std::function<bool(const std::string& account, UserInformation_Model& out)> find_user;
        // A message box titled "提示" with one OK button.
        std::function<void(const QString& text)> inform;
        // Makes the printer page read its printers again.
        std::function<void(DK_PrintfFrom* page)> reload_page;
        static Services program();
    };

    DK_PrintShareFrom(int width, int height, DK_PrintfFrom* printer_page, int unused);
    DK_PrintShareFrom(int width, int height, DK_PrintfFrom* printer_page, int unused, Services services);
    ~DK_PrintShareFrom() override;

    void build_content() override { build_ui(); }
    void build_ui();

    void set_printer(const QString& printer_key, const QString& owner_account, int colour_mode);
    // The printer as its row shows it (its description), named in the title and the hint instead of its key.
    void set_shown_name(const QString& name);
    void set_change_mode(bool on) { change_mode_ = on; }
    bool change_mode() const { return change_mode_; }
    void set_withdraw_mode() { withdraw_ = true; }
    bool withdraw_mode() const { return withdraw_; }
    // Runs the loader on a worker and returns at once.
    void start_load();
    const std::list<UserInformation_Model>& friends() const { return collected_users_; }

    State state() const { return state_; }
    Share_Box* direct_box() const { return direct_box_; }
    Share_Box* queue_box() const { return queue_box_; }
    Share_Box* current_box() const { return current_box_; }
    Share_Left_List* left_list() const { return left_list_; }
    QPushButton* ok_button() const { return ok_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    const std::list<UserInformation_Model>& granted_users() const { return granted_users_; }
    const std::vector<FilePermission>& granted_rights() const { return granted_rights_; }

    // Loader and save workers of every dialog that have not ended yet (a test waits for 0 before it ends).
    static int workers_running();

signals:
    void signal_backmainthread(int report);

public slots:
    void click_A(int value);
    void click_B(int value);
    void click_share();
    void click_close() { close(); }
    void itemClicked();
    void DitemClicked() { itemClicked(); }
    void but_A_A_clicked();
    void but_B_B_clicked();
    void slot_backmainthread(int report);

private:
    struct Link;
    struct Job;
    struct Loaded;

    void add_selected_to(Share_Box* box);
    void fill_boxes(const Loaded& loaded);
    void fill_left_list();
    void show_left_list();
    Job make_job() const;
    bool start_worker(std::function<void()> work);

    static void load_rights(const std::shared_ptr<Link>& link, const Job& job);
    static void save_rights(const std::shared_ptr<Link>& link, const Job& job, const SharePrint& record);
    static void withdraw_share(const std::shared_ptr<Link>& link, const Job& job, const SharePrint& record,
                               const std::vector<FilePermission>& granted_rights);
    static void report(const std::shared_ptr<Link>& link, int value);

    DK_PrintfFrom* printer_page_;
    Services services_;
    std::shared_ptr<Link> link_;
    QGridLayout* grid_ = nullptr;
    std::list<UserInformation_Model> collected_users_;
    std::list<UserInformation_Model> granted_users_;
    std::vector<FilePermission> granted_rights_;
    Share_Box* direct_box_ = nullptr;
    Share_Box* queue_box_ = nullptr;
    Share_Box* current_box_ = nullptr;
    Share_Left_List* left_list_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* logo_ = nullptr;
    QLabel* hint_ = nullptr;
    std::string printer_key_;
    std::string owner_account_;
    int colour_mode_ = 1;
    bool change_mode_ = false;
    bool withdraw_ = false;
    State state_ = State::Loading;
};
