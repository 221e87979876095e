/*
 * Builds each event on the stack and sends it synchronously, so the widget's handlers have run by
 * the time a helper returns.
 */
#pragma once
// Mouse events delivered straight to a widget, as the window system would, without a screen.

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

inline void send_enter(QWidget* w)
{
    QEvent event(QEvent::Enter);
    QCoreApplication::sendEvent(w, &event);
}

inline void send_leave(QWidget* w)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(w, &event);
}

inline void send_mouse(QWidget* w, QEvent::Type type, QPoint local = QPoint(1, 1), QPoint global = QPoint(1, 1))
{
    // Qt's buttons value is the state after the event, so a release reports none held. A move
    // reports the left button as held, which makes it a drag.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

inline void send_press(QWidget* w, QPoint local = QPoint(1, 1)) { send_mouse(w, QEvent::MouseButtonPress, local); }
inline void send_release(QWidget* w, QPoint local = QPoint(1, 1))
{
    send_mouse(w, QEvent::MouseButtonRelease, local);
}
inline void send_click(QWidget* w)
{
    send_press(w);
    send_release(w);
}
