/*
 * Tries the tray, the desktop and the program's own window in that order and stops at the first
 * that takes the balloon.
 */
#include "mainwindow/BalloonRoute.h"

#include <utility>

BalloonRoute::BalloonRoute(Show tray, TryShow desktop, Show window)
    : tray_(std::move(tray))
    , desktop_(std::move(desktop))
    , window_(std::move(window))
{
}

int BalloonRoute::duration(int kind)
{
    switch (kind) {
    case 1: return 5000;
    case 2: return 3000;
    case 3: return 2000;
    default: return 0;
    }
}

BalloonRoute::Place BalloonRoute::show(int kind, const QString& title, const QString& text) const
{
    const int milliseconds = duration(kind);
    if (milliseconds == 0)
        return Place::Nowhere;
    // A tray callback reports no result, so having one settles the place; only the desktop
    // callback can refuse and leave the balloon to the window.
    if (tray_) {
        tray_(title, text, milliseconds);
        return Place::Tray;
    }
    if (desktop_ && desktop_(title, text, milliseconds))
        return Place::Desktop;
    if (window_) {
        window_(title, text, milliseconds);
        return Place::Window;
    }
    return Place::Nowhere;
}
