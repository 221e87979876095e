#pragma once
// Where a balloon shows: on the tray icon, else through the desktop's notification service, else in the program's
// own window, so that a balloon the program shows at all is never lost (a window manager may offer neither a tray
// nor a notification service). Kinds the program does not show go nowhere.

#include <QString>

#include <functional>

class BalloonRoute {
public:
    enum class Place { Nowhere, Tray, Desktop, Window };
    // Shows title and text for the milliseconds.
    using Show = std::function<void(const QString& title, const QString& text, int milliseconds)>;
    // The same, false when nothing took it.
    using TryShow = std::function<bool(const QString& title, const QString& text, int milliseconds)>;

    // tray is empty when there is no tray; desktop may be empty too.
    BalloonRoute(Show tray, TryShow desktop, Show window);

    // How long a balloon of a kind shows: 1 5 s, 2 3 s, 3 2 s; 0 for any other kind, which does not show.
    static int duration(int kind);

    // Shows the balloon at the first place that takes it; where it went.
    Place show(int kind, const QString& title, const QString& text) const;

private:
    Show tray_;
    TryShow desktop_;
    Show window_;
};
