/*
 * Lets a printer's owner choose which friends and groups may print at once and which go through
 * the queue, then stores and announces that choice, or withdraws the share altogether. start_load
 * copies the dialog's state into a Job for a worker running load_rights; the result waits in the
 * shared Link until slot_backmainthread fills the boxes and enables OK. click_share turns the
 * boxes into a record, and a second worker runs save_rights. For a withdrawal the load worker goes
 * straight on to withdraw_share. set_printer has to come before start_load, because the Job takes
 * its key and account from there.
 */
#include "printing/pages/DK_PrintShareFrom.h"

// The printer page; the dialog only reloads it and opens over it.
#include "printing/pages/DK_PrintfFrom.h"

#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "printing/GroupPrinterDataDriver.h"
#include "printing/pages/DialogWorkers.h"
#include "qt/GbkCodec.h"
#include "sharing/ShareDialog.h"
#include "sharing/SharingPrompt.h"
#include "toolkit/WidgetHelpers.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <mutex>

namespace {

constexpr int kBoxHeight = 195;
const char* const kDirectPicture = ":/images/printer/printer_print_directly.png";
const char* const kQueuePicture = ":/images/printer/printer_wait_in_queue.png";

// A friend's account is an e-mail address; any other account is a group id.
bool is_friend_account(const std::string& account) { return account.find('@') != std::string::npos; }

// A record is identified by owner and key together; the same key under another owner is a
// different printer. Both sides are compared as raw bytes, so they must be in the same encoding.
bool same_printer(const SharePrint& printer, const std::string& owner, const std::string& key)
{
    return printer.owner_account() == owner && printer.printer_name() == key;
}

// Copies across container types (QList, std::list, std::vector) and keeps the order, so what was
// in the target stays in front.
template <class From, class To>
void append_all(const From& from, To& to)
{
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

// What a worker needs, copied on the GUI thread: the dialog itself is never touched off it.
struct DK_PrintShareFrom::Job {
    // May be null; the workers check it before touching the lists.
    ManageNetObj* net = nullptr;
    std::string printer_key;
    std::string owner_account;
    // Stays empty when there is no network object.
    std::string own_account;
    std::string own_instance;
    int colour_mode = 1;
    // Makes load_rights end in withdraw_share instead of filling the boxes.
    bool withdraw = false;
    // Called on the worker thread, and only for accounts that the collected list does not hold.
    std::function<bool(const std::string&, UserInformation_Model&)> find_user;
    // The rights at load time, for the save's announcements.
    std::vector<FilePermission> granted_rights;
};

// What the loader found: the left list's users, who held a right and which, and the two boxes.
struct DK_PrintShareFrom::Loaded {
    // Friends first, then groups; load_rights also searches this list to resolve stored rights.
    std::list<UserInformation_Model> collected;
    std::list<UserInformation_Model> granted;
    // For friends, entry i belongs to entry i of granted, as both are pushed together.
    std::vector<FilePermission> granted_rights;
    std::list<UserInformation_Model> direct;
    std::list<UserInformation_Model> queue;
};

// Shared by the dialog and its workers. The destructor clears `dialog` under the mutex, and a worker reports
// only under it, so a report either reaches a live dialog (queued; Qt drops it if the dialog goes first) or
// finds none and reloads the page itself.
struct DK_PrintShareFrom::Link {
    // Guards dialog, withdraw, has_loaded and loaded. It is not recursive, so it must be released
    // before report is called.
    std::mutex mutex;
    DK_PrintShareFrom* dialog = nullptr;
    // Turns null by itself when the page is destroyed, so a late reload can be dropped.
    QPointer<DK_PrintfFrom> page;
    std::function<void(DK_PrintfFrom*)> reload_page;
    std::function<void(const QString&)> inform;
    // A copy of the dialog's flag, so that the failure text can still be chosen after the dialog
    // has gone.
    bool withdraw = false;
    // True only between the worker storing a result and the slot taking it; each result is used
    // once.
    bool has_loaded = false;
    Loaded loaded;
};

namespace {

QString failure_text(bool withdraw)
{
    return withdraw ? QStringLiteral("取消打印机共享未能保存，共享保持不变，请稍后再试。")
                    : QStringLiteral("打印机共享设置未能保存，请稍后再试。");
}

} // namespace

DK_PrintShareFrom::DK_PrintShareFrom(int width, int height, DK_PrintfFrom* printer_page, int unused)
    : DK_PrintShareFrom(width, height, printer_page, unused, Services::program())
{
}

// Entries left empty in services are filled from the program's defaults before anything else runs,
// because build_ui and make_job call services_.network without a check. Link then gets its own
// copies of the two callbacks, so a worker that outlives the dialog can still reload the page or
// inform the user.
DK_PrintShareFrom::DK_PrintShareFrom(int width, int height, DK_PrintfFrom* printer_page, int, Services services)
    : DK_From_A(width, height, printer_page)
    , printer_page_(printer_page)
    , services_(std::move(services))
    , link_(std::make_shared<Link>())
{
    const Services defaults = Services::program();
    if (!services_.network)
        services_.network = defaults.network;
    if (!services_.find_user)
        services_.find_user = defaults.find_user;
    if (!services_.inform)
        services_.inform = defaults.inform;
    if (!services_.reload_page)
        services_.reload_page = defaults.reload_page;
    link_->dialog = this;
    link_->page = printer_page;
    link_->reload_page = services_.reload_page;
    link_->inform = services_.inform;
    build_ui();
    // The default connection type compares threads at emit time: a signal from a worker is queued
    // and the slot runs on the GUI thread.
    connect(this, &DK_PrintShareFrom::signal_backmainthread, this, &DK_PrintShareFrom::slot_backmainthread);
}

// Waits for a report in progress, so the emit there cannot meet a dialog already being torn down.
// Workers are not stopped; they keep Link alive through their shared pointer and find dialog null.
DK_PrintShareFrom::~DK_PrintShareFrom()
{
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->dialog = nullptr;
}

int DK_PrintShareFrom::workers_running() { return printer_dialogs::workers_running(); }

// Lays out three rows: header, the user list beside the two boxes, and the buttons. Signals are
// connected last, so the set-up calls above them trigger no slots through these connections.
void DK_PrintShareFrom::build_ui()
{
    grid_ = new QGridLayout(content);
    clear_grid_spacing(grid_);
    grid_->setRowStretch(0, 0);
    grid_->setRowMinimumHeight(0, 40);
    grid_->setRowStretch(1, 1);
    grid_->setRowStretch(2, 0);
    grid_->setRowMinimumHeight(2, 20);

    auto* header = new QGridLayout;
    clear_grid_spacing(header);
    // Column 2, the hint, is the only one that stretches: the others need 30 + 17 + 40 + 40 + 30 =
    // 157 pixels, and the rest of the width goes to the text.
    const int header_widths[] = {30, 17, 0, 40, 40, 30};
    for (int i = 0; i < 6; ++i) {
        header->setColumnMinimumWidth(i, header_widths[i]);
        header->setColumnStretch(i, i == 2 ? 1 : 0);
    }
    logo_ = new QLabel(content);
    logo_->setPixmap(QPixmap(QStringLiteral(":/images/new_share_logo.png")));
    hint_ = new QLabel(QStringLiteral("点击用户名进行授权"), content);
    header->addWidget(logo_, 0, 1);
    header->addWidget(hint_, 0, 2);
    grid_->addLayout(header, 0, 0);

    auto* middle = new QGridLayout;
    clear_grid_spacing(middle);
    middle->setColumnMinimumWidth(0, 20);
    middle->setColumnStretch(1, 45);
    middle->setColumnStretch(2, 55);
    auto* left_grid = new QGridLayout;
    clear_grid_spacing(left_grid);
    left_list_ = new Share_Left_List(content, services_.network());
    left_list_->setFixedWidth(218);
    left_grid->addWidget(left_list_, 0, 0);
    middle->addLayout(left_grid, 0, 1);
    auto* boxes = new QVBoxLayout;
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(0);
    direct_box_ = new Share_Box(content, 1);
    queue_box_ = new Share_Box(content, 2);
    for (Share_Box* box : {direct_box_, queue_box_}) {
        box->size_show(1);
        // Two boxes of 200 pixels are ten more than the middle row has under this frame's title bar and border:
        // they would overlap each other and the buttons.
        box->setFixedHeight(kBoxHeight);
        box->set_icon(QString::fromLatin1(kDirectPicture), QString::fromLatin1(kQueuePicture));
        boxes->addWidget(box);
    }
    queue_box_->staty_show(0);
    boxes->addStretch(1);
    middle->addLayout(boxes, 0, 2);
    grid_->addLayout(middle, 1, 0);
    // Gives current_box_ its first value, so that itemClicked has a target before the user picks a
    // box. It touches both boxes, so both must exist by now.
    but_A_A_clicked();
    direct_box_->set_caption(to_gbk(QStringLiteral("直接打印：")));
    queue_box_->set_caption(to_gbk(QStringLiteral("放入队列：")));

    auto* buttons = new QGridLayout;
    clear_grid_spacing(buttons);
    // Two separate buttons, not one glued pair.
    buttons->setHorizontalSpacing(10);
    buttons->setColumnStretch(0, 1);
    buttons->setColumnStretch(1, 1);
    buttons->setColumnMinimumWidth(2, 30);
    buttons->setColumnMinimumWidth(3, 30);
    buttons->setColumnMinimumWidth(4, 10);
    ok_button_ = new QPushButton(QStringLiteral("确定"), content);
    cancel_button_ = new QPushButton(QStringLiteral("取消"), content);
    buttons->addWidget(ok_button_, 0, 2, Qt::AlignCenter);
    buttons->addWidget(cancel_button_, 0, 3, Qt::AlignCenter);
    grid_->addLayout(buttons, 2, 0);
    // Nothing to confirm until the rights are loaded: an early OK would save empty boxes over them.
    ok_button_->setEnabled(false);

    connect(left_list_, &Share_Left_List::iDclick, this, &DK_PrintShareFrom::DitemClicked);
    connect(left_list_, &Share_Left_List::iclick, this, &DK_PrintShareFrom::itemClicked);
    connect(direct_box_, &Share_Box::click, this, &DK_PrintShareFrom::click_A);
    connect(direct_box_, &Share_Box::clicked, this, &DK_PrintShareFrom::but_A_A_clicked);
    connect(queue_box_, &Share_Box::click, this, &DK_PrintShareFrom::click_B);
    connect(queue_box_, &Share_Box::clicked, this, &DK_PrintShareFrom::but_B_B_clicked);
    connect(ok_button_, &QPushButton::clicked, this, &DK_PrintShareFrom::click_share);
    connect(cancel_button_, &QPushButton::clicked, this, &DK_PrintShareFrom::click_close);
}

// Key and account are kept as GBK bytes because the records they are compared with hold 8-bit
// strings. The key also serves as the title until set_shown_name replaces it.
void DK_PrintShareFrom::set_printer(const QString& printer_key, const QString& owner_account, int colour_mode)
{
    printer_key_ = to_gbk(printer_key);
    owner_account_ = to_gbk(owner_account);
    colour_mode_ = colour_mode;
    name_shared_item(this, hint_, QStringLiteral("打印机共享设置"), printer_key);
}

// Changes only the text shown, not the key used for matching. Call it after set_printer, which
// writes the key into the same title.
void DK_PrintShareFrom::set_shown_name(const QString& name)
{
    if (!name.isEmpty())
        name_shared_item(this, hint_, QStringLiteral("打印机共享设置"), name);
}

// Takes the snapshot a worker runs on; call it on the GUI thread. Later changes to the dialog do
// not reach a Job already made, and granted_rights is left empty for click_share to fill.
DK_PrintShareFrom::Job DK_PrintShareFrom::make_job() const
{
    Job job;
    job.net = services_.network();
    job.printer_key = printer_key_;
    job.owner_account = owner_account_;
    job.colour_mode = colour_mode_;
    job.withdraw = withdraw_;
    job.find_user = services_.find_user;
    if (job.net != nullptr) {
        const UserInformation_Model own = job.net->my_user_info_copy();
        job.own_account = own.account();
        job.own_instance = own.instance_id();
    }
    return job;
}

bool DK_PrintShareFrom::start_worker(std::function<void()> work)
{
    return printer_dialogs::run_worker(std::move(work), "DK_PrintShareFrom");
}

// The flags in Link are set before the worker starts: withdraw must be there for a failure report,
// and has_loaded is cleared so that an older result is not taken for this one.
void DK_PrintShareFrom::start_load()
{
    state_ = State::Loading;
    ok_button_->setEnabled(false);
    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->withdraw = withdraw_;
        link_->has_loaded = false;
    }
    std::shared_ptr<Link> link = link_;
    const Job job = make_job();
    if (!start_worker([link, job] { load_rights(link, job); }))
        slot_backmainthread(withdraw_ ? kSaveFailed : kLoaded);
}

// Workers only. On the GUI thread the emit would call the slot directly, and the slot locks the
// same mutex for kLoaded, which would deadlock.
void DK_PrintShareFrom::report(const std::shared_ptr<Link>& link, int value)
{
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->dialog != nullptr) {
        // Queued to the GUI thread: the signal is emitted off it.
        emit link->dialog->signal_backmainthread(value);
        return;
    }
    // The dialog has gone; what it would have done on the GUI thread still happens there.
    QObject* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    // Without a dialog, kFinished still reloads the page and kSaveFailed still informs the user;
    // kLoaded has nothing left to fill and is dropped.
    if (value == kFinished) {
        QPointer<DK_PrintfFrom> page = link->page;
        auto reload = link->reload_page;
        // Tested again inside the queued call, since the page can be destroyed before the event
        // loop gets there.
        if (!page.isNull())
            QMetaObject::invokeMethod(app, [page, reload] {
                if (!page.isNull() && reload)
                    reload(page.data());
            }, Qt::QueuedConnection);
    } else if (value == kSaveFailed) {
        auto inform = link->inform;
        const QString text = failure_text(link->withdraw);
        QMetaObject::invokeMethod(app, [inform, text] {
            if (inform)
                inform(text);
        }, Qt::QueuedConnection);
    }
}

// Runs on a worker. It collects stored rights, friends and groups, then either withdraws the share
// or sorts the holders into the two boxes. Without a network object the friend part stays empty
// and the groups are still collected.
void DK_PrintShareFrom::load_rights(const std::shared_ptr<Link>& link, const Job& job)
{
    Loaded loaded;
    std::vector<FilePermission> stored;
    if (ManageNetObj* net = job.net) {
        net->lock_share_print_list();
        for (const SharePrint& printer : net->share_print_list()) {
            if (same_printer(printer, job.owner_account, job.printer_key)) {
                // A copy, so the list can be unlocked before the friend list is locked; the two
                // locks are never held together here.
                stored = printer.permissions();
                break;
            }
        }
        net->unlock_share_print_list();

        // Each stored right is matched once, by the first friend record of its account.
        std::vector<FilePermission> unmatched = stored;
        net->lock_friend_list();
        for (const UserInformation_Model& user : net->friend_list()) {
            auto right = std::find_if(unmatched.begin(), unmatched.end(),
                                      [&](const FilePermission& p) { return p.account() == user.account(); });
            if (right != unmatched.end()) {
                loaded.granted.push_back(user);
                loaded.granted_rights.push_back(*right);
                // Removing the match keeps a second friend record of the same account from
                // counting as another holder. With rights for A and B and friends A, A, C, only
                // the first A is granted, while all three are collected.
                unmatched.erase(right);
            }
            loaded.collected.push_back(user);
        }
        net->unlock_friend_list();
    }

    GroupPrinterDataDriver* groups = GroupPrinterDataDriver::instance();
    QList<UserInformation_Model> all_groups, granted_groups;
    QList<FilePermission> group_rights;
    groups->collect_share_groups(job.printer_key, all_groups, granted_groups, group_rights);
    append_all(all_groups, loaded.collected);
    append_all(granted_groups, loaded.granted);
    append_all(group_rights, loaded.granted_rights);

    // The rights just read are the receivers of the withdrawal, so this has to follow the
    // collecting. The record carries no rights of its own, and withdraw_share does the reporting.
    if (job.withdraw) {
        SharePrint record;
        record.set_owner_account(job.own_account);
        record.set_printer_name(job.printer_key);
        withdraw_share(link, job, record, loaded.granted_rights);
        return;
    }

    // The boxes are resolved here rather than on the GUI thread: the user cache may ask the call server.
    for (const FilePermission& right : stored) {
        // Only 1 (direct) and 2 (queue) have a box; a right with another number or no account is
        // left out.
        if (right.account().empty() || (right.right() != 1 && right.right() != 2))
            continue;
        UserInformation_Model user;
        // The collected list is tried first because it needs no lookup. An account found neither
        // there nor by find_user appears in no box.
        auto known = std::find_if(loaded.collected.begin(), loaded.collected.end(),
                                  [&](const UserInformation_Model& u) { return u.account() == right.account(); });
        if (known != loaded.collected.end())
            user = *known;
        else if (!job.find_user || !job.find_user(right.account(), user))
            continue;
        (right.right() == 1 ? loaded.direct : loaded.queue).push_back(user);
    }
    // Group rights are not among the stored ones, since save_rights strips them, so the groups are
    // sorted by a separate call.
    QList<UserInformation_Model> direct_groups, queue_groups;
    groups->split_groups_by_type(job.printer_key, direct_groups, queue_groups);
    append_all(direct_groups, loaded.direct);
    append_all(queue_groups, loaded.queue);

    {
        // The result must be in place before kLoaded goes out, as the slot returns at once when
        // has_loaded is false. The block ends the lock before report takes it again.
        std::lock_guard<std::mutex> lock(link->mutex);
        link->loaded = std::move(loaded);
        link->has_loaded = true;
    }
    report(link, kLoaded);
}

namespace {

// The fields the boxes do not give, from the record being replaced: an announcement never goes out without the
// printer's shown name or the owner's instance. A printer that had no record gets its local name.
void complete_record(SharePrint& record, const SharePrint* replaced, const std::string& own_instance)
{
    // The colour mode and rights are not copied, so the caller's values stand.
    if (replaced != nullptr) {
        record.set_remark(replaced->remark());
        record.set_display_name(replaced->display_name());
        record.set_owner_instance(replaced->owner_instance());
    }
    // The name falls back in steps: the replaced record's, then the local printer's whose driver
    // key matches, then the key itself.
    if (record.display_name().empty()) {
        QList<PrinterRowData> local;
        GroupPrinterDataDriver::instance()->local_printers(local);
        for (const PrinterRowData& row : local) {
            if (row.driver_key == record.printer_name()) {
                record.set_display_name(row.printer_name);
                break;
            }
        }
        if (record.display_name().empty())
            record.set_display_name(record.printer_name());
    }
    if (record.owner_instance().empty())
        record.set_owner_instance(own_instance);
}

} // namespace

// The order matters: change the list, write the file, and only then announce. If writing fails,
// the list is put back and nothing is sent. The record comes with friends and groups mixed; the
// filtered copy goes into the list and the full one to the groups.
void DK_PrintShareFrom::save_rights(const std::shared_ptr<Link>& link, const Job& job, const SharePrint& record)
{
    ManageNetObj* net = job.net;
    if (net == nullptr) {
        report(link, kSaveFailed);
        return;
    }
    // Groups never go into printlist.dk; they reach the group printers only.
    SharePrint stored = record;
    auto& rights = stored.permissions();
    rights.erase(std::remove_if(rights.begin(), rights.end(),
                                [](const FilePermission& p) { return !is_friend_account(p.account()); }),
                 rights.end());

    bool had_record = false;
    SharePrint replaced;
    // The replaced record's index, needed for putting it back. With A, B, C and B replaced it is
    // 1; the new B goes to the end, giving A, C, B.
    std::size_t position = 0;
    net->lock_share_print_list();
    std::list<SharePrint>& list = net->share_print_list();
    for (auto it = list.begin(); it != list.end(); ++it, ++position) {
        if (same_printer(*it, stored.owner_account(), stored.printer_name())) {
            replaced = *it;
            had_record = true;
            list.erase(it);
            break;
        }
    }
    complete_record(stored, had_record ? &replaced : nullptr, job.own_instance);
    list.push_back(stored);
    net->unlock_share_print_list();

    if (!net->save_print_list()) {
        // The list goes back to what the file still holds, and nobody is told of a change that was not kept.
        net->lock_share_print_list();
        std::list<SharePrint>& back = net->share_print_list();
        // Searched from the end because the new record was pushed to the back. The lock was free
        // during the save, so its place is looked up again rather than remembered.
        for (auto it = back.rbegin(); it != back.rend(); ++it) {
            if (same_printer(*it, stored.owner_account(), stored.printer_name())) {
                // A reverse iterator's base() is one past its element, so next(it).base() points
                // at the element itself.
                back.erase(std::next(it).base());
                break;
            }
        }
        // The index is capped by the current size because the list may have shrunk while unlocked.
        // In the A, B, C case, A, C is left and inserting at 1 restores A, B, C.
        if (had_record)
            back.insert(std::next(back.begin(), static_cast<long>(std::min(position, back.size()))), replaced);
        net->unlock_share_print_list();
        report(link, kSaveFailed);
        return;
    }

    // Who gained a right hears of the share, who lost every right of its withdrawal; a right that changed
    // between the boxes is news to nobody.
    SharePrint grant = stored;
    grant.set_announce_kind(1);
    SharePrint withdrawal = stored;
    withdrawal.set_announce_kind(2);
    withdrawal.permissions().clear();
    // Example: A and B held rights, and the boxes now hold B and C. A is not found in grant, so it
    // goes to the withdrawal; B is found and removed; C remains as the one new right. Groups are
    // never in grant, so the account test keeps them out of the friends' withdrawal.
    for (const FilePermission& old : job.granted_rights) {
        auto& granted = grant.permissions();
        const std::size_t before = granted.size();
        granted.erase(std::remove_if(granted.begin(), granted.end(),
                                     [&](const FilePermission& p) { return p.account() == old.account(); }),
                      granted.end());
        if (granted.size() == before && is_friend_account(old.account()))
            withdrawal.permissions().push_back(old);
    }
    net->announce_shared_printers(grant);
    net->announce_shared_printers(withdrawal);

    // Takes the unfiltered record, because the groups were removed from the stored copy.
    GroupPrinterDataDriver::instance()->publish_to_groups(record);
    report(link, kFinished);
}

// Runs in the load worker with no step by the user in between. Like save_rights it writes the file
// before telling anyone, and on failure the record returns to its old index. If no record was
// stored, the file is still written and the holders passed in are still told.
void DK_PrintShareFrom::withdraw_share(const std::shared_ptr<Link>& link, const Job& job, const SharePrint& record,
                                       const std::vector<FilePermission>& granted_rights)
{
    ManageNetObj* net = job.net;
    if (net == nullptr) {
        report(link, kSaveFailed);
        return;
    }
    bool had_record = false;
    SharePrint removed;
    std::size_t position = 0;
    net->lock_share_print_list();
    std::list<SharePrint>& list = net->share_print_list();
    for (auto it = list.begin(); it != list.end(); ++it, ++position) {
        if (same_printer(*it, record.owner_account(), record.printer_name())) {
            removed = *it;
            had_record = true;
            list.erase(it);
            break;
        }
    }
    net->unlock_share_print_list();
    if (!net->save_print_list()) {
        if (had_record) {
            net->lock_share_print_list();
            std::list<SharePrint>& back = net->share_print_list();
            back.insert(std::next(back.begin(), static_cast<long>(std::min(position, back.size()))), removed);
            net->unlock_share_print_list();
        }
        report(link, kSaveFailed);
        return;
    }

    SharePrint friends = record;
    // The removed record supplies the shown name and owner instance, which the bare record from
    // load_rights lacks.
    complete_record(friends, had_record ? &removed : nullptr, job.own_instance);
    friends.set_announce_kind(2);
    friends.permissions().clear();
    // Copied after the fields are completed and the rights cleared, so both announcements differ
    // only in their receivers.
    SharePrint groups = friends;
    for (const FilePermission& right : granted_rights)
        (is_friend_account(right.account()) ? friends : groups).permissions().push_back(right);
    if (!friends.permissions().empty())
        net->announce_shared_printers(friends);
    if (!groups.permissions().empty())
        GroupPrinterDataDriver::instance()->withdraw_from_groups(groups);
    report(link, kFinished);
}

// Runs on the GUI thread, either queued by a worker's report or called directly when a worker
// could not be started.
void DK_PrintShareFrom::slot_backmainthread(int value)
{
    if (value == kLoaded) {
        Loaded loaded;
        {
            std::lock_guard<std::mutex> lock(link_->mutex);
            // No result is waiting, so the boxes and the state are left alone.
            if (!link_->has_loaded)
                return;
            loaded = std::move(link_->loaded);
            link_->has_loaded = false;
        }
        // Only these three lists are moved to the dialog; direct and queue stay in loaded for
        // fill_boxes below.
        collected_users_ = std::move(loaded.collected);
        granted_users_ = std::move(loaded.granted);
        granted_rights_ = std::move(loaded.granted_rights);
        fill_boxes(loaded);
        fill_left_list();
        show_left_list();
        state_ = State::Editing;
        ok_button_->setEnabled(true);
    } else if (value == kFinished) {
        state_ = State::Finished;
        if (services_.reload_page)
            services_.reload_page(printer_page_);
        close();
    } else if (value == kSaveFailed) {
        // A withdrawal has no boxes to return to, so the dialog closes on failure as well, and the
        // message tells the user that the share stands.
        if (withdraw_) {
            state_ = State::Finished;
            close();
        } else {
            // Back to the boxes as the user left them, to try again.
            state_ = State::Editing;
            ok_button_->setEnabled(true);
            show();
            raise();
        }
        if (services_.inform)
            services_.inform(failure_text(withdraw_));
    }
}

void DK_PrintShareFrom::fill_boxes(const Loaded& loaded)
{
    direct_box_->set_users(loaded.direct);
    direct_box_->refill();
    queue_box_->set_users(loaded.queue);
    queue_box_->refill();
}

// Hands the users over to the list and empties the dialog's copy, so a second call without a new
// load would empty the list too.
void DK_PrintShareFrom::fill_left_list()
{
    left_list_->set_users(collected_users_);
    collected_users_.clear();
}

void DK_PrintShareFrom::show_left_list()
{
    left_list_->build_list();
    direct_box_->refill();
}

// Passes the other box along as well, so that a user ends up in one box only. With no user
// selected, the boxes stay as they are and a hint is shown.
void DK_PrintShareFrom::add_selected_to(Share_Box* box)
{
    UserInformation_Model user;
    if (left_list_->selected_user(user))
        put_in_one_box(user, box, box == direct_box_ ? queue_box_ : direct_box_);
    else if (services_.inform)
        services_.inform(QStringLiteral("您还没选中您要添加权限的好友，请先在左边选中。"));
}

// A click in the user list goes to the box chosen last by but_A_A_clicked or but_B_B_clicked.
void DK_PrintShareFrom::itemClicked() { add_selected_to(current_box_); }

// Adds to this box whichever one is current, and leaves current_box_ unchanged; values other than
// 1 are ignored.
void DK_PrintShareFrom::click_A(int value)
{
    if (value == 1)
        add_selected_to(direct_box_);
}

void DK_PrintShareFrom::click_B(int value)
{
    if (value == 1)
        add_selected_to(queue_box_);
}

// Marks one box and unmarks the other in the same step, so the marked box and current_box_ stay in
// agreement.
void DK_PrintShareFrom::but_A_A_clicked()
{
    direct_box_->staty_show(1);
    current_box_ = direct_box_;
    queue_box_->staty_show(0);
}

void DK_PrintShareFrom::but_B_B_clicked()
{
    queue_box_->staty_show(1);
    current_box_ = queue_box_;
    direct_box_->staty_show(0);
}

// Reads the boxes on the GUI thread and leaves the saving to a worker. The state test ignores
// clicks while loading, saving or finished.
void DK_PrintShareFrom::click_share()
{
    if (state_ != State::Editing)
        return;
    SharePrint record;
    // The owner is the signed-in account, not the one given to set_printer.
    record.set_owner_account(make_job().own_account);
    record.set_printer_name(printer_key_);
    record.set_colour_mode(colour_mode_);
    record.permissions().clear();
    // The direct box first: a user in both boxes keeps the right to print at once.
    direct_box_->fill_permissions(record.permissions());
    queue_box_->fill_permissions(record.permissions());

    Job job = make_job();
    // The rights held at load time; save_rights compares them with the new ones to find who gained
    // or lost a right.
    job.granted_rights = granted_rights_;
    std::shared_ptr<Link> link = link_;
    state_ = State::Saving;
    ok_button_->setEnabled(false);
    // If no worker starts, the failure path runs here directly: it sets Editing again, enables OK
    // and shows the message.
    if (!start_worker([link, job, record] { save_rights(link, job, record); })) {
        slot_backmainthread(kSaveFailed);
        return;
    }
    // Hidden rather than closed, so that a failed save can bring the dialog back with the boxes as
    // they were.
    hide();
}
