/*
 * Stacks a My_button over a caption label in a two-row grid and passes frame, badge, tip and
 * clickable settings on to the button. A click comes back through slot_imageclick, which turns it
 * into two signals, one of them carrying id_.
 */
#include "toolkit/C_Button_Text.h"

#include "toolkit/My_button.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>

C_Button_Text::C_Button_Text(QWidget*, int frame_count, const QString& picture_path, const QString& caption,
                             int id)
    : QWidget(nullptr)
    , frame_count_(frame_count)
    , id_(id)
{
    grid_ = new QGridLayout;
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    grid_->setHorizontalSpacing(0);
    grid_->setVerticalSpacing(0);
    // Spare height goes to the picture row; the caption row takes only what it needs, but at least
    // 10 pixels.
    grid_->setRowStretch(0, 1);
    grid_->setRowStretch(1, 0);
    grid_->setRowMinimumHeight(1, 10);

    const QPixmap picture(picture_path);
    button_ = new My_button(frame_count, this);
    connect(button_, &My_button::clicked, this, &C_Button_Text::slot_imageclick);
    if (!picture.isNull())
        button_->set_image(picture);
    caption_ = new QLabel(caption, this);
    // 60 by 60, wider only where the caption needs it ("2.邀请好友" is cut at 60): the width follows the
    // caption as its font is finally set.
    setFixedHeight(60);
    setMinimumWidth(60);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    grid_->addWidget(button_, 0, 0, Qt::AlignCenter);
    grid_->addWidget(caption_, 1, 0, Qt::AlignCenter);
    setLayout(grid_);
}

void C_Button_Text::show_frame(int n)
{
    // With 4 frames, 4 is passed on while 0 and 5 both become 1.
    if (n <= 0 || n > frame_count_)
        n = 1;
    button_->show_frame(n);
}

void C_Button_Text::set_badge(int count)
{
    if (button_ != nullptr)
        button_->set_badge(count, false);
}

bool C_Button_Text::set_clickable(bool on)
{
    if (button_ == nullptr)
        return false;
    button_->set_clickable(on);
    return true;
}

bool C_Button_Text::set_tip(const QString& text)
{
    if (button_ == nullptr)
        return false;
    button_->set_tip(text);
    return true;
}

void C_Button_Text::slot_imageclick()
{
    // id_ is read after the receivers of clicked() have run, so a set_id() made by a directly
    // connected one already shows in id_clicked.
    emit clicked();
    emit id_clicked(id_);
}
