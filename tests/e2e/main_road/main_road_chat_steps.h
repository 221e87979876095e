#pragma once
// The chat steps of the main-road client that look at what a received line does to the receiving program:
// the held window and its unread entry, the tray icon's blinking, the unread popup, showing the window from
// the popup, the offline notice and pictures of the windows. One answer line each ("@@ ..."):
//
//   unread <account>             "@@ unread <account> <unread count> held|shown|none"
//   blink <account>              eight 200 ms ticks of the chat-window manager, driven here, on a tray icon
//                                object that records what it is given: "@@ blink <account> <phases> <picture>",
//                                phases one character a tick (S the blink picture, _ blank, N the normal icon),
//                                picture "sender" when the blink picture is the sender's window picture
//   popup                        the unread popup's rows: "@@ popup <account>|<name>|<count>;..."
//   activate <account>           clicks the account's popup row: "@@ activate <account> shown|hidden
//                                unread=<entries left> <phases of four more ticks>"
//   notice <account>             "@@ notice <account> red|none": the window shows the red offline notice
//   shot <account> <file>        a picture of the account's chat window (PNG): "@@ shot <account> saved|failed"
//   shotpopup <file>             a picture of the unread popup: "@@ shotpopup saved|failed"

#include <QString>

#include <functional>

class MainWidget;

// True when verb is one of these steps; program is the main window whose tray the ticks stand in for.
bool run_chat_step(MainWidget& program, const QString& verb, const QString& rest, const std::function<void(const QString&)>& say);
