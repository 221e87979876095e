#pragma once
// What the share browser asks of the window it sits in (a chat window): the browser stays below the window
// that embeds it, and tests host it with a small stand-in.

#include "core/records/UserInformation_Model.h"

#include <QString>

class ShareBrowserHost {
public:
    // A busy notice over the browser while a request runs, and its end.
    virtual void show_browser_busy(const QString& text) = 0;
    virtual void hide_browser_busy() = 0;
    // The window was closed: a late failure tells nothing.
    virtual bool browser_host_closed() const = 0;
    // The window is held hidden with unread messages: failures are not put in front of the user.
    virtual bool browser_messages_waiting() const = 0;
    // The friend whose shares are browsed (the store listing's partner, the transfer jobs' sender name).
    virtual UserInformation_Model browser_partner() const = 0;
    // The width the browser's columns are laid out for.
    virtual int browser_host_width() const = 0;

protected:
    ~ShareBrowserHost() = default;
};
