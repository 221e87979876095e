/*
 * Holds what a subclass builds its button from and passes settings on to the picture button.
 */
#include "toolkit/Father_Button_Text.h"

#include "toolkit/My_button.h"

Father_Button_Text::Father_Button_Text(int frames, const QString& picture, const QString& text)
    : QWidget(nullptr)
    , picture_(picture)
    , text_(text)
    , frames_(frames)
{
}

Father_Button_Text::~Father_Button_Text() = default;

bool Father_Button_Text::set_clickable(bool on)
{
    if (!button_)
        return false;
    button_->set_clickable(on);
    return true;
}

bool Father_Button_Text::set_tip(const QString& text)
{
    if (!button_)
        return false;
    button_->set_tip(text);
    return true;
}

void Father_Button_Text::slot_imageclick()
{
    // A slot connected directly to clicked() must not delete this object, because id_ is read
    // afterwards.
    emit clicked();
    emit id_clicked(id_);
}
