/*
 * Shows the user's own, friends' and group printers as rows in boxes, and starts their sharing,
 * installing and removal. A load reads the local queues, waits for the page lock, copies the share
 * lists from the network manager, fills the Shared block and emits signal_backmainthread;
 * slot_backmainthread then rebuilds the rows and gives the page lock back. Detached loaders hold
 * Shared by shared_ptr, so it outlives the page, and they use the page pointer only under
 * alive_mutex while alive is true. Locks nest in one order: page lock, alive_mutex, then the share
 * list's own lock.
 */
#include "printing/pages/DK_PrintfFrom.h"

#include "ProcessCounter.h"
#include "ProgramLauncher.h"
#include "ProgramNames.h"
#include "core/Prompts.h"
#include "core/ProgramShell.h"
#include "core/network/ManageNetObj.h"
#include "printing/pages/C_MyPrinterBox.h"
#include "printing/pages/C_Print_row_A.h"
#include "printing/pages/DK_PrintShareFrom.h"
#include "printing/pages/PrinterPageData.h"
#include "core/SystemHelpers.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <thread>

namespace {

// Only the opening tag: a text built on it has to append the closing one itself.
const char* const kGreyLink = "<font color='#858585' style=' font-weight:600; font-size:12px; '>";

// Without an application object there is no event loop to hand work to, so the caller counts as
// the GUI thread and the work runs in place.
bool on_gui_thread()
{
    return QCoreApplication::instance() == nullptr || QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs on the GUI thread and returns when it has run there.
void run_on_gui_thread(const std::function<void()>& work)
{
    // A blocking queued call to the thread that waits for it would never return, so work already
    // on the GUI thread is called directly. A worker sleeps here until the GUI thread has run the
    // work, so it must not hold a lock the GUI thread may want, such as alive_mutex, which
    // stop_loaders() takes.
    if (on_gui_thread())
        work();
    else
        QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

void ask_about_outdated_printers()
{
    run_on_gui_thread([] {
        show_prompt({QStringLiteral("打印机删除"),
                     QStringLiteral("由于版本升级，原有的Varbolinte共享打印机即将删除，请重新安装"), false});
    });
}

QLabel* printer_picture(const QString& path, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap(path));
    return label;
}

} // namespace

DK_PrintfFrom_Prompt::DK_PrintfFrom_Prompt(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DK_PrintfFrom_Prompt"));
}

void DK_PrintfFrom_Prompt::build()
{
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(colours);
    // The stretching outer rows and columns keep the 850 by 460 cell centred when the overlay is
    // larger. The button is a child of the picture, so its position is in picture coordinates and
    // it moves along with it.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setRowStretch(0, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowMinimumHeight(1, 460);
    grid->setColumnMinimumWidth(1, 850);
    QLabel* about = printer_picture(QStringLiteral(":/images/printer/helpabout.png"), this);
    about->setFixedSize(850, 460);
    grid->addWidget(about, 1, 1);
    close_button_ = new My_button(3, about);
    close_button_->set_image_file(QStringLiteral(":/images/printer/iknowbut.png"));
    close_button_->move(337, 400);
    connect(close_button_, &My_button::clicked, this, &DK_PrintfFrom_Prompt::slot_unshow);
}

DK_PrintfFrom::DK_PrintfFrom(QWidget* parent)
    : QWidget(parent)
    , shared_(std::make_shared<Shared>())
    , background_(QStringLiteral(":/images/main_bg_a.png"))
{
    setObjectName(QStringLiteral("DK_PrintfFrom"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    // Loaders emit from a worker thread, so the automatic connection queues the slot onto the
    // page's thread and the emit returns at once. That lets show_lists() hold alive_mutex across
    // the emit.
    connect(this, &DK_PrintfFrom::signal_backmainthread, this, &DK_PrintfFrom::slot_backmainthread,
            Qt::AutoConnection);
    build_ui();
}

DK_PrintfFrom::~DK_PrintfFrom()
{
    // Must come first: it waits out a loader that is using the page or the network manager and
    // turns later ones away before anything below is torn down. share_dialog_ is a QPointer, so a
    // dialog that has already gone leaves a null, which delete accepts.
    stop_loaders();
    clear_all_rows();
    delete share_dialog_.data();
}

void DK_PrintfFrom::set_calls(Calls calls)
{
    std::lock_guard<std::mutex> lock(shared_->calls_mutex);
    shared_->calls = std::move(calls);
}

// Returns a copy with the gaps filled in, so the caller runs launch without holding calls_mutex
// and the stored members stay empty. An empty folder becomes application_folder and, if that is
// empty too, the folder of the running executable.
DK_PrintfFrom::Calls DK_PrintfFrom::calls() const
{
    Calls calls;
    {
        std::lock_guard<std::mutex> lock(shared_->calls_mutex);
        calls = shared_->calls;
    }
    if (!calls.launch)
        calls.launch = [](const std::string& program, const std::vector<std::string>& arguments) {
            return start_detached(program, arguments);
        };
    if (calls.program_folder.isEmpty()) {
        calls.program_folder = application_folder;
        if (calls.program_folder.isEmpty() && QCoreApplication::instance() != nullptr)
            calls.program_folder = QCoreApplication::applicationDirPath();
    }
    return calls;
}

void DK_PrintfFrom::build_ui()
{
    auto* page_grid = new QGridLayout(this);
    page_grid->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(true);
    page_grid->addWidget(scroll, 0, 0);

    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("printer_page_content"));
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setRowMinimumHeight(0, 15);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 1);
    grid->setColumnMinimumWidth(0, 15);
    grid->setColumnMinimumWidth(2, 15);
    grid->setColumnStretch(1, 1);
    // The column's order is note, own box, friends' box, address bar, empty-page picture and a
    // stretch. The stretch has to stay last, because slot_backmainthread() inserts group boxes
    // directly before the last item.
    column_ = new QVBoxLayout;
    column_->setContentsMargins(0, 0, 0, 0);
    grid->addLayout(column_, 1, 1);
    scroll->setWidget(content);

    note_ = new QLabel(content);
    note_->setObjectName(QStringLiteral("printer_page_note"));
    note_->setWordWrap(true);
    // The note quotes shell commands, which the user can then select and copy.
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_->setStyleSheet(QStringLiteral("#printer_page_note { background: #fff8dc; border: 1px solid #e8d08a; "
                                        "padding: 6px 10px; color: #4a4a4a; }"));
    note_->hide();
    column_->addWidget(note_, 0);

    my_box_ = new C_MyPrinterBox(C_MyPrinterBox::kMyPrinters, this, content);
    my_box_->set_title(QStringLiteral("我的打印机"));
    friend_box_ = new C_MyPrinterBox(C_MyPrinterBox::kFriendPrinters, this, content);
    friend_box_->set_title(QStringLiteral("好友打印机"));
    column_->addWidget(my_box_, 0);
    column_->addWidget(friend_box_, 0);

    address_bar_ = new QWidget(content);
    address_bar_->setObjectName(QStringLiteral("printer_address_bar"));
    auto* bar = new QGridLayout(address_bar_);
    bar->setContentsMargins(0, 4, 0, 4);
    bar->setColumnMinimumWidth(0, 15);
    bar->setColumnMinimumWidth(2, 5);
    bar->setColumnStretch(4, 1);
    auto* hint = new C_TextButton(address_bar_);
    hint->set_text(QString::fromLatin1(kGreyLink) + QStringLiteral("为方便打印店帮您配送资料，请完善您的配送地址：")
                   + QStringLiteral("</font>"));
    hint->set_clickable(false);
    bar->addWidget(hint, 0, 1);
    auto* change = new My_button(3, address_bar_);
    change->set_image_file(QStringLiteral(":/images/change_path_but.png"));
    bar->addWidget(change, 0, 3);
    connect(change, &My_button::clicked, this, [this] {
        // The settings form, where the delivery address is completed; only for a signed-in user.
        ManageNetObj* net = network();
        if (ProgramShell* shell = ProgramShell::current(); shell != nullptr && net != nullptr
                                                             && net->my_user_info_copy().state() == 1)
            shell->open_user_information(1);
    });
    column_->addWidget(address_bar_, 0);

    no_printer_ = printer_picture(QStringLiteral(":/images/printer/printer_null_bg.png"), content);
    no_printer_->setObjectName(QStringLiteral("printer_null"));
    no_printer_->setFixedSize(800, 427);
    no_printer_->hide();
    column_->addWidget(no_printer_, 0);
    column_->addStretch(1);

    refresh_button_ = new C_TextButton(content);
    refresh_button_->set_text(QString::fromLatin1(kGreyLink) + QStringLiteral("刷新</font>"));
    grid->addWidget(refresh_button_, 0, 1, Qt::AlignRight);
    connect(refresh_button_, &C_TextButton::clicked, this, &DK_PrintfFrom::slot_refresh);

    // The overlay is a direct child of the page and sits in no layout, so it can lie over the
    // scroll area. The size set here only lasts until slot_showhelppage() fits it to the page.
    help_ = new DK_PrintfFrom_Prompt(this);
    help_->build();
    help_->setGeometry(0, 0, 800, 400);
    help_->hide();
}

void DK_PrintfFrom::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!background_.isNull())
        painter.drawPixmap(rect(), background_);
    QWidget::paintEvent(event);
}

ManageNetObj* DK_PrintfFrom::network() const
{
    return ProgramShell::current_network();
}

// False without a network manager too, so the address bar then shows whenever there is a group
// box.
bool DK_PrintfFrom::profile_has_contact() const
{
    ManageNetObj* net = network();
    if (net == nullptr)
        return false;
    const UserInformation_Model own = net->my_user_info_copy();
    return !own.mobile().empty() && !own.department().empty();
}

std::string DK_PrintfFrom::own_account() const
{
    ManageNetObj* net = network();
    return net != nullptr ? net->my_user_info_copy().account() : std::string();
}

// alive never turns true again, so this ends loading for the rest of the page's life: a load
// started later still reads the local queues but drops out in show_lists() without emitting.
void DK_PrintfFrom::stop_loaders()
{
    // A loader uses the network manager only while it holds this lock and sees the page alive.
    std::lock_guard<std::mutex> lock(shared_->alive_mutex);
    shared_->alive = false;
}

void DK_PrintfFrom::start_refresh_thread()
{
    // The network manager is looked up here, on the calling thread, and handed over as a plain
    // pointer. The loader may use it only under alive_mutex with alive true.
    std::shared_ptr<Shared> shared = shared_;
    ManageNetObj* net = network();
    std::thread([shared, page = this, net] { load(shared, page, net); }).detach();
}

void DK_PrintfFrom::thread_load_printers()
{
    // On the GUI thread a wait for the page lock could never end: the load goes to a worker instead.
    if (on_gui_thread() && QCoreApplication::instance() != nullptr) {
        start_refresh_thread();
        return;
    }
    // Reached on a worker, or with no application object, where on_gui_thread() is also true but
    // the load runs in place.
    load(shared_, this, network());
}

// Entries that local_printer_row() rejects are skipped. Outdated printers are left out of the
// result at once, without waiting for their deletion to finish. The prompt can block this thread
// on the GUI thread, so callers must hold no lock here.
QList<PrinterRowData> DK_PrintfFrom::collect_local_printers()
{
    QList<PrinterRowData> local;
    bool asked = false;
    for (const PrinterEntry& entry : printing().list_printer_entries()) {
        PrinterRowData row;
        if (!local_printer_row(entry, row))
            continue;
        if (classify_printer_key(row.driver_key) != PrinterKeyKind::outdated) {
            local.append(row);
            continue;
        }
        // Asked once per load, however many there are; each goes on its own thread.
        if (!asked) {
            ask_about_outdated_printers();
            asked = true;
        }
        // The detached thread may still run after the loop has moved on, so it takes its own copy
        // of the name and not the reference entry.
        const std::string queue = entry.name;
        std::thread([queue] { printing().delete_printer(queue); }).detach();
    }
    return local;
}

// Needs no page lock: the result travels by value and service_running is atomic. The service is
// asked only when no printer was found, since one listed printer already proves that it runs.
// alive_mutex is taken only after the slow reading, so stop_loaders() does not have to wait for
// that.
QList<PrinterRowData> DK_PrintfFrom::read_local_printers(const std::shared_ptr<Shared>& shared, ManageNetObj* net)
{
    QList<PrinterRowData> local;
    try {
        // The assignment happens only if the whole reading succeeds. After an exception the list
        // is empty and the load goes on, so friends' and group printers still appear.
        local = collect_local_printers();
    } catch (...) {
        std::printf("读取本机打印机失败\n");
    }
    // No queues and no service look alike in the list; the page tells them apart.
    shared->service_running = !local.isEmpty() || printing().service_running();
    // The own shared printers take the current names of their printers (friends see them).
    std::lock_guard<std::mutex> alive(shared->alive_mutex);
    if (net != nullptr && shared->alive) {
        net->lock_share_print_list();
        update_display_names(net->share_print_list(), local);
        net->unlock_share_print_list();
    }
    return local;
}

void DK_PrintfFrom::load(std::shared_ptr<Shared> shared, DK_PrintfFrom* page, ManageNetObj* net)
{
    show_lists(shared, page, net, read_local_printers(shared, net));
}

void DK_PrintfFrom::reload_for_sign_in()
{
    std::shared_ptr<Shared> shared = shared_;
    ManageNetObj* net = network();
    QList<PrinterRowData> local = read_local_printers(shared, net);
    std::thread([shared, page = this, net, local] { show_lists(shared, page, net, local); }).detach();
}

// Second half of a load. The lock is tried in 200 ms slices because the GUI thread may never
// release it: if the page goes after the emit, the queued slot is dropped. Each failed try checks
// alive, so a waiting loader ends soon after stop_loaders().
void DK_PrintfFrom::show_lists(std::shared_ptr<Shared> shared, DK_PrintfFrom* page, ManageNetObj* net,
                               QList<PrinterRowData> local)
{
    // Released by the GUI thread once it has shown these lists; a page that goes meanwhile ends the wait.
    while (!shared->page_lock.tryAcquire(1, 200)) {
        std::lock_guard<std::mutex> lock(shared->alive_mutex);
        if (!shared->alive)
            return;
    }

    std::string account;
    std::string instance;
    std::list<SharePrint> own_shares;
    std::list<UserSharePrint> friend_printers;
    std::unique_lock<std::mutex> alive(shared->alive_mutex);
    // The page may have gone between the last check and getting the lock. Every exit from here on
    // that does not emit has to release the page lock itself.
    if (!shared->alive) {
        shared->page_lock.release();
        return;
    }
    // Without a network manager the account and both share lists stay empty, and the page is built
    // from the local printers and the group data alone.
    if (net != nullptr) {
        const UserInformation_Model own = net->my_user_info_copy();
        account = own.account();
        instance = own.instance_id();
        net->lock_share_print_list();
        own_shares = net->share_print_list();
        friend_printers = net->friend_print_list();
        net->unlock_share_print_list();
    }
    // The copies are complete, so the lock is dropped while the lists are built and stop_loaders()
    // has to wait only for the copying.
    alive.unlock();
    const PrinterPageLists lists = build_printer_lists(local, own_shares, friend_printers, account, instance);
    // The page lock, not a mutex, guards these three lists. The slot reads them before it releases
    // that lock, so no second loader can replace them during a rebuild.
    shared->own = lists.own;
    shared->friends = lists.friends;
    shared->installed_group = lists.installed_group;
    {
        std::lock_guard<std::mutex> lock(shared->group_mutex);
        GroupPrinterDataDriver::instance()->collect_page_entries(shared->groups);
    }

    // Held until the emit has returned. The destructor needs the same mutex in stop_loaders(), so
    // page cannot be destroyed between the check and the signal.
    std::lock_guard<std::mutex> lock(shared->alive_mutex);
    if (!shared->alive) {
        shared->page_lock.release();
        return;
    }
    emit page->signal_backmainthread();
}

C_MyPrinterBox* DK_PrintfFrom::group_box(int gid) const
{
    std::lock_guard<std::mutex> lock(box_mutex_);
    return group_boxes_.value(gid, nullptr);
}

QList<int> DK_PrintfFrom::group_box_ids() const
{
    std::lock_guard<std::mutex> lock(box_mutex_);
    return group_boxes_.keys();
}

// Empties the group boxes but keeps them, so that a rebuild can reuse the box of a group that is
// still listed. Needs box_mutex_ free, as it takes it itself.
void DK_PrintfFrom::clear_all_rows()
{
    if (my_box_ != nullptr)
        my_box_->remove_all_rows();
    if (friend_box_ != nullptr)
        friend_box_->remove_all_rows();
    std::lock_guard<std::mutex> lock(box_mutex_);
    for (C_MyPrinterBox* box : group_boxes_)
        box->remove_all_rows();
}

namespace {

// Key and account are passed apart from the record because they differ by box: own printers go by
// their driver key and the user's account, the others by the owner's key and account. show_note()
// later finds an installed printer by this pair.
C_Print_row_A* add_printer_row(C_MyPrinterBox* box, const PrinterRowData& record, const std::string& key,
                               const std::string& account)
{
    auto* row = new C_Print_row_A(from_gbk(record.printer_name), record.state, box);
    row->set_printer_data(record);
    row->set_printer_key(key);
    row->set_owner_account(account);
    box->add_row(row);
    return row;
}

} // namespace

// Expects the page lock to be held by the loader that emitted the signal and releases it at the
// end. A direct call without such a load would raise the semaphore above one and let two loaders
// in together.
void DK_PrintfFrom::slot_backmainthread()
{
    clear_all_rows();
    const std::string account = own_account();
    int count = 0;
    // One pass per state sorts the rows by state and keeps the loader's order within a state:
    // records with states 2, 1, 2 come out as second, first, third. A record with a state not in
    // the list gets no row and is not counted.
    for (int state : {1, 2}) {
        for (const PrinterRowData& record : shared_->own) {
            if (record.state != state)
                continue;
            add_printer_row(my_box_, record, record.driver_key, account);
            ++count;
        }
    }
    my_box_->layout_rows();
    for (int state : {1, 2, 3}) {
        for (const PrinterRowData& record : shared_->friends) {
            if (record.state != state)
                continue;
            add_printer_row(friend_box_, record, record.owner_printer_key, record.owner_account);
            ++count;
        }
    }
    friend_box_->layout_rows();
    // count covers own and friends' rows, so these two boxes show or hide together; a group box
    // goes by its own rows further down.
    my_box_->setVisible(count != 0);
    friend_box_->setVisible(count != 0);
    // With the print service down the picture stays hidden, and the note from show_note() explains
    // the empty page.
    no_printer_->setVisible(count == 0 && shared_->service_running);

    QList<PrinterGroupEntry> groups;
    {
        std::lock_guard<std::mutex> lock(shared_->group_mutex);
        groups = shared_->groups;
    }
    QList<int> listed;
    for (PrinterGroupEntry& group : groups) {
        listed.append(group.gid);
        C_MyPrinterBox* box = nullptr;
        {
            std::lock_guard<std::mutex> lock(box_mutex_);
            box = group_boxes_.value(group.gid, nullptr);
            if (box == nullptr) {
                box = new C_MyPrinterBox(C_MyPrinterBox::kGroupPrinters, this, column_->parentWidget());
                box->set_title(from_gbk(group.name) + QStringLiteral("(群)"));
                group_boxes_.insert(group.gid, box);
                // Goes in just before the closing stretch. With six items at first, the stretch is
                // at index 5: the first group box takes 5 and pushes it to 6, the next box takes
                // 6.
                column_->insertWidget(column_->count() - 1, box, 0);
            }
        }
        // Works on the local copy of the groups and runs before the state passes, so the rows are
        // built from the printers as matching leaves them.
        for (PrinterRowData& printer : group.printers)
            match_group_printer(printer, shared_->installed_group);
        for (int state : {1, 2, 3}) {
            for (const PrinterRowData& printer : group.printers) {
                if (printer.state == state)
                    add_printer_row(box, printer, printer.owner_printer_key, printer.owner_account);
            }
        }
        box->layout_rows();
        box->setVisible(!box->rows().isEmpty());
    }
    bool no_groups = false;
    {
        std::lock_guard<std::mutex> lock(box_mutex_);
        // Drops the boxes of groups this load no longer lists. erase() returns the following
        // entry, so the iterator is stepped by hand only when a box is kept.
        for (auto it = group_boxes_.begin(); it != group_boxes_.end();) {
            if (listed.contains(it.key())) {
                ++it;
                continue;
            }
            column_->removeWidget(it.value());
            delete it.value();
            it = group_boxes_.erase(it);
        }
        no_groups = group_boxes_.isEmpty();
    }
    address_bar_->setVisible(!no_groups && !profile_has_contact());
    // Has to follow the row building, because it searches the new rows, and must run with
    // box_mutex_ free, because it locks that non-recursive mutex itself.
    show_note();
    ++rebuilds_;
    // Last step: from here a waiting loader may overwrite the lists in shared_, so nothing that
    // reads them may come after.
    shared_->page_lock.release();
}

void DK_PrintfFrom::install_started(const std::string& owner_account, const std::string& owner_printer_key)
{
    // Only one install is remembered: a second one started before the first is found takes its
    // place.
    pending_install_ = {owner_account, owner_printer_key};
}

// A found pending install becomes the shown one and is cleared, so the balloon appears once while
// the text survives later rebuilds. For example, a first load without a queue for the printer
// leaves it pending, the next one with a queue announces it, and a later one without it clears the
// text. An empty account matches no row.
void DK_PrintfFrom::show_note()
{
    // The row of a friend's or group printer that a local queue now leads to.
    auto installed = [this](const std::pair<std::string, std::string>& printer) -> const C_Print_row_A* {
        if (printer.first.empty())
            return nullptr;
        QList<C_MyPrinterBox*> boxes{friend_box_};
        {
            std::lock_guard<std::mutex> lock(box_mutex_);
            boxes += group_boxes_.values();
        }
        for (const C_MyPrinterBox* box : boxes) {
            for (const C_Print_row_A* row : box->rows()) {
                if (row->owner_account() == printer.first && row->printer_key() == printer.second
                    && !row->printer_data().queue.empty())
                    return row;
            }
        }
        return nullptr;
    };
    if (const C_Print_row_A* row = installed(pending_install_)) {
        const QString queue = QString::fromStdString(row->printer_data().queue);
        // Both values go into one arg() call, which replaces them in a single pass, so a "%2"
        // inside a printer's name is not taken for a placeholder.
        install_text_ = QStringLiteral("已安装打印机“%1”：在打印对话框里选它，或用 lp -d %2 文件名 打印。")
                            .arg(row->display_name(), queue);
        shown_install_ = pending_install_;
        pending_install_ = {};
        if (ProgramShell* shell = ProgramShell::current())
            shell->tray_notice(QStringLiteral("打印机已安装"), install_text_);
    } else if (installed(shown_install_) == nullptr) {
        // Uninstalled since: the note would mislead.
        shown_install_ = {};
        install_text_.clear();
    }
    const QString text = shared_->service_running
                             ? install_text_
                             : QStringLiteral("本机的打印服务（CUPS）没有运行：看不到本机的打印机，也不能安装好友的打印机。"
                                              "请先启动打印服务（sudo systemctl start cups，或以root运行 scripts/start-print-service），再点“刷新”。");
    note_->setText(text);
    note_->setVisible(!text.isEmpty());
}

void DK_PrintfFrom::slot_refresh()
{
    // The page is rebuilt when the queue reports the group printers fetched.
    if (ProgramShell* shell = ProgramShell::current())
        shell->request_data_refresh(20);
}

void DK_PrintfFrom::slot_showhelppage()
{
    fit_help_overlay();
    help_->show();
    help_->raise();
}

void DK_PrintfFrom::fit_help_overlay()
{
    if (help_ != nullptr)
        help_->setGeometry(0, 0, width(), height());
}

// Keeps at most one dialog, closing and deleting the one before. The flags change and withdraw are
// both false for a new share, true and false for editing one, and both true for ending one.
void DK_PrintfFrom::open_share_dialog(const QString& printer_key, const QString& owner_account, int colour_mode,
                                      bool change, bool withdraw, const QString& shown_name)
{
    if (share_dialog_ != nullptr) {
        share_dialog_->close();
        delete share_dialog_.data();
    }
    auto* dialog = new DK_PrintShareFrom(480, 500, this, 0);
    share_dialog_ = dialog;
    // Printer, name and mode are all set before start_load(), since the loader works on a copy of
    // the dialog's data. When withdrawing, the dialog stays hidden and the loader does the work.
    dialog->set_printer(printer_key, owner_account, colour_mode);
    dialog->set_shown_name(shown_name);
    if (change || withdraw)
        dialog->set_change_mode(true);
    if (withdraw)
        dialog->set_withdraw_mode();
    dialog->set_title(QStringLiteral("打印机共享设置"));
    dialog->set_title_icon(QStringLiteral(":/images/sys_SharingUsers_LogonUser_title.png"));
    dialog->start_load();
    if (!withdraw)
        dialog->show();
}

DK_PrintShareFrom* DK_PrintfFrom::share_dialog() const
{
    return share_dialog_.data();
}

void DK_PrintfFrom::share_printer(const QString& printer_key, const QString& owner_account, int colour_mode,
                                  const QString& shown_name)
{
    open_share_dialog(printer_key, owner_account, colour_mode, false, false, shown_name);
}

void DK_PrintfFrom::change_printer_share(const QString& printer_key, const QString& owner_account, int colour_mode,
                                         const QString& shown_name)
{
    open_share_dialog(printer_key, owner_account, colour_mode, true, false, shown_name);
}

void DK_PrintfFrom::unshare_printer(const QString& printer_key, const QString& owner_account, int colour_mode,
                                    const QString& shown_name)
{
    open_share_dialog(printer_key, owner_account, colour_mode, true, true, shown_name);
}

// The argument is passed as a single list element, so spaces in it do not split it. The result is
// that of launch, which the caller gets unchanged.
bool DK_PrintfFrom::launch_printer_program(const std::string& argument)
{
    const Calls call = calls();
    std::printf("#####执行安装打印参数：%s\n", argument.c_str());
    std::fflush(stdout);
    const std::string program = (call.program_folder + QLatin1Char('/')).toStdString()
                                + ProcessCounter::linux_name(program_names::kPrinterProgram);
    return call.launch(program, {argument});
}

void DK_PrintfFrom::uninstall_printer(const QString& shown_name)
{
    const QPointer<DK_PrintfFrom> page(this);
    const QString shown = shown_name.left(1024);
    // The deletion runs on a worker and its outcome returns through the application object, which
    // is there even if the page has gone. The page is tested inside the posted call, on the GUI
    // thread, where widgets are destroyed, so it cannot vanish between the test and the lines that
    // follow it.
    std::thread([page, shown] {
        const bool removed = delete_printer_by_name(reinterpret_cast<const char16_t*>(shown.utf16()));
        QMetaObject::invokeMethod(QCoreApplication::instance(), [page, shown, removed] {
            if (page == nullptr)
                return;
            if (!removed)
                show_prompt({QStringLiteral("打印机卸载"), QStringLiteral("打印机“%1”未能卸载。").arg(shown), false,
                             MessageKind::Warning, page});
            page->start_refresh_thread();
        });
    }).detach();
}
