/*
 * Sets up a frameless list with draggable items and reports foreign drops by signal instead of
 * putting them into the model. A drag goes through dragEnterEvent, dragMoveEvent and dropEvent,
 * which check its data and origin; the foreign-drop switch counts while moving and dropping, not
 * on entry.
 */
#include "toolkit/MY_QListView.h"

#include "toolkit/C_myDelegate.h"
#include "toolkit/FileDrops.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

MY_QListView::MY_QListView(QWidget*)
    : QListView(nullptr)
{
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setUpdatesEnabled(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragEnabled(true);
    setAcceptDrops(true);
    setResizeMode(QListView::Adjust);
    setDragDropOverwriteMode(false);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral("MY_QListView {margin:0;border:0; padding-top:5px; padding-right:0px; "
                                 "padding-left:0px; padding-bottom:0px;}"));
    // The view does not own a delegate set this way; parent it to the view so it goes with it.
    auto* delegate = new C_myDelegate(0);
    delegate->setParent(this);
    setItemDelegate(delegate);
}

void MY_QListView::set_view_mode(int mode)
{
    // Set explicitly, these hold in either mode, since Qt's setViewMode only adjusts properties
    // left unset. Fixed replaces the constructor's Adjust, and a mode other than 0 or 1 keeps the
    // current view mode.
    setWrapping(true);
    setWordWrap(false);
    setMovement(QListView::Free);
    setResizeMode(QListView::Fixed);
    if (mode == 0)
        setViewMode(QListView::ListMode);
    else if (mode == 1)
        setViewMode(QListView::IconMode);
}

void MY_QListView::mousePressEvent(QMouseEvent* event)
{
    // The base goes first, so slots of list_clicked() see the updated selection. A press on empty
    // space emits it as well.
    QListView::mousePressEvent(event);
    emit list_clicked();
}

void MY_QListView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!is_taken_drag_data(event->mimeData())) {
        event->ignore();
        return;
    }
    if (is_own_drag(event, this)) {
        // accept() keeps the move action just set; acceptProposedAction() would put the proposed
        // one back.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->acceptProposedAction();
    }
}

void MY_QListView::dragMoveEvent(QDragMoveEvent* event)
{
    if (is_own_drag(event, this))
        QListView::dragMoveEvent(event);
    else if (is_taken_drag_data(event->mimeData()) && accept_foreign_drops_)
        event->acceptProposedAction();
    else
        event->ignore();
}

void MY_QListView::dropEvent(QDropEvent* event)
{
    if (!is_taken_drag_data(event->mimeData())) {
        event->ignore();
        return;
    }
    if (is_own_drag(event, this) || !accept_foreign_drops_)
        return;
    emit Sinal_moveFile(dropped_first_path(event->mimeData()));
}
