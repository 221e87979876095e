#pragma once
// The tray icon as the main window uses it. The program's one is the system tray's; where the desktop has no
// tray there is none, and the window stays reachable without it.

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>
#include <memory>

class QIcon;
class QMenu;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    ~TrayIcon() override = default;

    virtual void set_icon(const QIcon& icon) = 0;
    virtual void set_context_menu(QMenu* menu) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // An information balloon shown for the given time.
    virtual void show_message(const QString& title, const QString& text, int milliseconds) = 0;
    // Where the icon is on the screen; empty when unknown.
    virtual QRect geometry() const { return QRect(); }

    // The system tray's icon, or null where the desktop has no tray.
    static std::unique_ptr<TrayIcon> system_tray();

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);
};
