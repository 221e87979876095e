/*
 * Builds a table out of nested scroll areas and keeps the column widths of header and rows in
 * step. A drag on a c_Move_Box calls set_width of its C_Box_Change, whose signal reaches
 * slot_signalchangewidth, which hands the width to the rows. Clicks arrive from the rows as ids,
 * and the table turns them into row pointers for its own signals. selected_id_ links both click
 * slots with selected_row(). connect_rows must follow the filling of rows(), since it links and
 * sizes only the rows present then.
 */
#include "toolkit/C_DKTable.h"

#include "toolkit/WidgetHelpers.h"
#include "toolkit/C_Table_Row.h"
#include "toolkit/FileDrops.h"
#include "toolkit/RebuildGuard.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

void flat_grey(QWidget* widget)
{
    set_widget_color(widget, C_DKTable::kFlatGrey, C_DKTable::kFlatGrey, C_DKTable::kFlatGrey, 0);
}

} // namespace

C_DKTable::C_DKTable(QWidget* owner, int style)
    : QWidget(nullptr)
    , style_(style)
    , owner_(owner)
{
    // Takes the height left over below the last row. It has no parent until show_rows or
    // append_rows puts it into rows_box_.
    filler_ = new QWidget;
    if (style_ == 0)
        set_widget_background(filler_, QString(), 0);
    else
        flat_grey(filler_);

    container_ = new QWidget;
    inner_grid_ = new QGridLayout;
    clear_grid_spacing(inner_grid_);
    inner_grid_->setRowStretch(0, 0);
    inner_grid_->setRowMinimumHeight(0, 25);
    inner_grid_->setRowStretch(1, 1);
    container_->setLayout(inner_grid_);

    outer_scroll_ = new QScrollArea(this);
    outer_scroll_->setFrameShape(QFrame::NoFrame);
    outer_scroll_->setAutoFillBackground(true);
    outer_scroll_->setWidgetResizable(true);
    outer_scroll_->setWidget(container_);
    outer_grid_ = new QGridLayout;
    clear_grid_spacing(outer_grid_);
    outer_grid_->addWidget(outer_scroll_, 0, 0);
    setLayout(outer_grid_);

    rows_box_ = new QVBoxLayout;
    clear_vbox_spacing(rows_box_);

    head_ = new C_DKTableHead(this, style_);
    inner_grid_->addWidget(head_, 0, 0);

    rows_widget_ = new QWidget;
    rows_widget_->setLayout(rows_box_);
    rows_scroll_ = new QScrollArea(this);
    rows_scroll_->setFrameShape(QFrame::NoFrame);
    rows_scroll_->setAutoFillBackground(true);
    rows_scroll_->setWidgetResizable(true);
    rows_scroll_->setWidget(rows_widget_);
    // Sideways scrolling is left to outer_scroll_, which holds header and rows together; scrolling
    // here would shift the rows away from their column titles.
    rows_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_grid_ = new QGridLayout;
    clear_grid_spacing(rows_grid_);
    rows_grid_->addWidget(rows_scroll_, 0, 0);
    inner_grid_->addLayout(rows_grid_, 1, 0);

    if (style_ == 0) {
        set_widget_background(this, QStringLiteral(":/images/main_bg_a.png"), 0);
    } else {
        for (QWidget* widget : {rows_widget_, static_cast<QWidget*>(this), container_,
                                static_cast<QWidget*>(rows_scroll_), static_cast<QWidget*>(outer_scroll_)})
            flat_grey(widget);
    }
}

C_DKTable::~C_DKTable()
{
    // Deleting a child widget takes it out of its parent, so rows_widget_ does not delete the
    // laid-out rows again, and rows that were never laid out are freed too.
    for (C_Table_Row* row : rows_)
        delete row;
    rows_.clear();
    // Once laid out, the filler belongs to rows_widget_ and goes with it; only one that never
    // entered the layout has to be deleted here.
    if (filler_->parent() == nullptr)
        delete filler_;
}

void C_DKTable::show_rows()
{
    RebuildGuard guard(rows_widget_);
    for (int i = 0; i < rows_.size(); ++i) {
        rows_box_->addWidget(rows_.at(i), 0);
        deliver_row_events(i);
    }
    // Added last so that it stays below the rows; clear_rows takes it out again before the next
    // fill.
    rows_box_->addWidget(filler_);
}

void C_DKTable::connect_rows()
{
    RebuildGuard guard(rows_widget_);
    for (C_Box_Change* cell : head_->cells()) {
        connect(cell, &C_Box_Change::signalchangewidth, this, &C_DKTable::slot_signalchangewidth);
        // The signal reports later changes only, and set_columns emitted its widths before this
        // connection existed, so the current width is pushed to the rows here. With 5 columns and
        // 200 rows that makes 1000 calls of set_column_width.
        slot_signalchangewidth(cell->index(), cell->width());
    }
    for (C_Table_Row* row : rows_) {
        connect(row, &C_Table_Row::Dclicked, this, &C_DKTable::slot_clickIDrow);
        connect(row, &C_Table_Row::double_clicked, this, &C_DKTable::slot_doubleclick);
    }
}

void C_DKTable::append_rows(int first)
{
    // Showing a row lays out its container again, and with it every row already shown: with the layout held,
    // the rows of the batch are shown and polished here and the table is laid out once for all of them.
    const bool shown = rows_widget_->isVisible();
    rows_box_->setEnabled(false);
    // Taken out and added again after the batch, or the new rows would land below the filler.
    rows_box_->removeWidget(filler_);
    for (int i = first; i < rows_.size(); ++i) {
        C_Table_Row* row = rows_.at(i);
        rows_box_->addWidget(row, 0);
        // Only the new rows get widths here. The header cells are not connected by this method, so
        // connect_rows must have run once for later column drags to reach the table.
        for (C_Box_Change* cell : head_->cells())
            row->set_column_width(cell->index(), cell->width());
        connect(row, &C_Table_Row::Dclicked, this, &C_DKTable::slot_clickIDrow);
        connect(row, &C_Table_Row::double_clicked, this, &C_DKTable::slot_doubleclick);
        if (shown) {
            // At the width the layout will give it, so that its cells are laid out once.
            row->resize(rows_widget_->width(), row->height());
            row->show();
        }
        deliver_row_events(i);
    }
    rows_box_->addWidget(filler_);
    rows_box_->setEnabled(true);
    // Grown first to the height the rows need, so that the pass below does not squeeze the rows shown into the
    // old height (moving every one of them) before the scroll area grows it. The rows have fixed heights: the
    // new ones go below the last row laid out, which is cheaper to find than asking every row for its size.
    if (shown) {
        // bottom() is the last pixel inside the row, hence the 1 added: a last visible row at y
        // 1188 with height 24 has bottom 1211 and gives 1212. Ten new rows with a minimum height
        // of 24 raise that to 1452. Without an earlier visible row the sum starts at 0.
        int needed = 0;
        for (int i = first - 1; i >= 0; --i) {
            if (!rows_.at(i)->isHidden()) {
                needed = rows_.at(i)->geometry().bottom() + 1;
                break;
            }
        }
        for (int i = first; i < rows_.size(); ++i)
            needed += rows_.at(i)->isHidden() ? 0 : rows_.at(i)->minimumHeight();
        if (rows_widget_->height() < needed)
            rows_widget_->resize(rows_widget_->width(), needed);
    }
    // Lays out now instead of at the next layout event, so that the next call finds valid geometry
    // for the last row.
    rows_box_->activate();
}

void C_DKTable::clear_rows()
{
    // Forgotten with the rows, so that a new row that happens to have the old id is not taken for
    // the selected one.
    selected_id_ = 0;
    RebuildGuard guard(rows_widget_);
    for (int i = 0; i < rows_.size(); ++i) {
        C_Table_Row* row = rows_.at(i);
        rows_box_->removeWidget(row);
        // The row lives on until the event loop deletes it; cut off here, it can no longer send
        // clicks to the table's slots.
        row->disconnect();
        row->hide();
        // Later, not now: the row may be the one whose click or double click led here.
        row->deleteLater();
        deliver_row_events(i);
    }
    rows_.clear();
    // Leaves the layout only: the filler stays a child of rows_widget_ and is used again by the
    // next fill.
    rows_box_->removeWidget(filler_);
}

C_Table_Row* C_DKTable::selected_row() const
{
    for (C_Table_Row* row : rows_) {
        if (row->id() == selected_id_)
            return row;
    }
    return nullptr;
}

void C_DKTable::slot_signalchangewidth(int column, int width)
{
    for (int i = 0; i < rows_.size(); ++i) {
        rows_.at(i)->set_column_width(column, width);
        deliver_row_events(i);
    }
}

void C_DKTable::slot_clickIDrow(int id)
{
    // Set before the signal, so that a receiver calling selected_row() gets the clicked row.
    selected_id_ = id;
    // A copy: a receiver may refill the table.
    const QList<C_Table_Row*> rows = rows_;
    // With ids 1, 2 and 3 and a click on 2, row 1 is unselected, row 2 is reported, then row 3 is
    // unselected. If the receiver calls clear_rows, the remaining pointers in the copy still hold,
    // because clear_rows deletes through deleteLater.
    for (C_Table_Row* row : rows) {
        if (row->id() == id)
            emit signa_rowclick(row);
        else
            row->unselect();
    }
}

void C_DKTable::slot_doubleclick(int id)
{
    selected_id_ = id;
    for (C_Table_Row* row : rows_) {
        if (row->id() == id) {
            emit signa_doubleclick(row);
            // Leaves at once, without a copy of the list: the receiver may have changed rows_, and
            // the loop must not go on over it.
            return;
        }
    }
}

void C_DKTable::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }

void C_DKTable::dragEnterEvent(QDragEnterEvent* event)
{
    if (is_taken_drag_data(event->mimeData()) && !is_own_drag(event, this))
        event->acceptProposedAction();
    else
        event->ignore();
}

void C_DKTable::dragMoveEvent(QDragMoveEvent* event)
{
    if (is_own_drag(event, this))
        QWidget::dragMoveEvent(event);
    else if (is_taken_drag_data(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void C_DKTable::dropEvent(QDropEvent* event)
{
    if (!is_taken_drag_data(event->mimeData())) {
        event->ignore();
        return;
    }
    // Data of an accepted kind can still carry no URLs; then, as for the table's own drag, nothing
    // is reported.
    if (is_own_drag(event, this) || event->mimeData()->urls().isEmpty())
        return;
    emit Sinal_moveFilelist(dropped_local_paths(event->mimeData()));
}

C_DKTableHead::C_DKTableHead(C_DKTable* table, int style)
    : QWidget(nullptr)
    , table_(table)
    , style_(style)
{
    box_ = new QHBoxLayout;
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(0);
    setLayout(box_);
    filler_ = new QWidget;
    set_widget_background(this,
                          style_ == 0 ? QStringLiteral(":/images/sys_table_head_bg_a.png")
                                      : QStringLiteral(":/images/sys_table_head_bg_b.png"),
                          0);
}

C_DKTableHead::~C_DKTableHead()
{
    // Without a call of add_filler the filler has no parent that would delete it.
    if (filler_->parent() == nullptr)
        delete filler_;
}

void C_DKTableHead::set_columns(const QStringList& titles)
{
    for (int i = 0; i < titles.size(); ++i) {
        // The index must equal the cell's position in cells_, because set_column_width looks cells
        // up by position. Counting starts at 0 on each call, so columns are set once per header.
        auto* cell = new C_Box_Change(this, i, style_);
        cell->set_text(titles.at(i));
        cell->set_width(kDefaultWidth);
        add_cell(cell);
    }
    titles_ = titles;
    add_filler();
}

void C_DKTableHead::set_column_width(int index, int width)
{
    if (index < 0 || index >= cells_.size())
        return;
    cells_.at(index)->set_width(width < kMinWidth ? kMinWidth : width);
}

void C_DKTableHead::add_cell(C_Box_Change* cell)
{
    cells_.append(cell);
    // The stretch does not widen a cell whose width set_width has fixed; the space left over goes
    // to the filler.
    box_->addWidget(cell, 1);
}

void C_DKTableHead::add_filler() { box_->addWidget(filler_, 1); }

C_Box_Change::C_Box_Change(C_DKTableHead* head, int index, int style)
    : QWidget(nullptr)
    , style_(style)
    , index_(index)
    , head_(head)
{
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    grid_->setRowStretch(0, 0);
    grid_->setRowMinimumHeight(0, 25);
    grid_->setColumnStretch(0, 0);
    grid_->setColumnMinimumWidth(0, 10);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnStretch(2, 0);
    grid_->setColumnMinimumWidth(2, 3);

    // Shown until set_text replaces it.
    title_ = new QLabel(QStringLiteral("item"));
    if (style_ == 0)
        grid_->addWidget(title_, 0, 1, Qt::AlignLeft);
    else
        grid_->addWidget(title_, 0, 1, Qt::AlignCenter);

    handle_box_ = new QHBoxLayout;
    clear_hbox_spacing(handle_box_);
    grid_->addLayout(handle_box_, 0, 2);
    handle_ = new c_Move_Box(this, style_);
    handle_box_->addWidget(handle_, 2);
    setLayout(grid_);
}

void C_Box_Change::set_text(const QString& title) { title_->setText(title); }

QString C_Box_Change::text() const { return title_->text(); }

void C_Box_Change::set_width(int width)
{
    // Fixed before the signal goes out, so a receiver that reads the cell's width() sees the new
    // value.
    setFixedWidth(width);
    emit signalchangewidth(index_, width);
}

c_Move_Box::c_Move_Box(C_Box_Change* cell, int style)
    : QWidget(nullptr)
    , style_(style)
    , cell_(cell)
{
    setFixedWidth(3);
    set_widget_background(this,
                          style_ == 0 ? QStringLiteral(":/images/sys_vertical.png")
                                      : QStringLiteral(":/images/sys_vertical_a.png"),
                          0);
    setCursor(Qt::SplitHCursor);
}

void c_Move_Box::mousePressEvent(QMouseEvent* event)
{
    // Global coordinates, because the handle moves along with the edge it drags and its local
    // coordinates shift under the pointer.
    last_x_ = event->globalX();
    dragging_ = true;
}

void c_Move_Box::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    // Each move adds only the step since the last one. From width 120, a press at x 500 and a move
    // to 530 give 150; a further move to 400 gives 20, which is raised to 80.
    int width = cell_->width() + (event->globalX() - last_x_);
    last_x_ = event->globalX();
    if (width <= C_DKTableHead::kMinWidth)
        width = C_DKTableHead::kMinWidth;
    cell_->set_width(width);
}

void c_Move_Box::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }
