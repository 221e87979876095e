/*
 * Builds a button from two caps and a stretching middle that holds the icon and the caption, and
 * turns a press and release into a click. mousePressEvent sets pressed_, leaveEvent clears it, and
 * mouseReleaseEvent needs it to select the row and emit clicked. While enabled_ is false the mouse
 * handlers do nothing.
 */
#include "toolkit/C_Table_Button.h"

#include "toolkit/WidgetHelpers.h"
#include "toolkit/C_Table_Row.h"

#include <QGridLayout>
#include <QLabel>

C_Table_Button::C_Table_Button(C_Table_Row* row)
    : QWidget(nullptr)
    , row_(row)
{
    set_widget_background(this, QString(), 0);
    // The height of its pictures: a taller button would repeat them.
    setFixedHeight(25);
    grid_ = new QGridLayout;
    clear_grid_spacing(grid_);
    setCursor(Qt::PointingHandCursor);
    grid_->setColumnStretch(0, 0);
    grid_->setColumnMinimumWidth(0, 6);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnStretch(2, 0);
    grid_->setColumnMinimumWidth(2, 6);
    left_ = new QWidget;
    middle_ = new QWidget;
    right_ = new QWidget;
    set_widget_background(left_, QStringLiteral(":/images/chitchat/button/sys_button_left.png"), 0);
    set_widget_background(middle_, QStringLiteral(":/images/chitchat/button/sys_button_middle.png"), 0);
    set_widget_background(right_, QStringLiteral(":/images/chitchat/button/sys_button_right.png"), 0);
    grid_->addWidget(left_, 0, 0);
    grid_->addWidget(middle_, 0, 1);
    grid_->addWidget(right_, 0, 2);
    setLayout(grid_);

    middle_grid_ = new QGridLayout;
    clear_grid_spacing(middle_grid_);
    middle_grid_->setColumnStretch(0, 0);
    // The 16-pixel icon sits at the left of a 22-pixel column, which leaves 6 pixels before the
    // caption.
    middle_grid_->setColumnMinimumWidth(0, 22);
    middle_grid_->setColumnStretch(1, 1);
    icon_area_ = new QWidget;
    icon_area_->setFixedSize(16, 16);
    set_widget_background(icon_area_, QStringLiteral(":/images/sys_table_item_button_img_open.png"), 0);
    text_label_ = new QLabel(QStringLiteral("打开"));
    middle_grid_->addWidget(icon_area_, 0, 0, Qt::AlignLeft);
    middle_grid_->addWidget(text_label_, 0, 1, Qt::AlignLeft);
    middle_->setLayout(middle_grid_);
}

void C_Table_Button::set_text(const QString& text) { text_label_->setText(text); }

QString C_Table_Button::text() const { return text_label_->text(); }

void C_Table_Button::set_icon(const QString& picture_path) { set_widget_background(icon_area_, picture_path, 0); }

void C_Table_Button::enterEvent(QEvent*)
{
    if (enabled_)
        emit mouseIn();
}

void C_Table_Button::leaveEvent(QEvent*)
{
    if (!enabled_)
        return;
    // Forgets the press, so a release that follows without a new press is no click.
    pressed_ = false;
    emit mouseOut();
}

void C_Table_Button::mousePressEvent(QMouseEvent*)
{
    if (!enabled_)
        return;
    pressed_ = true;
    emit dowm_clicked();
}

void C_Table_Button::mouseReleaseEvent(QMouseEvent*)
{
    if (!enabled_ || !pressed_)
        return;
    // The mouse handlers here don't call the base class, so Qt takes the events as accepted and
    // doesn't pass them on to the row. The row must therefore be selected by this call. A null row
    // is allowed and skips it.
    if (row_ != nullptr)
        row_->slot_thisclick();
    // Cleared before the signal, so a slot of clicked finds is_pressed() false.
    pressed_ = false;
    emit clicked();
}
