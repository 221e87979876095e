#include "core/facade/FacadeBuffers.h"

#include "core/facade/WireText.h"

ArgumentText::ArgumentText(const std::string& text, Conversion conversion)
{
    fill(text.c_str(), conversion);
}

ArgumentText::ArgumentText(const char* text, Conversion conversion)
{
    fill(text, conversion);
}

void ArgumentText::fill(const char* text, Conversion conversion)
{
    if (conversion == ToWire && text != nullptr) {
        // Converted whole before the cut, so the cut falls between UTF-8 characters, not inside an 8-bit one.
        const std::string utf8 = wire_text_bounded(text, sizeof text_ - 1, &whole_);
        bounded_append(text_, utf8.c_str(), sizeof text_);
        return;
    }
    const int length = bounded_append(text_, text, sizeof text_);
    whole_ = length >= 0 && static_cast<std::size_t>(length) < sizeof text_;
}
