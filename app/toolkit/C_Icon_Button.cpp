/*
 * Lays an icon and a text label over a push button and replaces its mouse handling. A press emits
 * the class's own clicked() at once, and entering or leaving swaps the background colour through
 * the palette.
 */
#include "toolkit/C_Icon_Button.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>

C_Icon_Button::C_Icon_Button(const QString& text, QWidget*)
    : QPushButton(nullptr)
{
    grid_ = new QGridLayout;
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(0);
    grid_->setColumnStretch(0, 0);
    grid_->setColumnStretch(1, 1);
    grid_->setColumnMinimumWidth(0, 25);

    icon_label_ = new QLabel(this);
    icon_label_->setFixedSize(18, 18);
    icon_ = QPixmap(QStringLiteral(":/images/sys_memu_a.png"));
    icon_label_->setPixmap(icon_);
    text_label_ = new QLabel(text, this);
    grid_->addWidget(icon_label_, 0, 0, Qt::AlignCenter);
    grid_->addWidget(text_label_, 0, 1, Qt::AlignLeft);
    setLayout(grid_);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt fill the widget from its palette, which set_window_colour changes.
    setAutoFillBackground(true);
}

void C_Icon_Button::set_icon(const QString& path)
{
    icon_ = QPixmap(path);
    icon_label_->setPixmap(icon_);
}

void C_Icon_Button::set_window_colour(int red, int green, int blue)
{
    // Starts from the application's palette, so other colours set on this button earlier are
    // dropped.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(red, green, blue));
    palette.setColor(QPalette::Button, QColor(red, green, blue));
    setPalette(palette);
}

void C_Icon_Button::mousePressEvent(QMouseEvent*)
{
    emit clicked();
}

// Left empty because the press never reached QPushButton; the event still counts as handled and
// does not go on to the parent.
void C_Icon_Button::mouseReleaseEvent(QMouseEvent*)
{
}

void C_Icon_Button::enterEvent(QEvent*)
{
    set_window_colour(219, 219, 219);
}

void C_Icon_Button::leaveEvent(QEvent*)
{
    // This grey first appears after a hover; until then the button has its inherited colours.
    set_window_colour(237, 237, 237);
}
