#include "toolkit/C_TextButton_A.h"

void C_TextButton_A::enterEvent(QEvent*)
{
    if (clickable_)
        emit mouseIn();
}

void C_TextButton_A::leaveEvent(QEvent*)
{
    if (!clickable_)
        return;
    pressed_ = false;
    emit mouseOut();
}
