/*
 * Keeps a state number of its own and changes the frame only through set_state; the mouse handlers
 * replace the base ones and just emit signals. In the self-toggling form, a finished click emits
 * clicked, which leads back into slot_clicked.
 */
#include "toolkit/My_button_Style_A.h"

#include <QMouseEvent>

My_button_Style_A::My_button_Style_A(int frame_count, QWidget* parent)
    : My_button(frame_count, parent)
    , hint_(QStringLiteral("请先开通文件仓库"))
{
    connect(this, &My_button::clicked, this, &My_button_Style_A::slot_clicked);
}

My_button_Style_A::My_button_Style_A(const QString& hint, int frame_count, QWidget* parent)
    : My_button(frame_count, parent)
    , hint_(hint)
{
}

void My_button_Style_A::set_state(int n)
{
    if (n == state_)
        return;
    show_frame(n);
    state_ = n;
}

void My_button_Style_A::slot_clicked()
{
    // States 1 and below, including the initial -1, do not toggle: the owner must first set 2 or
    // 3.
    if (state_ <= 1)
        return;
    set_state(state_ == 3 ? 2 : 3);
}

void My_button_Style_A::mousePressEvent(QMouseEvent*)
{
    // Not passed on: the enclosing widget does not see this press.
    click_.press_anyway();
    emit dowm_clicked();
}

void My_button_Style_A::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (click_.take_press())
        emit_click_signals();
}

void My_button_Style_A::enterEvent(QEvent*)
{
    emit mouseIn();
}

void My_button_Style_A::leaveEvent(QEvent*)
{
    emit mouseOut();
}
