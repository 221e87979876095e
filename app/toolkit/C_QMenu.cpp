/*
 * Turns the hiding of a menu into signalDelete, sent after QMenu has handled the event, and an
 * action's plain trigger into a signal with its stored text.
 */
#include "toolkit/C_QMenu.h"

C_QMenu::C_QMenu(QWidget* parent)
    : QMenu(parent)
{
}

void C_QMenu::closeEvent(QCloseEvent* event) { QMenu::closeEvent(event); }

void C_QMenu::hideEvent(QHideEvent* event)
{
    QMenu::hideEvent(event);
    emit signalDelete();
}

C_QAction::C_QAction(const QString& text, const std::string& value, QObject* parent)
    : QAction(text, parent)
    , value_(value)
{
    connect(this, &QAction::triggered, this, &C_QAction::triggered_slots);
}

void C_QAction::triggered_slots() { emit triggered_signals(value_); }
