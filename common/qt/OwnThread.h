#pragma once
// Signals of program-wide objects that workers report to, kept on the application's thread. In Qt 5 a queued
// signal emitted on a worker while its receiving window is being destroyed leaks the connection's slot object:
// emitted on the windows' own thread, the connections are only ever used there.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

// On the application's thread, when there is an application (called by the object's maker, any thread).
inline void move_to_application_thread(QObject* object)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        object->moveToThread(app->thread());
}

// Runs emit_it on owner's thread: at once there, else posted (and dropped if owner is destroyed first).
template <class Emit>
void emit_on_own_thread(QObject* owner, Emit&& emit_it)
{
    if (QThread::currentThread() == owner->thread())
        emit_it();
    else
        QMetaObject::invokeMethod(owner, std::forward<Emit>(emit_it), Qt::QueuedConnection);
}
