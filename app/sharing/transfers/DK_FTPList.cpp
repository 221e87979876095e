/*
 * Shows the transfer records in three tables, received, sent and in progress, and lets the user
 * act on the selected row. Each timer tick copies the network manager's list into working_, sorts
 * the records by page and updates the tables from that copy; the row buttons change the shared
 * list, found again by key, and the tables follow on a refresh. The page also connects two
 * background helpers: the starter, whose worker threads have a question shown here through Asker,
 * and the automatic-sync rerun, which the same timer drives.
 */
#include "sharing/transfers/DK_FTPList.h"

#include "core/SystemHelpers.h"
#include "toolkit/WidgetHelpers.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/ProgramShell.h"
#include "core/WindowPlacement.h"
#include "core/network/ManageNetObj.h"
#include "qt/GbkCodec.h"
#include "sharing/transfers/TransferStarter.h"
#include "sharing/transfers/TransferTexts.h"
#include "storehouse/AutoSyncSettingFrom.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_Schedule.h"
#include "toolkit/C_TBar.h"
#include "toolkit/DK_From_A.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimerEvent>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace transfer_texts;

namespace {

const char* const kShowDown = ":/images/sys_table_item_button_img_show_down.png";
const char* const kShowUp = ":/images/sys_table_item_button_img_show_up.png";

// On a starter's worker: the window the user started its job in, taken on the GUI thread as the job started.
thread_local QPointer<QWidget> job_window;

} // namespace

// Fills in the outward actions of the running program. start_rerun is not set here: the
// constructor supplies one when it finds none.
DK_FTPList::Hooks DK_FTPList::program_hooks(std::function<void(int)> set_badge,
                                            std::function<void(std::list<TransferRecord>)> tip_rows)
{
    Hooks hooks;
    hooks.set_badge = std::move(set_badge);
    hooks.tip_rows = std::move(tip_rows);
    hooks.show_in_explorer = [](const std::string& path) { return show_in_explorer(path); };
    hooks.interrupt = [](TransferRecord& record) { record.mark_interrupted(); };
    hooks.resume = [](const TransferRecord& record) { record.resume(); };
    hooks.count_transfer = [] {
        if (ProgramShell* shell = ProgramShell::current())
            shell->count_usage(ProgramShell::Usage::Transfer);
    };
    return hooks;
}

// The page as the starter's workers may ask it: null once the page is going.
struct DK_FTPList::Asker {
    // Held while a worker checks page and posts to it, and while the destructor clears page, so
    // the page cannot go away between the check and the post.
    std::mutex lock;
    DK_FTPList* page = nullptr;
};

DK_FTPList::DK_FTPList(ManageNetObj* manager, Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , net_(manager)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("DK_FTPList"));
    // Shared, because a pass running on its own thread can still need the object after the page
    // has gone.
    rerun_ = std::make_shared<AutoSyncRerun>(AutoSyncRerun::link_for(net_, SYSTEM_DK()));
    if (!hooks_.start_rerun) {
        std::weak_ptr<AutoSyncRerun> weak = rerun_;
        hooks_.start_rerun = [weak] {
            // The thread takes a shared pointer of its own and keeps the rerun alive until its
            // pass ends. Once the last owner has let go, lock gives null and no thread is started.
            if (auto rerun = weak.lock())
                std::thread([rerun] { rerun->auto_sync_worker(); }).detach();
        };
    }
    asker_ = std::make_shared<Asker>();
    asker_->page = this;
    TransferStarter::Hooks starter_hooks;
    starter_hooks.count_transfer = hooks_.count_transfer;
    starter_hooks.start = hooks_.start_job;
    starter_hooks.sleep = hooks_.answer_pause;
    // The window is taken as the job starts: the question comes later, when a prompt the user answered before
    // the start (an overwrite, a file dialog) has closed and no window is active yet.
    starter_hooks.spawn = [](std::function<void()> work) {
        QPointer<QWidget> from = ActingWindow::current();
        std::thread([work = std::move(work), from] {
            job_window = from;
            work();
            job_window.clear();
        }).detach();
    };
    starter_hooks.ask = [asker = asker_] {
        // Runs on the starter's worker, where job_window is that thread's own copy. Widgets may
        // only be touched on the GUI thread, so the question is queued to the page. If the window
        // closes before the call is delivered, from is null by then and ask_over looks for another
        // one; if the page goes first, Qt drops the queued call.
        const QPointer<QWidget> from = job_window;
        std::lock_guard<std::mutex> hold(asker->lock);
        if (DK_FTPList* page = asker->page)
            QMetaObject::invokeMethod(page, [page, from] { page->ask_over(from.data()); }, Qt::QueuedConnection);
    };
    starter_ = std::make_shared<TransferStarter>(net_, std::move(starter_hooks));
    // The way back for the answer: ask_over forwards the dialog's result to this signal. The
    // lambda shares ownership of the starter, so it is there for as long as the connection is.
    connect(this, &DK_FTPList::signal_send_auto_sync_setting, this,
            [starter = starter_](int value) { starter->answer(value); });
    // build has to come first, since the refresh and the page choice use the tabs and tables it
    // creates. The timer starts last, on a page that is already filled.
    build();
    mRefresh();
    slot_selectpage(0);
    timer_id_ = startTimer(kTickMs);
}

DK_FTPList::~DK_FTPList()
{
    TransferStarter::uninstall(starter_.get());
    {
        // Waits for a worker that is just posting a question. Workers that come later find a null
        // page and post nothing.
        std::lock_guard<std::mutex> hold(asker_->lock);
        asker_->page = nullptr;
    }
    if (timer_id_ != 0)
        killTimer(timer_id_);
    // Its owner is another window now: an open question goes with the page that asked it, as before.
    delete last_dialog_.data();
}

C_DKTable* DK_FTPList::table(int page) const
{
    // A page number outside 0 to 2 gives null instead of reading past the array.
    return page >= 0 && page < 3 ? tables_[page] : nullptr;
}

C_TBar* DK_FTPList::tab(int page) const
{
    return page >= 0 && page < 3 ? tabs_[page] : nullptr;
}

void DK_FTPList::build()
{
    hide();
    setWindowFlags(Qt::FramelessWindowHint);
    set_widget_background(this, QStringLiteral(":/images/main_bg_a.png"), 0);
    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setRowMinimumHeight(0, 30);
    outer->setRowStretch(1, 1);

    auto* bar = new QWidget(this);
    set_widget_background(bar, QStringLiteral(":/images/main_middle_middle.png"), 0);
    auto* inner = new QGridLayout(bar);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    inner->setRowStretch(0, 1);
    inner->setRowMinimumHeight(1, 25);
    inner->setRowStretch(2, 1);
    inner->setColumnMinimumWidth(0, 8);
    inner->setColumnStretch(1, 1);
    inner->setColumnMinimumWidth(2, 6);
    inner->setColumnMinimumWidth(3, 8);

    auto* strip = new QWidget(bar);
    set_widget_background(strip, QStringLiteral(":/images/transmittal_barbg_middle.png"), 0);
    auto* box = new QHBoxLayout(strip);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    const QString titles[3] = {QStringLiteral("已接收"), QStringLiteral("已发送"), QStringLiteral("传输中")};
    // The index ties title, tab and table together: slot_selectpage shows tables_[i] for tabs_[i],
    // so a change of order has to be made in all of them.
    for (int i = 0; i < 3; ++i) {
        tabs_[i] = new C_TBar(strip);
        tabs_[i]->set_text(titles[i]);
        tabs_[i]->set_position(i);
        tabs_[i]->setFixedSize(90, 30);
        box->addWidget(tabs_[i], 1);
        connect(tabs_[i], &C_TBar::Dclicked, this, &DK_FTPList::slot_selectpage);
    }
    tab_filler_ = new QWidget(strip);
    box->addWidget(tab_filler_, 1);
    inner->addWidget(strip, 1, 1);
    auto* end_piece = new QLabel(bar);
    end_piece->setPixmap(QPixmap(QStringLiteral(":/images/transmittal_barbg_right.png")));
    inner->addWidget(end_piece, 1, 2);
    outer->addWidget(bar, 0, 0);

    // All three tables lie in the same grid cell, and slot_selectpage leaves just one of them
    // visible.
    for (int i = 0; i < 3; ++i) {
        tables_[i] = new C_DKTable(this, 1);
        outer->addWidget(tables_[i], 1, 0);
    }
}

void DK_FTPList::slot_selectpage(int id)
{
    // Any other number, negative ones included, lands on the last page, so the array accesses
    // below stay in range.
    const int page = id == 0 || id == 1 ? id : 2;
    // The row is the chosen page, the column the tab that gets the picture. With page 0 chosen,
    // the last tab gets transmittal_bar_b.png; with page 1 it gets transmittal_bar_a.png.
    static const char* const normal[3][3] = {
        {":/images/transmittal_bar_a_0.png", ":/images/transmittal_bar_a.png", ":/images/transmittal_bar_b.png"},
        {":/images/transmittal_bar_a_0.png", ":/images/transmittal_bar_a.png", ":/images/transmittal_bar_a.png"},
        {":/images/transmittal_bar_a_0.png", ":/images/transmittal_bar_b.png", ":/images/transmittal_bar_a.png"},
    };
    for (int i = 0; i < 3; ++i) {
        tabs_[i]->set_normal_image(QString::fromLatin1(normal[page][i]));
        tabs_[i]->set_state(i == page ? 2 : 0);
        tables_[i]->setVisible(i == page);
    }
    page_ = page;
}

void DK_FTPList::mRefresh()
{
    // The lock is held only for the copy, and the tables are then built from working_ without it.
    // With no manager the page keeps the records it had.
    if (net_ != nullptr) {
        net_->lock_transfer_list();
        working_ = net_->transfer_list();
        net_->unlock_transfer_list();
    }
    addreceivetable();
    addsendtable();
    addingtable();
    // A transfer that ended for good stays on the page with its reason, but is no running transfer: it brings
    // back neither the badge nor the speed panel.
    std::list<TransferRecord> live;
    for (const TransferRecord& record : in_progress_)
        if (!record.ended())
            live.push_back(record);
    const int count = static_cast<int>(live.size());
    // The badge is set only when the number changes, but the rows go out on each refresh while
    // something is live, so that progress and speed move. If the count was 1 and then runs 2, 2,
    // 0, 0, the badge is set for the first 2 and the first 0, and the rows are passed on three
    // times, the last time empty.
    if (count != previous_count_) {
        if (hooks_.set_badge)
            hooks_.set_badge(count);
        if (hooks_.tip_rows)
            hooks_.tip_rows(live);
    } else if (count != 0 && hooks_.tip_rows) {
        hooks_.tip_rows(live);
    }
    previous_count_ = count;
}

void DK_FTPList::addreceivetable() { fill_finished(Received); }

void DK_FTPList::addsendtable() { fill_finished(Sent); }

// Serves both finished pages. It runs on each tick, so it rebuilds the rows only when something
// they show has changed.
void DK_FTPList::fill_finished(int page)
{
    C_DKTable* table = tables_[page];
    // The header is set up on the first call only. That call also skips the comparison below, so
    // even an empty table is built once.
    const bool first = !filled_once_[page];
    if (first) {
        filled_once_[page] = true;
        table->head()->set_has_columns(true);
        table->head()->set_columns({QStringLiteral("文件名"),
                                    page == Received ? QStringLiteral("接收类型") : QStringLiteral("发送类型"),
                                    QStringLiteral("完成时间"), QStringLiteral("对象")});
        const int widths[4] = {360, 110, 170, 180};
        for (int i = 0; i < 4; ++i)
            table->head()->set_column_width(i, widths[i]);
        table->head()->setFixedHeight(25);
    }
    std::vector<TransferRecord> records;
    for (const TransferRecord& record : working_)
        if (page_of(record) == page)
            records.push_back(record);
    // Equal counts alone are not enough: each record must also have a row with the same key, sync
    // flag and time text. The flag decides the note and the sync button, and the time text changes
    // when a sync runs again. When all agree, the rows stay untouched and the user's selection
    // with them.
    if (!first && table->rows().size() == static_cast<int>(records.size())) {
        bool same = true;
        for (const TransferRecord& record : records) {
            bool found = false;
            for (C_Table_Row* row : table->rows()) {
                const TransferRecord& shown = row->transfer();
                if (shown.key() == record.key() && shown.auto_sync() == record.auto_sync()
                    && shown.time_text() == record.time_text()) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                same = false;
                break;
            }
        }
        if (same)
            return;
    }
    table->clear_rows();
    int id = 0;
    // Walks backwards, so the last record in the list gets the top row: a, b, c become c with id
    // 0, b with 1 and a with 2.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        build_row(page, id++, *it);
    table->show_rows();
    table->connect_rows();
}

// Builds one row for any of the pages: the cells first, in the order of the column titles, then
// the action buttons, whose number and slots depend on the page.
void DK_FTPList::build_row(int page, int id, const TransferRecord& record)
{
    C_DKTable* table = tables_[page];
    auto* row = new C_Table_Row(table, id);
    row->set_transfer(record);
    const int kind = record.get_transfer_data().type();
    const VL_File_Transfer_Data job = record.get_transfer_data();

    auto* name_cell = new C_Table_Item(row, table->style());
    auto* name = new C_IconText(nullptr, 0);
    name->set_name(from_gbk(record.display_name()));
    name->set_size_text(size_text(record.bytes_done()));
    // The note needs the flag and the kind that can be synced on this page: 200 for received, 100
    // for sent. The sync button further down follows the same pairing.
    if (page == Received && record.auto_sync() != 0 && kind == 200)
        name->set_note(QStringLiteral("  自动同步"));
    if (page == Sent && record.auto_sync() != 0 && kind == 100)
        name->set_note(QStringLiteral("  自动同步"));
    const bool up = page == Sent || (page == InProgress && is_sending_kind(kind));
    name->set_icon_file(QString::fromLatin1(up ? kShowUp : kShowDown));
    name_cell->set_widget(name, 2);
    row->cells() << name_cell;

    auto label_cell = [row, table](const QString& text) {
        auto* cell = new C_Table_Item(row, table->style());
        cell->set_widget(new QLabel(text), 1);
        row->cells() << cell;
    };
    // Adds a button to the row's actions and returns it, so that the caller can connect it to a
    // slot of its own.
    auto button = [this, row](const QString& text, const char* picture, int id_number) {
        auto* made = new C_Table_Button(row);
        made->set_text(text);
        made->set_icon(QString::fromLatin1(picture));
        made->set_id(id_number);
        made->setFixedSize(88, 25);
        row->actions() << made;
        return made;
    };
    const QString object = from_gbk(job.text6());
    if (page == InProgress) {
        // addingtable updates these cells by position: 0 is the name, 2 the progress bar and 3 the
        // speed. A cell added or moved here needs the same change there and in the column titles.
        label_cell(running_kind_text(kind));
        auto* progress_cell = new C_Table_Item(row, table->style());
        auto* bar = new C_Schedule();
        bar->set_value(record.percent());
        progress_cell->set_widget(bar, 1);
        row->cells() << progress_cell;
        label_cell(from_gbk(record.speed_text()));
        label_cell(object);
        // The first and the last button share one slot; deletes decides by the record's state
        // whether it interrupts the transfer or marks the record deleted.
        connect(button(QStringLiteral("暂停传输"), ":/images/sys_table_item_button_img_suspend.png", 0),
                &C_Table_Button::clicked, this, &DK_FTPList::deletes_I);
        connect(button(QStringLiteral("继续传输"), ":/images/sys_table_item_button_img_play.png", 1),
                &C_Table_Button::clicked, this, &DK_FTPList::reconnect);
        connect(button(QStringLiteral("取消传输"), ":/images/sys_table_item_button_img_cancel.png", 2),
                &C_Table_Button::clicked, this, &DK_FTPList::deletes_I);
    } else {
        label_cell(finished_kind_text(kind));
        label_cell(from_gbk(record.time_text()));
        label_cell(object);
        if (page == Received) {
            connect(button(QStringLiteral("所在目录"), ":/images/sys_table_item_button_img_open.png", 0),
                    &C_Table_Button::clicked, this, &DK_FTPList::open_R);
        }
        // The ids run on without a gap. Only received rows have the folder button with id 0, so
        // delete and sync are 1 and 2 there, but 0 and 1 on sent rows.
        C_Table_Button* remove = button(QStringLiteral("删除记录"), ":/images/sys_table_item_button_img_delete.png",
                                        page == Received ? 1 : 0);
        connect(remove, &C_Table_Button::clicked, this,
                page == Received ? &DK_FTPList::deletes_R : &DK_FTPList::deletes_S);
        const bool on = record.auto_sync() != 0;
        // The button names what a click will do and not the present state: a record with the flag
        // set offers to cancel the sync.
        C_Table_Button* sync = button(on ? QStringLiteral("取消同步") : QStringLiteral("自动同步"),
                                      on ? ":/images/auto_sync/btn_delete_sync.png"
                                         : ":/images/auto_sync/btn_add_sync.png",
                                      page == Received ? 2 : 1);
        const int sync_kind = page == Received ? 200 : 100;
        // A record of another kind still shows the button, but greyed out and without a slot.
        if (kind == sync_kind) {
            connect(sync, &C_Table_Button::clicked, this,
                    page == Received ? &DK_FTPList::slot_set_auto_sync_R : &DK_FTPList::slot_set_auto_sync_S);
        } else {
            sync->set_enabled_button(false);
            sync->setEnabled(false);
        }
    }
    row->show_cells();
    row->build_detail_strip();
    if (page == InProgress)
        row->set_mode(record.state() == TransferRecord::Running ? 1 : 2);
    table->rows() << row;
}

// Unlike the finished pages, this one has progress and speed that change all the time. Rows are
// therefore updated in place while the set of records stays the same, and rebuilt only when it
// changes. Returns the number of records on the page.
int DK_FTPList::addingtable()
{
    C_DKTable* table = tables_[InProgress];
    const bool first = !filled_once_[InProgress];
    if (first) {
        filled_once_[InProgress] = true;
        table->head()->set_has_columns(true);
        table->head()->set_columns({QStringLiteral("文件名"), QStringLiteral("传输类型"), QStringLiteral("进度"),
                                    QStringLiteral("速度"), QStringLiteral("对象")});
        const int widths[5] = {300, 100, 180, 120, 150};
        for (int i = 0; i < 5; ++i)
            table->head()->set_column_width(i, widths[i]);
        table->head()->setFixedHeight(25);
    }
    std::list<TransferRecord> records;
    for (const TransferRecord& record : working_)
        if (page_of(record) == InProgress)
            records.push_back(record);

    // In place needs the same number of rows and a row for each key. Rows a, b against records a,
    // c have equal counts, but c has no row, so the table is rebuilt.
    bool in_place = !first && table->rows().size() == static_cast<int>(records.size());
    if (in_place) {
        for (const TransferRecord& record : records) {
            bool found = false;
            for (C_Table_Row* row : table->rows())
                found = found || row->transfer().key() == record.key();
            if (!found) {
                in_place = false;
                break;
            }
        }
    }
    if (in_place) {
        for (const TransferRecord& record : records) {
            for (C_Table_Row* row : table->rows()) {
                if (row->transfer().key() != record.key())
                    continue;
                // The row's own copy has to be renewed along with what it shows, since
                // selected_key and reconnect take the record from the row.
                row->set_transfer(record);
                // The cast gives null when the cell holds some other widget, and the update of
                // that cell is then skipped.
                if (auto* name = qobject_cast<C_IconText*>(row->cells().at(0)->widget()))
                    name->set_size_text(size_text(record.bytes_done()));
                if (auto* bar = qobject_cast<C_Schedule*>(row->cells().at(2)->widget()))
                    bar->set_value(record.percent());
                // Cut to its column like the rest: a reason can be longer than the row.
                row->cells().at(3)->set_text(from_gbk(record.speed_text()));
                row->set_mode(record.state() == TransferRecord::Running ? 1 : 2);
            }
        }
    } else {
        table->clear_rows();
        int id = 0;
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            build_row(InProgress, id++, *it);
        table->show_rows();
        table->connect_rows();
    }
    // mRefresh counts the live transfers from this list, so it has to call this method before it
    // counts. Records that ended for good are still in it and are sorted out there.
    in_progress_ = records;
    in_progress_count_ = static_cast<int>(records.size());
    return in_progress_count_;
}

// Gives an empty key when no row is selected.
std::string DK_FTPList::selected_key(int page) const
{
    C_Table_Row* row = tables_[page]->selected_row();
    return row != nullptr ? row->transfer().key() : std::string();
}

// What happens depends on the state in the shared list, which may be newer than the row. A running
// transfer is interrupted through the hook; an interrupted or done one is marked deleted but stays
// in the list. So a running transfer takes two clicks: the first interrupts it, and the second,
// once it is in the interrupted state, marks it. In other states the record is left alone.
void DK_FTPList::deletes(std::string key)
{
    if (net_ == nullptr)
        return;
    net_->lock_transfer_list();
    for (TransferRecord& record : net_->transfer_list()) {
        if (record.key() != key)
            continue;
        if (record.state() == TransferRecord::Running) {
            if (hooks_.interrupt)
                hooks_.interrupt(record);
        } else if (record.state() == TransferRecord::Interrupted || record.state() == TransferRecord::Done) {
            record.mark_deleted();
        }
        break;
    }
    // Released before the refresh, because mRefresh takes the same lock itself.
    net_->unlock_transfer_list();
    net_->save_transfer_list();
    mRefresh();
}

void DK_FTPList::deletes_R() { deletes(selected_key(Received)); }
void DK_FTPList::deletes_S() { deletes(selected_key(Sent)); }
void DK_FTPList::deletes_I() { deletes(selected_key(InProgress)); }

void DK_FTPList::reconnect()
{
    C_Table_Row* row = tables_[InProgress]->selected_row();
    if (row == nullptr)
        return;
    // A copy, so that the rest does not depend on the row, which a rebuild of the table can
    // replace. resume gets the record as the row last showed it, without the new state and text
    // set below.
    const TransferRecord copy = row->transfer();
    if (net_ == nullptr)
        return;
    bool ended = false;
    net_->lock_transfer_list();
    for (TransferRecord& record : net_->transfer_list()) {
        if (record.key() == copy.key() && record.ended()) {
            // Nothing to continue: the reason stays where the speed shows.
            ended = true;
            break;
        }
        if (record.key() == copy.key()) {
            // Set in the shared list before the transfer is resumed, so the next refresh already
            // shows the row as running and connecting.
            record.set_state(TransferRecord::Running);
            record.set_speed_text(to_gbk(QStringLiteral("连接中…………")));
            break;
        }
    }
    net_->unlock_transfer_list();
    if (ended)
        return;
    net_->save_transfer_list();
    if (hooks_.resume)
        hooks_.resume(copy);
}

// Removes one trailing slash or backslash and tells whether there was one. The path is also cut to
// 1024 bytes, and that happens even when the result is false.
bool DK_FTPList::clear_last_char(std::string& path)
{
    std::vector<char> buffer(1025, 0);
    std::memcpy(buffer.data(), path.data(), std::min<size_t>(path.size(), 1024));
    std::string text(buffer.data(), std::min<size_t>(path.size(), 1024));
    path = text;
    if (text.empty())
        return false;
    const char last = text.back();
    if (last != '/' && last != '\\')
        return false;
    path.pop_back();
    return true;
}

std::string DK_FTPList::folder_target(std::string folder, const std::string& name)
{
    // The loop does its work in the condition and stops at the first character that is no
    // separator, or after ten. "C:/in//" with "a.txt" loses two slashes and gives "C:/in/a.txt"; a
    // bare "/" becomes empty and gives "/a.txt".
    for (int i = 0; i < 10 && clear_last_char(folder); ++i) {
    }
    return folder + "/" + name;
}

void DK_FTPList::open_R()
{
    C_Table_Row* row = tables_[Received]->selected_row();
    if (row == nullptr)
        return;
    const TransferRecord& record = row->transfer();
    // The record keeps the folder and the file name apart, and folder_target joins them with
    // exactly one slash for paths ending in up to ten separators.
    const std::string target = folder_target(record.local_path(), record.display_name());
    if (hooks_.show_in_explorer)
        hooks_.show_in_explorer(target);
}

void DK_FTPList::toggle_auto_sync(int page)
{
    C_Table_Row* row = tables_[page]->selected_row();
    if (row == nullptr || net_ == nullptr)
        return;
    // Any value other than 0 counts as on and is switched to 0; 0 becomes 1. The table is not
    // refreshed here: once the flag in the shared list has changed, the comparison in
    // fill_finished notices it on the next tick and rebuilds the rows.
    net_->mark_transfer_record(row->transfer().key(), row->transfer().auto_sync() != 0 ? 0 : 1);
}

void DK_FTPList::slot_set_auto_sync_R() { toggle_auto_sync(Received); }
void DK_FTPList::slot_set_auto_sync_S() { toggle_auto_sync(Sent); }

QWidget* DK_FTPList::asking_window() const
{
    // A small box in front (an earlier question, a prompt) closes and takes its children with it: the
    // question belongs to the window behind it.
    QWidget* asking = QApplication::activeWindow();
    // Climbs as long as the window is itself a small box. A prompt over a question over a chat
    // window ends at the chat window. A box without a parent ends the search with null, and the
    // page's own window is used instead.
    while (auto* box = qobject_cast<DK_From_A*>(asking))
        asking = box->parentWidget() != nullptr ? box->parentWidget()->window() : nullptr;
    return asking != nullptr ? asking : window();
}

void DK_FTPList::slot_show_auto_sync_setting_form() { ask_over(nullptr); }

// from may be null, either because no window was noted or because it has closed since. Then, or
// when it is hidden, asking_window picks the owner.
void DK_FTPList::ask_over(QWidget* from)
{
    // Owned by the window the user started the transfer from (a chat or share window): a window manager
    // raises a dialog's owner with it, and this page's main window would come over the window in use.
    QWidget* asking = from != nullptr && from->isVisible() ? from->window() : asking_window();
    auto* dialog = new AutoSyncSettingFrom(ProgramShell::current(), 380, 150, asking, 0);
    // Signal to signal: the answer leaves the page through its own signal, which the constructor
    // has connected to the starter.
    connect(dialog, &AutoSyncSettingFrom::signal_send_result, this, &DK_FTPList::signal_send_auto_sync_setting);
    dialog->set_title(QStringLiteral("提示："));
    dialog->place_over(asking);
    dialog->show();
    dialog->raise();
    last_dialog_ = dialog;
}

void DK_FTPList::timerEvent(QTimerEvent* event)
{
    // Timers other than the page's own go on to the base class.
    if (event->timerId() != timer_id_) {
        QWidget::timerEvent(event);
        return;
    }
    mRefresh();
    // tick_step has to stay first in the condition: it counts as it is called, and behind a failed
    // check the ticks would be lost.
    if (rerun_->tick_step() && hooks_.start_rerun && net_ != nullptr)
        hooks_.start_rerun();
}
