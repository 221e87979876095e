// What the engine must never hold: code that makes a widget, or that calls into the program's library.
#include "core/Prompts.h"

#include <QWidget>

int widget_sample()
{
    QWidget* widget = nullptr;
    if (QWidget::find(0) != nullptr) {
        widget = new QWidget;
        show_prompt({QStringLiteral("title"), QStringLiteral("text"), false});
    }
    delete widget;
    return 0;
}
