/*
 * Looks for the notification service and posts a Notify call to it over D-Bus; notify() asks
 * available() first.
 */
#include "mainwindow/DesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace DesktopNotifications {

bool available(const QDBusConnection& bus)
{
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    // An invalid reply, as after a bus error, counts as no service.
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(QString::fromLatin1(kService));
    return registered.isValid() && registered.value();
}

bool notify(const QDBusConnection& bus, const QString& title, const QString& text, int milliseconds)
{
    if (!available(bus))
        return false;
    // The argument types make up the D-Bus signature, so the replaced id must be unsigned; 0
    // replaces nothing.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    // app name, replaced id, icon, summary, body, actions, hints, expiry (ms)
    call << QStringLiteral("Varbolinte") << 0u << QString() << title << text << QStringList() << QVariantMap()
         << milliseconds;
    QDBusConnection sender = bus;
    // True means the message was queued, not that it was shown.
    return sender.send(call);
}

} // namespace DesktopNotifications
