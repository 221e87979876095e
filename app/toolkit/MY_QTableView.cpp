/*
 * Sets up a table that selects whole rows and reports foreign drops by signal, while its delegate
 * draws a line under each cell in place of the grid. A drag started in the table is refused on
 * entry, and its drop would end without a signal. A foreign one needs known data throughout and
 * the switch on from the move onwards.
 */
#include "toolkit/MY_QTableView.h"

#include "toolkit/FileDrops.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>

MY_QTableView::MY_QTableView()
    : QTableView(nullptr)
{
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setUpdatesEnabled(true);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // A view does not own its delegate; passing the view as parent gets it deleted with the view.
    setItemDelegate(new NoFocusDelegate(this));
    horizontalHeader()->setStretchLastSection(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    horizontalHeader()->setFixedHeight(25);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropOverwriteMode(true);
}

void MY_QTableView::setRootIndex(QModelIndex index)
{
    // File models hang children on column 0, so an index from another column of the row would show
    // an empty table. An invalid index stays invalid and means the top level.
    QTableView::setRootIndex(index.sibling(index.row(), 0));
}

void MY_QTableView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!is_taken_drag_data(event->mimeData()) || is_own_drag(event, this))
        event->ignore();
    else
        event->acceptProposedAction();
}

void MY_QTableView::dragMoveEvent(QDragMoveEvent* event)
{
    if (is_own_drag(event, this))
        QTableView::dragMoveEvent(event);
    else if (accept_foreign_drops_ && is_taken_drag_data(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MY_QTableView::dropEvent(QDropEvent* event)
{
    if (!is_taken_drag_data(event->mimeData())) {
        event->ignore();
        return;
    }
    if (is_own_drag(event, this) || !accept_foreign_drops_)
        return;
    emit Sinal_moveFile(dropped_first_path(event->mimeData()));
}

NoFocusDelegate::NoFocusDelegate(QTableView* view)
    : QStyledItemDelegate(view)
{
    const QStyleOptionViewItem option;
    // The style hint is an int holding a colour, hence the cast. It is read once, so the pen keeps
    // this colour if the style changes later.
    const QColor colour = static_cast<QRgb>(QApplication::style()->styleHint(QStyle::SH_Table_GridLineColor, &option));
    pen_ = QPen(QBrush(colour), 0, view->gridStyle(), Qt::SquareCap, Qt::BevelJoin);
}

NoFocusDelegate::~NoFocusDelegate() = default;

void NoFocusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem plain(option);
    // Without this flag the style draws no focus frame around the current cell.
    plain.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, plain, index);
    const QPen saved = painter->pen();
    painter->setPen(pen_);
    // Drawn after the cell so that its background cannot cover the line. bottomLeft() is the last
    // pixel row inside: a cell at y 0 with height 25 gets it at y 24.
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->setPen(saved);
}
