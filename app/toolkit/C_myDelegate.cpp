#include "toolkit/C_myDelegate.h"

#include "qt/DebugStream.h"

#include <QEvent>

C_myDelegate::C_myDelegate(int kind)
    : QStyledItemDelegate(nullptr)
    , kind_(kind)
{
}

bool C_myDelegate::eventFilter(QObject* object, QEvent* event)
{
    DebugStream().write_qstring(event->type() == QEvent::HoverMove ? QStringLiteral("在它上面")
                                                                    : QStringLiteral("不在它上面"))
        .end_line();
    return QStyledItemDelegate::eventFilter(object, event);
}
