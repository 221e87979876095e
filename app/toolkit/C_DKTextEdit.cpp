/*
 * Passes focus changes on as signals and turns Ctrl with Return or keypad Enter into
 * triggerSignal.
 */
#include "toolkit/C_DKTextEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>

C_DKLineEdit::C_DKLineEdit(QWidget*)
    : QLineEdit(nullptr)
{
}

void C_DKLineEdit::focusInEvent(QFocusEvent* event)
{
    // The base class goes first, so receivers find the focus change handled. The event lives only
    // during this call, so they must not keep the pointer.
    QLineEdit::focusInEvent(event);
    emit signal_focusIn(event);
}

void C_DKLineEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    emit signal_focusOut(event);
}

C_DKTextEdit::C_DKTextEdit(QWidget* parent)
    : QTextEdit(parent)
{
}

void C_DKTextEdit::keyPressEvent(QKeyEvent* event)
{
    const bool send_key = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (send_key && (event->modifiers() & Qt::ControlModifier)) {
        // Returning before the base class keeps a line break out of the text.
        event->accept();
        emit triggerSignal();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void C_DKTextEdit::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    emit signal_focusIn(event);
}

void C_DKTextEdit::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    emit signal_focusOut(event);
}
