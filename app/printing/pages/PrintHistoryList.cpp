/*
 * Keeps the print history's two job tables in step with the spool records. A web call posted to
 * calls_ updates the records in PrintQueueDataDriver; mRefresh then finds them changed, copies
 * them into pending_ and finished_, and has addreceivetable and addsendtable build new rows from
 * those lists. Printing a job adds its uuid to printing_, which keeps it from being offered twice,
 * while deleting one posts a new status. in_call_ holds rebuilds back while the page's own prompt
 * is open.
 */
#include "printing/pages/PrintHistoryList.h"

#include "TextHelpers.h"
#include "core/ProgramShell.h"
#include "core/Prompts.h"
#include "core/network/ManageNetObj.h"
#include "core/records/UserInformation_Model.h"
#include "peer/ClientAction.h"
#include "printing/GroupDataDriver.h"
#include "printing/PrintQueueDataDriver.h"
#include "printing/pages/PrinterDeliverInfoFrom.h"
#include "qt/GbkCodec.h"
#include "toolkit/C_DKTable.h"
#include "toolkit/C_IconText.h"
#include "toolkit/C_TBar.h"
#include "toolkit/C_Table_Button.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutexLocker>
#include <QTimerEvent>

namespace {

const int kColumnWidths[4] = {360, 110, 170, 180};

// Counts the page's own prompts, which wait in a local event loop.
class CallScope {
public:
    // Holds a reference, so the counter must outlive the scope. A depth instead of a flag keeps
    // rebuilds off until the outermost of nested prompts has closed.
    explicit CallScope(int& depth)
        : depth_(depth)
    {
        ++depth_;
    }
    ~CallScope() { --depth_; }
    // A copy would lower the counter twice, and from -1 the next prompt would only reach 0, which
    // mRefresh takes as no prompt.
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    int& depth_;
};

void set_columns_once(C_DKTable* table, const QStringList& titles)
{
    // Rows are rebuilt often, but the head is set up on the first build only, so titles passed
    // later are ignored.
    if (table->head()->has_columns())
        return;
    table->head()->set_has_columns(true);
    table->head()->setFixedHeight(25);
    table->head()->set_columns(titles);
    for (int i = 0; i < 4; ++i)
        table->head()->set_column_width(i, kColumnWidths[i]);
}

C_Table_Item* text_cell(C_Table_Row* row, const QString& text)
{
    auto* cell = new C_Table_Item(row, 0);
    cell->set_widget(new QLabel(text), 1);
    return cell;
}

C_Table_Item* name_cell(C_Table_Row* row, const PrintQueueModel& job, const char* icon)
{
    auto* name = new C_IconText(nullptr, 0);
    name->set_name(job.file_name);
    name->set_size_text(QStringLiteral("张数:") + job.page_num);
    name->set_icon_file(QString::fromLatin1(icon));
    auto* cell = new C_Table_Item(row, 0);
    cell->set_widget(name, 2);
    return cell;
}

C_Table_Button* action_button(C_Table_Row* row, const QString& text, const char* icon)
{
    auto* button = new C_Table_Button(row);
    button->set_text(text);
    button->set_icon(QString::fromLatin1(icon));
    button->set_id(0);
    button->setFixedSize(88, 25);
    row->actions() << button;
    return button;
}

} // namespace

PrintHistoryList::PrintHistoryList(Hooks hooks, QWidget* parent)
    : QWidget(parent)
    , hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("PrintHistoryList"));
    build();
    ticks_ = 0;
    timer_id_ = startTimer(500);
}

PrintHistoryList::~PrintHistoryList()
{
    stop_timer();
}

void PrintHistoryList::stop_timer()
{
    if (timer_id_ != 0)
        killTimer(timer_id_);
    // Zero means no timer, so a second call, such as the destructor's after a test has stopped it,
    // kills nothing.
    timer_id_ = 0;
}

void PrintHistoryList::build()
{
    hide();
    setWindowFlags(Qt::FramelessWindowHint);
    set_widget_background(this, QStringLiteral(":/images/main_bg_a.png"), 0);
    auto* grid = new QGridLayout(this);
    clear_grid_spacing(grid);
    grid->setRowMinimumHeight(0, 30);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 1);

    auto* header = new QWidget(this);
    set_widget_background(header, QStringLiteral(":/images/main_middle_middle.png"), 0);
    auto* inner = new QGridLayout(header);
    clear_grid_spacing(inner);
    inner->setRowStretch(0, 1);
    inner->setRowMinimumHeight(1, 25);
    inner->setRowStretch(1, 0);
    inner->setRowStretch(2, 1);
    inner->setColumnMinimumWidth(0, 8);
    inner->setColumnStretch(1, 1);
    inner->setColumnMinimumWidth(2, 16);
    inner->setColumnMinimumWidth(3, 6);
    inner->setColumnMinimumWidth(4, 8);

    auto* strip = new QWidget(header);
    set_widget_background(strip, QStringLiteral(":/images/transmittal_barbg_middle.png"), 0);
    auto* box = new QHBoxLayout(strip);
    clear_hbox_spacing(box);
    refresh_ = new C_TextButton(header);
    refresh_->set_text(QStringLiteral("<font color='#858585' style=' font-weight:600; font-size:12px; '>刷新</font>"));
    set_widget_background(refresh_, QStringLiteral(":/images/transmittal_barbg_middle.png"), 0);
    auto* end_piece = new QWidget(header);
    set_widget_background(end_piece, QStringLiteral(":/images/transmittal_barbg_right.png"), 0);
    inner->addWidget(strip, 1, 1);
    inner->addWidget(refresh_, 1, 2);
    inner->addWidget(end_piece, 1, 3);

    const QString titles[3] = {QStringLiteral("待打印"), QStringLiteral("已打印"), QStringLiteral("打印中")};
    for (int i = 0; i < 3; ++i) {
        tabs_[i] = new C_TBar(strip);
        tabs_[i]->set_text(titles[i]);
        tabs_[i]->set_position(i);
        tabs_[i]->setFixedSize(90, 30);
        if (i != 1)
            tabs_[i]->set_normal_image(QStringLiteral(":/images/transmittal_bar_a.png"));
        tabs_[i]->set_state(i == 1 ? 2 : 0);
        connect(tabs_[i], &C_TBar::Dclicked, this, &PrintHistoryList::slot_selectpage);
    }
    box->addWidget(tabs_[0]);
    box->addWidget(tabs_[1]);
    box->addWidget(new QWidget(strip), 1);
    // Jobs being printed are not listed apart: the third tab belongs to the page but stays out of sight.
    tabs_[2]->setParent(this);
    tabs_[2]->hide();
    connect(refresh_, &C_TextButton::clicked, this, &PrintHistoryList::slot_refresh);
    grid->addWidget(header, 0, 0);

    for (int i = 0; i < 3; ++i) {
        tables_[i] = new C_DKTable(this, 0);
        // All three tables share one grid cell; slot_selectpage leaves one of them visible.
        grid->addWidget(tables_[i], 1, 0);
    }
    // Needs the tables made above. It posts no read, so it shows what the driver already holds;
    // the first timed read comes half an hour later unless something brings it forward.
    mRefresh();
    slot_selectpage(0);
}

void PrintHistoryList::slot_selectpage(int id)
{
    static const char* const pictures[3][3] = {
        {":/images/transmittal_bar_a_0.png", ":/images/transmittal_bar_a.png", ":/images/transmittal_bar_b.png"},
        {":/images/transmittal_bar_a_0.png", ":/images/transmittal_bar_a.png", ":/images/transmittal_bar_a.png"},
        {":/images/transmittal_bar_a_0.png", ":/images/transmittal_bar_b.png", ":/images/transmittal_bar_a.png"},
    };
    // Any id but 0 and 1 counts as the third tab, which has no table of its own to show: id 2
    // gives row 2 and shown 0, so that tab looks selected above the waiting jobs.
    const int row = id == 0 || id == 1 ? id : 2;
    const int shown = id == 1 ? 1 : 0;
    for (int i = 0; i < 3; ++i) {
        tabs_[i]->set_normal_image(QString::fromLatin1(pictures[row][i]));
        tabs_[i]->set_state(i == row ? 2 : 0);
        tables_[i]->setVisible(i == shown);
    }
}

void PrintHistoryList::set_count_enough_to_refresh()
{
    // One past the limit: the next tick raises 3601 to 3602, which exceeds 3600 and starts the
    // read.
    ticks_ = kTicksBetweenReads + 1;
}

void PrintHistoryList::clear_tables()
{
    tables_[0]->clear_rows();
    tables_[1]->clear_rows();
}

void PrintHistoryList::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == timer_id_)
        tick();
}

void PrintHistoryList::tick()
{
    ++ticks_;
    if (ticks_ > kTicksBetweenReads) {
        // Zero first: ticks that run while the read waits for its reply count afresh.
        ticks_ = 0;
        slot_refresh();
    }
    // Runs on every tick, not just after a read, so a rebuild put off by a prompt is made up about
    // half a second after it closes.
    mRefresh();
}

void PrintHistoryList::slot_refresh()
{
    // The first function runs off the GUI thread and so touches only the driver; the widgets are
    // left to mRefresh in the second, which has the page as its context.
    calls_.post([] { PrintQueueDataDriver::instance().refresh_if_stale(); }, this, [this] { mRefresh(); });
}

bool PrintHistoryList::wait_calls(std::chrono::milliseconds limit) const { return calls_.wait_idle(limit); }

void PrintHistoryList::mRefresh()
{
    // A rebuild inside one of the page's own calls would replace the rows under it; the next tick does it.
    if (in_call_ > 0)
        return;
    PrintQueueDataDriver& driver = PrintQueueDataDriver::instance();
    // Asked after the in_call_ check, so a rebuild put off by a prompt leaves the driver's report
    // of a change for a later tick.
    if (!driver.take_changed())
        return;
    int waiting = 0;
    QSet<QString> still_printing;
    {
        QMutexLocker lock(&pending_lock_);
        pending_.clear();
        driver.collect_pending(pending_);
        waiting = pending_.size();
        // A job whose status changed (or that is gone) is no longer being printed from here.
        for (const PrintQueueModel& job : pending_) {
            if (printing_.contains(job.uuid))
                still_printing.insert(job.uuid);
        }
    }
    // Only uuids still waiting stay: with A and B printing and B and C pending, B remains. This
    // must come before addreceivetable, which reads printing_ to disable the buttons of jobs in
    // hand.
    printing_ = still_printing;
    {
        QMutexLocker lock(&finished_lock_);
        finished_.clear();
        driver.collect_finished(finished_);
    }
    addreceivetable();
    addsendtable();
    // The hook is called on a change only; as the count starts at 0, a first load with no waiting
    // jobs calls nothing.
    if (waiting != last_pending_count_ && hooks_.set_badge)
        hooks_.set_badge(waiting);
    last_pending_count_ = waiting;
}

// Rebuilds the waiting table from pending_ and printing_ without asking the driver for changes, so
// print_now can use it to redraw a row when no record has changed.
void PrintHistoryList::addreceivetable()
{
    C_DKTable* table = tables_[0];
    set_columns_once(table, {QStringLiteral("资料名"), QStringLiteral("张数"), QStringLiteral("打印人"),
                             QStringLiteral("时间")});
    table->clear_rows();
    ManageNetObj* net = ProgramShell::current_network();
    int id = 0;
    for (const PrintQueueModel& job : pending_) {
        auto* row = new C_Table_Row(table, id++);
        row->set_print_job(job);
        row->cells() << name_cell(row, job, ":/images/printer/printer_wait_in_queue_big.png");
        row->cells() << text_cell(row, job.page_num);
        // The network object takes and gives GBK text while the job's fields are QString, hence a
        // conversion each way. Without a network object the cell stays empty.
        const QString sender =
            net != nullptr ? from_gbk(net->friend_nickname(to_gbk(job.origin_email))) : QString();
        row->cells() << text_cell(row, sender);
        row->cells() << text_cell(row, job.print_time);
        row->cells() << text_cell(row, QString());
        // Direction 0 marks the user's own job, which gets only the delete button; any other value
        // means it was sent to him, and he can print it too.
        if (job.direction != 0) {
            C_Table_Button* print =
                action_button(row, QStringLiteral("进行打印"), ":/images/printer/printer_print_now.png");
            if (printing_.contains(job.uuid)) {
                // Handed to the print thread already: offered again only when its status has changed.
                print->set_text(QStringLiteral("正在打印"));
                print->set_enabled_button(false);
                print->setCursor(Qt::ArrowCursor);
            }
            connect(print, &C_Table_Button::clicked, this, &PrintHistoryList::open_R);
        }
        C_Table_Button* remove =
            action_button(row, QStringLiteral("删除任务"), ":/images/sys_table_item_button_img_delete.png");
        connect(remove, &C_Table_Button::clicked, this, &PrintHistoryList::deletes_R);
        row->show_cells();
        row->build_detail_strip();
        table->rows() << row;
    }
    table->show_rows();
    table->connect_rows();
}

void PrintHistoryList::addsendtable()
{
    C_DKTable* table = tables_[1];
    set_columns_once(table, {QStringLiteral("资料名"), QStringLiteral("结果状态"), QStringLiteral("完成时间"),
                             QStringLiteral("打印来源")});
    table->clear_rows();
    ManageNetObj* net = ProgramShell::current_network();
    int id = 0;
    // Taken by value, because the delivery fields are filled in for this row and must not alter
    // finished_.
    for (PrintQueueModel job : finished_) {
        auto* row = new C_Table_Row(table, id++);
        row->cells() << name_cell(row, job, ":/images/printer/printer_printed_big.png");
        row->cells() << text_cell(row, status_text(job.status));
        row->cells() << text_cell(row, job.status_time);

        UserInformation_Model sender;
        sender.set_account(to_gbk(job.origin_email));
        // Friends are searched first; the group members are asked only when there is no network
        // object or no friend matches.
        if (net == nullptr || !net->find_friend(sender))
            GroupDataDriver::instance()->find_member_by_email(sender.account(), sender);
        job.deliver_name = from_gbk(sender.nickname());
        job.deliver_phone = from_gbk(sender.mobile());
        job.deliver_address = from_gbk(sender.department());
        auto* source = new C_IconText(nullptr, 2);
        source->set_name(job.deliver_name);
        // Without an address the cell gets neither picture nor click. With one, the click goes to
        // the row, whose own signal then brings the details to the page's slot.
        if (!job.deliver_address.isEmpty()) {
            source->set_note_picture(QStringLiteral(":/images/printer/printer_history_deliver.png"), 32, 32);
            connect(source, &C_IconText::clicked, row, &C_Table_Row::slot_show_deliver_info);
            connect(row, &C_Table_Row::signal_show_deliver_info, this, &PrintHistoryList::slot_show_deliver_info);
        }
        auto* source_cell = new C_Table_Item(row, 0);
        source_cell->set_widget(source, 2);
        row->cells() << source_cell;
        row->set_print_job(job);
        row->show_cells();
        row->build_detail_strip();
        table->rows() << row;
    }
    table->show_rows();
    table->connect_rows();
}

QString PrintHistoryList::status_text(int status)
{
    switch (status) {
    case PrintQueueModel::waiting: return QStringLiteral("待打印");
    case PrintQueueModel::printed: return QStringLiteral("打印成功");
    case PrintQueueModel::failed: return QStringLiteral("打印失败");
    case PrintQueueModel::deleted: return QStringLiteral("任务删除");
    case PrintQueueModel::cancelled: return QStringLiteral("任务取消");
    default: return QStringLiteral("未知");
    }
}

QString PrintHistoryList::refusal(const PrintQueueModel& job, const std::string& own_account,
                                  const std::string& own_machine, const QString& held_job_folder)
{
    // An empty account or machine is refused before the comparison; otherwise a record with empty
    // accept fields would match a signed-out user. The account ignores case, so Ann matches ann,
    // but the machine key must be identical.
    if (own_account.empty() || own_machine.empty() || job.accept_email.compare(from_gbk(own_account), Qt::CaseInsensitive) != 0
        || job.accept_uuid != from_gbk(own_machine))
        return QStringLiteral("这个打印任务不是发给本机的，不能在这里打印。");
    if (job.status != PrintQueueModel::waiting)
        return QStringLiteral("这个打印任务已经不在等待打印了。");
    if (!ClientAction::is_held_job_folder(job.file_path, held_job_folder))
        return QStringLiteral("这个打印任务的文件不在本机保存打印任务的目录中，不能打印。");
    return QString();
}

PrintQueueModel PrintHistoryList::selected_job(bool* found) const
{
    // Only the waiting table is asked, since the buttons are on its rows. The found pointer must
    // not be null, and the job is returned by value, so it outlives a rebuild of the rows.
    C_Table_Row* row = tables_[0]->selected_row();
    *found = row != nullptr;
    return row != nullptr ? row->print_job() : PrintQueueModel();
}

void PrintHistoryList::open_R()
{
    bool found = false;
    const PrintQueueModel job = selected_job(&found);
    if (found)
        print_now(job);
}

void PrintHistoryList::print_now(const PrintQueueModel& job)
{
    // A second click, or a double click, while the job prints.
    if (printing_.contains(job.uuid))
        return;
    std::string account;
    std::string machine;
    // Without a network object both strings stay empty, and refusal then turns the job down.
    if (ManageNetObj* net = ProgramShell::current_network()) {
        const UserInformation_Model own = net->my_user_info_copy();
        account = own.account();
        machine = second_bar_field(own.instance_id());
    }
    const QString folder = hooks_.held_job_folder ? hooks_.held_job_folder() : QString();
    QString why = refusal(job, account, machine, folder);
    // The job is handed over only when refusal gave no reason. A missing hook and one that returns
    // false end in the same message.
    if (why.isEmpty() && !(hooks_.print_held_job && hooks_.print_held_job(job)))
        why = QStringLiteral("打印服务还没有准备好，请稍后再试。");
    if (!why.isEmpty()) {
        // The prompt's event loop lets the page's timer go on ticking; the scope makes mRefresh
        // return early until the prompt closes.
        CallScope scope(in_call_);
        Prompt prompt;
        prompt.title = QStringLiteral("提示");
        prompt.text = why;
        prompt.kind = MessageKind::Warning;
        prompt.owner = this;
        show_prompt(prompt);
        return;
    }
    // Recorded only after the hand-over succeeded, so a job that was turned down can be tried
    // again. mRefresh drops the uuid once the job is no longer pending.
    printing_.insert(job.uuid);
    // The row no longer offers the job; the rows are replaced after this click has been handled.
    addreceivetable();
}

void PrintHistoryList::deletes_R()
{
    bool found = false;
    PrintQueueModel job = selected_job(&found);
    if (!found)
        return;
    // The receiver deletes a job sent to him; the sender cancels his own.
    job.status = job.direction != 0 ? PrintQueueModel::deleted : PrintQueueModel::cancelled;
    // Only this copy has the new status; the row stays until mRefresh finds the records changed.
    send_status(job);
}

void PrintHistoryList::send_status(PrintQueueModel job)
{
    // The lambda owns a copy of the job, as it may run after this method has returned. Calls run
    // one after the other, so a read posted later cannot overtake the status change.
    calls_.post([job] { PrintQueueDataDriver::instance().spool_update_status(job); }, this, [this] { mRefresh(); });
}

void PrintHistoryList::slot_show_deliver_info(QString name, QString address, QString phone)
{
    // The dialog holds its own strings and show does not block, so the rows may be rebuilt while
    // it is open.
    auto* dialog = new PrinterDeliverInfoFrom(name, address, phone, 380, 180, this);
    dialog->set_title(QStringLiteral("配送信息："));
    dialog->show();
    dialog->raise();
}
