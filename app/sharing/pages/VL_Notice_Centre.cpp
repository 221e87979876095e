/*
 * Shows printer-verification notices in a table and saves each decision on a detached worker
 * thread, so the GUI thread does not wait for the reply. A decision enters through slot_save,
 * which shows a saving text and starts the worker; the worker posts the result back to
 * show_outcome, which updates the status line and refills the table. Page and workers share a
 * mutex-guarded Link that can outlive the page, and this is how a late worker learns that the page
 * is gone. Each status text restarts one timer, whose expiry clears the line.
 */
#include "sharing/pages/VL_Notice_Centre.h"

#include "toolkit/WidgetHelpers.h"
#include "sharing/pages/PageTopBar.h"
#include "sharing/pages/PrinterVerificationFrom_TableView.h"
#include "toolkit/C_TextButton.h"
#include "toolkit/My_button.h"

#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QTimerEvent>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Uses the page's own QObject timers, so an expiry arrives in the page's timerEvent and goes on to
// status_timer_fired. Qt repeats such a timer until it is killed; the one-shot behaviour comes
// from the stop call in status_timer_fired.
class OwnTimers : public VL_Notice_Centre::StatusTimers {
public:
    int start(VL_Notice_Centre* page, int ms) override { return page->startTimer(ms); }
    void stop(VL_Notice_Centre* page, int id) override { page->killTimer(id); }
};

} // namespace

// What the page shares with its decision workers: the page while it lives and how many workers run.
struct VL_Notice_Centre::Link {
    // Guards both fields below. The GUI thread and the workers take it, so hold it only briefly.
    std::mutex mutex;
    VL_Notice_Centre* page = nullptr;
    int running = 0;
};

VL_Notice_Centre::VL_Notice_Centre(QWidget* parent)
    : VL_Notice_Centre(parent, Services::program())
{
}

// Without a timers argument the page falls back to its own Qt timers. The link has to exist and
// point at the page before slot_save can run, since each worker takes a copy of it.
VL_Notice_Centre::VL_Notice_Centre(QWidget* parent, Services services, std::shared_ptr<StatusTimers> timers)
    : QWidget(parent)
    , services_(std::move(services))
    , timers_(timers ? std::move(timers) : std::make_shared<OwnTimers>())
    , link_(std::make_shared<Link>())
{
    setObjectName(QStringLiteral("VL_Notice_Centre"));
    link_->page = this;
    build();
}

VL_Notice_Centre::~VL_Notice_Centre()
{
    // Waits for a worker that is just posting its outcome. Workers that finish later find a null
    // page and post nothing. This runs before the QObject base is torn down, so a call posted
    // under the lock still had a whole object as its target.
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->page = nullptr;
}

// Creates the widgets and wires their signals. The layouts give the widgets their Qt parents, so
// the raw pointers kept in the members are not deleted by hand.
void VL_Notice_Centre::build()
{
    auto* grid = new QGridLayout(this);
    clear_grid_spacing(grid);
    grid->setRowStretch(0, 0);
    grid->setRowMinimumHeight(0, 36);
    // The content row takes the spare height, while the top bar keeps its minimum of 36 pixels.
    grid->setRowStretch(1, 1);

    back_shares_ = new My_button(3);
    back_shares_->set_image_file(QStringLiteral(":/images/paying_centre/btn_backto_sharelist.png"));
    back_addfriend_ = new My_button(3);
    back_addfriend_->set_image_file(QStringLiteral(":/images/paying_centre/btn_backto_addfriend.png"));
    const PageTopBar top = make_page_top_bar(back_shares_);
    top.grid->addWidget(back_addfriend_, 0, 1, Qt::AlignLeft);
    grid->addWidget(top.bar, 0, 0);

    auto* content = new QWidget;
    set_widget_color(content, 255, 255, 255, 0);
    auto* content_grid = new QGridLayout(content);
    clear_grid_spacing(content_grid);
    content_grid->setRowStretch(0, 1);
    content_grid->setRowMinimumHeight(0, 1);
    content_grid->setRowStretch(1, 0);
    content_grid->setRowStretch(2, 0);
    auto* inner = new QGridLayout;
    clear_grid_spacing(inner);
    content_grid->addLayout(inner, 0, 0);
    auto* separator = new QWidget;
    separator->setFixedWidth(1);
    separator->setStyleSheet(
        QStringLiteral("background-color: rgb(255,255,255);border-left:1px solid lightgray;"));
    content_grid->addWidget(separator, 0, 1, Qt::AlignLeft);
    grid->addWidget(content, 1, 0);

    table_ = new PrinterVerificationFrom_TableView(this, 0);
    inner->setRowStretch(0, 0);
    inner->setRowStretch(1, 0);
    // The table's row takes the stretch, which keeps the status bar in row 3 at the bottom edge.
    inner->setRowStretch(2, 1);
    inner->setRowStretch(3, 0);
    inner->setRowMinimumHeight(3, 36);
    inner->addWidget(table_, 2, 0);

    auto* bottom = new QWidget;
    bottom->setFixedHeight(36);
    set_widget_color(bottom, 173, 173, 173, 0);
    auto* bottom_grid = new QGridLayout(bottom);
    clear_grid_spacing(bottom_grid);
    bottom_grid->setColumnMinimumWidth(0, 180);
    bottom_grid->setColumnMinimumWidth(1, 88);
    bottom_grid->setColumnMinimumWidth(2, 50);
    bottom_grid->setColumnMinimumWidth(3, 88);
    // The stretching column holds the refresh control, so its right alignment puts it at the far
    // edge however wide the page is.
    bottom_grid->setColumnStretch(4, 1);
    status_ = new QLabel;
    status_->setStyleSheet(QStringLiteral("color:rgb(255,255,255);font: bold 13px;"));
    bottom_grid->addWidget(status_, 0, 0, Qt::AlignLeft);
    refresh_ = new C_TextButton;
    refresh_->set_text(
        QStringLiteral("<font color='#FFFFFF' style=' font-weight:600; font-size:12px; '>刷新</font>"));
    bottom_grid->addWidget(refresh_, 0, 4, Qt::AlignRight);
    inner->addWidget(bottom, 3, 0);

    connect(back_shares_, &My_button::clicked, this, &VL_Notice_Centre::slot_back_to_share_list);
    connect(back_addfriend_, &My_button::clicked, this, &VL_Notice_Centre::slot_back_to_addfriend);
    connect(refresh_, &C_TextButton::clicked, this, &VL_Notice_Centre::slot_refresh);
}

void VL_Notice_Centre::reload_notices()
{
    if (table_ != nullptr)
        table_->start_fill(0);
}

void VL_Notice_Centre::slot_back_to_share_list()
{
    if (services_.switch_page)
        services_.switch_page(2);
}

void VL_Notice_Centre::slot_back_to_addfriend()
{
    if (services_.switch_page)
        services_.switch_page(1);
}

// Only hands a code to the refresh service; the table is not refilled here.
void VL_Notice_Centre::slot_refresh()
{
    if (services_.refresh)
        services_.refresh(40);
}

int VL_Notice_Centre::decisions_running() const
{
    std::lock_guard<std::mutex> lock(link_->mutex);
    return link_->running;
}

// One status timer at a time: a new status restarts it, so each status stays its full time and no earlier
// timer clears a later status.
void VL_Notice_Centre::restart_status_timer()
{
    if (status_timer_ != 0)
        timers_->stop(this, status_timer_);
    status_timer_ = timers_->start(this, kStatusMs);
}

// Call on the GUI thread, as it touches the status label and the timer. Several decisions may run
// at once; their outcomes appear in the order in which they are posted, which need not be the
// order of the calls.
void VL_Notice_Centre::slot_save(std::string _uid, int verify_ret)
{
    if (table_ == nullptr)
        return;
    status_->setText(QStringLiteral("保存中..."));
    restart_status_timer();
    PrinterAuthRequest request;
    request.set_uid(std::move(_uid));
    request.set_verify(verify_ret);

    // The worker gets its own copies of the link, the service and the request, so it does not read
    // the page's members, which may be destroyed while it runs.
    std::shared_ptr<Link> link = link_;
    auto deal = services_.deal_auth;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        // Counted before the thread starts, so decisions_running includes the decision at once and
        // the worker's decrement cannot come first.
        ++link->running;
    }
    try {
        std::thread([link, deal, request]() {
            // An empty service counts as a failed save. Exceptions become failures too, because
            // one that left the thread function would end the program.
            bool ok = false;
            try {
                ok = deal ? deal(request) : false;
            } catch (...) {
                ok = false;
            }
            std::lock_guard<std::mutex> lock(link->mutex);
            --link->running;
            VL_Notice_Centre* page = link->page;
            // Posted while the page cannot go away (its destructor takes this mutex); Qt drops the call if the
            // page is deleted before it runs.
            if (page != nullptr)
                QMetaObject::invokeMethod(page, [page, ok] { page->show_outcome(ok); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        {
            // No worker exists to undo the count, so it is taken back here. The lock is released
            // before show_outcome, which then runs directly, as this is already the GUI thread.
            std::lock_guard<std::mutex> lock(link->mutex);
            --link->running;
        }
        std::fprintf(stderr, "VL_Notice_Centre: no worker: %s\n", error.what());
        show_outcome(false);
    }
}

// Runs on the GUI thread. The table is refilled after a failure as well as after a success.
void VL_Notice_Centre::show_outcome(bool ok)
{
    status_->setText(ok ? QStringLiteral("保存成功.") : QStringLiteral("保存失败."));
    restart_status_timer();
    reload_notices();
}

void VL_Notice_Centre::status_timer_fired(int id)
{
    // Ignores an expiry from a timer that has since been replaced: if timer 5 was restarted as 6,
    // a late event for 5 must not clear the newer text. The zero test matters while no timer runs,
    // when status_timer_ is 0 itself.
    if (id == 0 || id != status_timer_)
        return;
    timers_->stop(this, id);
    status_timer_ = 0;
    status_->clear();
}

void VL_Notice_Centre::timerEvent(QTimerEvent* event)
{
    status_timer_fired(event->timerId());
}
