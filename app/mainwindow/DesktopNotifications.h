#pragma once
// The desktop's notification service (freedesktop notifications on the session bus): where the tray's balloons
// go on a desktop that has no tray (GNOME's default), so that they are not lost.

#include <QDBusConnection>
#include <QString>

namespace DesktopNotifications {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Whether a notification service runs on the bus now.
bool available(const QDBusConnection& bus);

// Sends the notification without waiting for its answer (the GUI thread never waits on the bus); false when
// no service runs or the bus took nothing.
bool notify(const QDBusConnection& bus, const QString& title, const QString& text, int milliseconds);

} // namespace DesktopNotifications
