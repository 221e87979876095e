/*
 * Draws a selectable entry whose background picture follows two things, selected_ and whether the
 * mouse is over it. A press only reports the id through clicked(); the entry does not select
 * itself, so the receiver has to call select() here and unselect() on the entry chosen before.
 */
#include "toolkit/C_Icon_Label_A.h"

#include "toolkit/WidgetHelpers.h"

#include <QGridLayout>
#include <QLabel>

C_Icon_Label_A::C_Icon_Label_A(const QString& text, QWidget*, int id)
    : QWidget(nullptr)
    , id_(id)
{
    grid_ = new QGridLayout;
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(0);
    grid_->setColumnStretch(0, 0);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnMinimumWidth(0, 40);

    icon_label_ = new QLabel(this);
    icon_label_->setFixedSize(23, 23);
    icon_ = QPixmap(QStringLiteral(":/images/sys_lan_group.png"));
    icon_label_->setPixmap(icon_);
    text_label_ = new QLabel(this);
    text_label_->setTextFormat(Qt::PlainText);
    text_label_->setText(text);
    grid_->addWidget(icon_label_, 0, 0, Qt::AlignCenter);
    grid_->addWidget(text_label_, 0, 1, Qt::AlignLeft);
    setLayout(grid_);
    setFixedHeight(25);
    setCursor(Qt::PointingHandCursor);
    setAutoFillBackground(true);
    set_background(QStringLiteral(":/images/button_A_out.png"));
}

void C_Icon_Label_A::set_background(const QString& path)
{
    // Remembered because background_path() reports the path.
    background_ = path;
    set_widget_background(this, path, 0);
}

void C_Icon_Label_A::select()
{
    // From here on the hover handlers leave the picture alone, so the selected look stays until
    // unselect().
    selected_ = true;
    set_background(QStringLiteral(":/images/button_A_select.png"));
}

void C_Icon_Label_A::unselect()
{
    selected_ = false;
    // Shows the resting picture even with the mouse over the entry; the hover picture returns at
    // the next enter.
    set_background(QStringLiteral(":/images/button_A_out.png"));
}

void C_Icon_Label_A::mousePressEvent(QMouseEvent*)
{
    // A press on a selected entry emits nothing, so the receiver is not asked to choose the same
    // entry twice.
    if (!selected_)
        emit clicked(id_);
}

void C_Icon_Label_A::mouseReleaseEvent(QMouseEvent*)
{
}

void C_Icon_Label_A::enterEvent(QEvent*)
{
    if (!selected_)
        set_background(QStringLiteral(":/images/button_A_on.png"));
}

void C_Icon_Label_A::leaveEvent(QEvent*)
{
    if (!selected_)
        set_background(QStringLiteral(":/images/button_A_out.png"));
}
