#pragma once
// A link-style text button without the underline.

#include "toolkit/C_TextButton.h"

class C_TextButton_A : public C_TextButton {
    // No signals or slots of its own: its meta-object is that of C_TextButton.
public:
    using C_TextButton::C_TextButton;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};
