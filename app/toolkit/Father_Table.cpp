/*
 * Carries data from detached worker threads to the GUI thread and rebuilds a scrolling column of
 * rows from it. start_fill numbers each job, receive_fill drops a result overtaken by a later
 * number and stores the rest through take_fill, and timerEvent calls show_rows when something is
 * pending. The link is shared by table and workers and can outlive the table; its mutex guards the
 * table pointer and both counters.
 */
#include "toolkit/Father_Table.h"

#include "toolkit/WidgetHelpers.h"
#include "toolkit/RebuildGuard.h"

#include <QGridLayout>
#include <QMetaObject>
#include <QScrollArea>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cstdio>
#include <system_error>
#include <thread>

// What the table shares with its workers: the table while it lives (null afterwards) and how many workers run.
struct Father_Table::FillLink {
    std::mutex mutex;
    Father_Table* table = nullptr;
    int running = 0;  // workers that have not ended
    int arriving = 0; // data posted to the table and not yet taken
};

Father_Table::Father_Table(QWidget* parent)
    : QWidget(parent)
    , link_(std::make_shared<FillLink>())
{
    link_->table = this;
    set_widget_color(this, 246, 246, 246, 0);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setAutoFillBackground(true);
    scroll_->setWidgetResizable(true);

    inner_ = new QWidget;
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    setLayout(grid_);
    grid_->addWidget(scroll_, 0, 0);
    scroll_->setWidget(inner_);

    rows_box_ = new QVBoxLayout;
    clear_vbox_spacing(rows_box_);
    inner_->setLayout(rows_box_);

    filler_ = new QWidget;
    set_widget_color(inner_, 248, 248, 248, 0);
    set_widget_color(filler_, 248, 248, 248, 0);

    timer_id_ = startTimer(kTickMs);
}

Father_Table::~Father_Table()
{
    killTimer(timer_id_);
    {
        // A worker that ends from now on finds no table and drops its data.
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->table = nullptr;
    }
    // Once the filler has been put in the rows box it has a parent, and Qt deletes it with that
    // parent; only a filler that was never placed is deleted here.
    if (filler_ != nullptr && filler_->parent() == nullptr)
        delete filler_;
}

void Father_Table::start_fill(int argument)
{
    // An empty job ends the call before a serial is used or a worker counted.
    FillJob job = fill(argument);
    if (!job)
        return;
    const unsigned long long serial = ++fills_started_;
    std::shared_ptr<FillLink> link = link_;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        // Counted before the thread exists, so the worker's own decrement can never come first.
        ++link->running;
    }
    try {
        std::thread([link, job = std::move(job), serial]() {
            std::any data;
            bool ok = true;
            // An exception leaving a thread function would end the program; a failed fill just
            // leaves the table as it was.
            try {
                data = job();
            } catch (...) {
                ok = false;
            }
            // Held to the end of the worker, so running falls and arriving rises in one step and
            // fills_running() never dips in between.
            std::lock_guard<std::mutex> lock(link->mutex);
            --link->running;
            Father_Table* table = link->table;
            if (!ok || table == nullptr)
                return;
            ++link->arriving;
            // Posted while the table cannot go away (its destructor takes this mutex); Qt drops the call
            // if the table is deleted before it runs.
            QMetaObject::invokeMethod(
                table, [table, serial, data = std::move(data)]() mutable { table->receive_fill(serial, std::move(data)); },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& error) {
        // No worker will run to take the count back, so it is done here.
        std::lock_guard<std::mutex> lock(link->mutex);
        --link->running;
        std::fprintf(stderr, "Father_Table: no fill thread: %s\n", error.what());
    }
}

int Father_Table::fills_running() const
{
    std::lock_guard<std::mutex> lock(link_->mutex);
    return link_->running + link_->arriving;
}

int Father_Table::fills_arriving() const
{
    std::lock_guard<std::mutex> lock(link_->mutex);
    return link_->arriving;
}

void Father_Table::receive_fill(unsigned long long serial, std::any data)
{
    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        --link_->arriving;
    }
    // Serials start at 1 and newest_taken_ at 0. If fills 1 and 2 overlap and 2 arrives first,
    // newest_taken_ is 2 and fill 1 is dropped.
    if (serial < newest_taken_)
        return;
    newest_taken_ = serial;
    {
        // This mutex does not recurse: take_fill, like show_rows, must not lock it again.
        std::lock_guard<std::mutex> lock(refresh_lock_);
        take_fill(std::move(data));
    }
    fill_pending_ = true;
}

// Call it without rows_lock_ held, since that mutex does not recurse either. It leaves the refresh
// lock alone, so show_rows can call it.
void Father_Table::clear_rows()
{
    current_row_ = nullptr;
    RebuildGuard guard(inner_);
    {
        QMutexLocker lock(&rows_lock_);
        for (Father_Table_Row* row : rows_) {
            rows_box_->removeWidget(row);
            row->hide();
            // Later, not now: the row may be the one whose click led here.
            row->deleteLater();
        }
        rows_.clear();
    }
    if (filler_ != nullptr)
        rows_box_->removeWidget(filler_);
}

void Father_Table::timerEvent(QTimerEvent*)
{
    // The flag starts out true, so the first tick calls show_rows even if no fill has arrived;
    // show_rows must cope with having no data.
    if (!fill_pending_)
        return;
    std::lock_guard<std::mutex> lock(refresh_lock_);
    fill_pending_ = false;
    is_filling_ = true;
    RebuildGuard guard(inner_);
    show_rows();
    is_filling_ = false;
}

Father_Table_Row::Father_Table_Row(Father_Table* table)
    : QWidget(nullptr)
    , table_(table)
{
}

bool Father_Table_Row::ignores_mouse() const
{
    return !enabled_ || (table_ != nullptr && table_->is_filling());
}

void Father_Table_Row::unselect()
{
    if (!selected_)
        return;
    selected_ = false;
    // The event is null here, so an override of leaveEvent must not dereference it.
    leaveEvent(nullptr);
}

void Father_Table_Row::unselect_others()
{
    if (table_ == nullptr)
        return;
    // A copy of the list, so a slot run by unselect() can change the table's rows without
    // upsetting this loop.
    const QList<Father_Table_Row*> rows = table_->rows();
    for (Father_Table_Row* row : rows) {
        if (row != this)
            row->unselect();
    }
}

void Father_Table_Row::enterEvent(QEvent*)
{
    if (ignores_mouse())
        return;
    emit mouseIn();
}

void Father_Table_Row::leaveEvent(QEvent*)
{
    if (ignores_mouse())
        return;
    pressed_ = false;
    emit mouseOut();
}

void Father_Table_Row::mousePressEvent(QMouseEvent*)
{
    if (ignores_mouse())
        return;
    pressed_ = true;
    emit dowm_clicked();
}

void Father_Table_Row::mouseReleaseEvent(QMouseEvent*)
{
    // A release whose press was ignored, say during a rebuild, is no click.
    if (ignores_mouse() || !pressed_)
        return;
    // Slots of clicked() still see the row pressed and the old selection; the row must outlive
    // them, as its fields are written next.
    emit clicked();
    pressed_ = false;
    selected_ = true;
    unselect_others();
}
