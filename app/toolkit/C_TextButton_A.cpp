/*
 * Replaces the hover handlers with ones that emit the signals but leave the text's look alone.
 */
#include "toolkit/C_TextButton_A.h"

void C_TextButton_A::enterEvent(QEvent*)
{
    if (click_.enter())
        emit mouseIn();
}

void C_TextButton_A::leaveEvent(QEvent*)
{
    if (click_.leave())
        emit mouseOut();
}
