/*
 * Turns mouse events on a label into link signals, each handler first asking click_ whether to
 * react.
 */
#include "toolkit/C_TextButton.h"

C_TextButton::C_TextButton(QWidget*)
    : QLabel(nullptr)
{
}

void C_TextButton::set_text(const QString& text)
{
    text_ = text;
    setText(text_);
}

void C_TextButton::set_clickable(bool on)
{
    click_.set_clickable(on);
}

void C_TextButton::mousePressEvent(QMouseEvent*)
{
    if (click_.press())
        emit dowm_clicked();
}

void C_TextButton::mouseReleaseEvent(QMouseEvent*)
{
    if (!click_.release())
        return;
    emit clicked();
    emit Dclicked(id_);
}

void C_TextButton::enterEvent(QEvent*)
{
    if (!click_.enter())
        return;
    emit mouseIn();
    setTextFormat(Qt::RichText);
    // Wraps the stored text, not the shown one, so a repeated enter never nests the tags and
    // leaveEvent can put the text back.
    setText(QStringLiteral("<u>") + text_ + QStringLiteral("</u>"));
}

void C_TextButton::leaveEvent(QEvent*)
{
    if (!click_.leave())
        return;
    emit mouseOut();
    setTextFormat(Qt::AutoText);
    setText(text_);
}
