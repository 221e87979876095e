/*
 * Builds a fixed-size modal window from nested layouts: a title row above a body whose grid rings
 * content with picture labels. The constructor leaves content empty but in place, so a subclass
 * can fill it from its own constructor. A single WindowDrag holds the drag state; the mouse-event
 * methods reduce their event to a global point and hand it to the point methods, so both routes
 * drive the same drag. Showing positions the window first, and m_close announces the closing
 * before it happens.
 */
#include "toolkit/DK_From_A.h"

#include "toolkit/QDialogtopbar_A.h"
#include "toolkit/RoundedMask.h"
#include "toolkit/WindowDrag.h"
#include "toolkit/WidgetHelpers.h"
#include "core/WindowPlacement.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

DK_From_A::DK_From_A(int width, int height, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_ShowModal, true);
    set_widget_background(this, QStringLiteral(":/images/sys_from_bg.png"), 0);

    content = new QWidget;
    fix_size_and_mask(width, height);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Varbolinte"));
    // Qt::Dialog makes this a window of its own even when it has a parent; the isWindow() test in
    // setVisible depends on that.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    main_grid_ = new QGridLayout;
    clear_grid_spacing(main_grid_);
    setLayout(main_grid_);
    // This is only a lower limit: the title bar's fixed height of 30 makes the row 30 pixels high.
    main_grid_->setRowMinimumHeight(0, 23);
    main_grid_->setRowStretch(0, 0);
    main_grid_->setRowStretch(1, 1);
    title_row_ = new QHBoxLayout;
    body_row_ = new QHBoxLayout;
    clear_hbox_spacing(title_row_);
    clear_hbox_spacing(body_row_);
    main_grid_->addLayout(title_row_, 0, 0);
    main_grid_->addLayout(body_row_, 1, 0);

    title_bar_ = new QDialogtopbar_A(this);
    title_row_->addWidget(title_bar_);
    title_bar_->setFixedSize(width, 30);
    // Made after the title bar, which it takes as an argument. The drag methods use drag_ without
    // a null check, so it must exist before one of them is called.
    drag_ = new WindowDrag(title_bar_, this);

    // Two rows by three columns: content takes the stretching cell, the border labels the fixed
    // ones. In a dialog of 400 by 300, content gets at most 400 - 6 - 6 = 388 by 300 - 30 - 15 =
    // 255 pixels.
    border_grid_ = new QGridLayout;
    clear_grid_spacing(border_grid_);
    border_grid_->setRowStretch(0, 1);
    border_grid_->setRowStretch(1, 0);
    border_grid_->setRowMinimumHeight(1, 15);
    border_grid_->setColumnStretch(0, 0);
    border_grid_->setColumnMinimumWidth(0, 6);
    border_grid_->setColumnStretch(1, 1);
    border_grid_->setColumnStretch(2, 0);
    border_grid_->setColumnMinimumWidth(2, 6);

    middle_left_ = new QLabel;
    middle_right_ = new QLabel;
    bottom_left_ = new QLabel;
    bottom_center_ = new QLabel;
    bottom_right_ = new QLabel;
    // The border pictures are 6 pixels wide: a wider label would repeat them (a second line, a stray corner).
    for (QLabel* side : {middle_left_, middle_right_, bottom_left_, bottom_right_})
        side->setFixedWidth(6);
    bottom_left_->setFixedHeight(15);
    bottom_center_->setFixedHeight(15);
    bottom_right_->setFixedHeight(15);
    set_widget_background(middle_left_, QStringLiteral(":/images/login_middle_left.png"), 0);
    set_widget_background(middle_right_, QStringLiteral(":/images/login_middle_right.png"), 0);
    set_widget_background(bottom_left_, QStringLiteral(":/images/login_bottom_left.png"), 0);
    set_widget_background(bottom_center_, QStringLiteral(":/images/login_bottom_center.png"), 0);
    set_widget_background(bottom_right_, QStringLiteral(":/images/login_bottom_right.png"), 0);
    border_grid_->addWidget(middle_left_, 0, 0);
    border_grid_->addWidget(middle_right_, 0, 2);
    border_grid_->addWidget(bottom_left_, 1, 0);
    border_grid_->addWidget(bottom_center_, 1, 1);
    border_grid_->addWidget(bottom_right_, 1, 2);
    border_grid_->addWidget(content, 0, 1);
    // The body row already belongs to the dialog's layout, so adding the grid makes the dialog the
    // parent of content and the border labels, which were created without one, and it deletes them
    // with itself.
    body_row_->addLayout(border_grid_);

    // Transparent, so that the dialog's background picture shows through.
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::transparent);
    content->setPalette(palette);
    content->setAutoFillBackground(true);
}

void DK_From_A::fix_size_and_mask(int width, int height)
{
    setFixedSize(width, height);
    // Cut once, here: the size is fixed, so the mask keeps fitting. Code that changes the size
    // later has to cut it again.
    set_rounded_mask(this, 4.0);
}

void DK_From_A::set_title(const QString& title)
{
    title_bar_->set_title(title);
}

void DK_From_A::set_title_icon(const QString& path)
{
    title_bar_->set_icon(path);
}

void DK_From_A::m_close()
{
    // Sent first, so that directly connected receivers run while the window is still open. A
    // direct call of close() does not pass through here.
    emit signalclose();
    close();
}

// A dialog already on screen is not placed again by a repeated show, and one embedded as a child
// is left where it is. Qt sets WA_Moved when move() is called, which is how an earlier position is
// recognised and kept.
void DK_From_A::setVisible(bool visible)
{
    // Placed before it shows, not while it shows: a window moved then can be where Qt does not know it.
    if (visible && isWindow() && !isVisible() && !testAttribute(Qt::WA_Moved))
        place_over_owner(this, parentWidget());
    QWidget::setVisible(visible);
}

void DK_From_A::begin_drag(QMouseEvent* event)
{
    // Global, because the window travels with the mouse and a local position would shift along
    // with it.
    begin_drag_at(event->globalPos());
}

void DK_From_A::drag_to(QMouseEvent* event)
{
    drag_to_point(event->globalPos());
}

void DK_From_A::end_drag(QMouseEvent*)
{
    end_drag_here();
}

void DK_From_A::begin_drag_at(const QPoint& global_pos)
{
    drag_->begin(global_pos);
}

void DK_From_A::drag_to_point(const QPoint& global_pos)
{
    drag_->move_to(global_pos);
}

void DK_From_A::end_drag_here()
{
    drag_->end();
}

bool DK_From_A::is_dragging() const
{
    return drag_->is_dragging();
}
