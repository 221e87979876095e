#pragma once
// Opening a file or an address with the desktop's program for it. When nothing takes it, the user is told over
// the window the click came from: a click that only leaves a log line looks like a click that was lost.

#include <QString>
#include <QUrl>

class QWidget;

// Hands the target to the desktop off the calling thread; a refusal comes back as a message box over owner
// (the active window when owner is null or gone).
void open_with_desktop(const QUrl& target, QWidget* owner);
void open_file_with_desktop(const QString& path, QWidget* owner);

// What the message says when nothing opens the target: for a file where it lies, for an address the address
// itself, so that it can be copied into a browser by hand.
QString cannot_open_message(const QUrl& target);
