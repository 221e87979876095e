#include "toolkit/C_TextButton.h"

C_TextButton::C_TextButton(QWidget*)
    : QLabel(nullptr)
{
    set_clickable(true);
}

void C_TextButton::set_text(const QString& text)
{
    text_ = text;
    setText(text_);
}

void C_TextButton::set_clickable(bool on)
{
    clickable_ = on;
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void C_TextButton::mousePressEvent(QMouseEvent*)
{
    if (!clickable_)
        return;
    pressed_ = true;
    emit dowm_clicked();
}

void C_TextButton::mouseReleaseEvent(QMouseEvent*)
{
    if (!clickable_ || !pressed_)
        return;
    emit clicked();
    emit Dclicked(id_);
    pressed_ = false;
}

void C_TextButton::enterEvent(QEvent*)
{
    if (!clickable_)
        return;
    emit mouseIn();
    setTextFormat(Qt::RichText);
    setText(QStringLiteral("<u>") + text_ + QStringLiteral("</u>"));
}

void C_TextButton::leaveEvent(QEvent*)
{
    if (!clickable_)
        return;
    pressed_ = false;
    emit mouseOut();
    setTextFormat(Qt::AutoText);
    setText(text_);
}
