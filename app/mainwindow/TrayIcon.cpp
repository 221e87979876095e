#include "mainwindow/TrayIcon.h"

#include <QIcon>
#include <QMenu>

namespace {

class SystemTrayIcon final : public TrayIcon {
public:
    SystemTrayIcon()
    {
        connect(&icon_, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
    }

    void set_icon(const QIcon& icon) override { icon_.setIcon(icon); }
    void set_context_menu(QMenu* menu) override { icon_.setContextMenu(menu); }
    void show() override { icon_.show(); }
    void hide() override { icon_.hide(); }
    void show_message(const QString& title, const QString& text, int milliseconds) override
    {
        icon_.showMessage(title, text, QSystemTrayIcon::Information, milliseconds);
    }
    QRect geometry() const override { return icon_.geometry(); }

private:
    QSystemTrayIcon icon_;
};

} // namespace

std::unique_ptr<TrayIcon> TrayIcon::system_tray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return std::make_unique<SystemTrayIcon>();
}
