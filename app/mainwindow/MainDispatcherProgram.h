#pragma once
// The window's answers to the program's message router: the program's own targets, and the friend workers,
// the pages, the peer engine's connections and the share dialog on top.

#include "program/MainDispatcher.h"

class MainWidget;

MainDispatcher::Targets main_dispatcher_program(MainWidget* window);

// A friend's printer announcement, from the call server's road or a direct peer connection: the list takes it
// on a worker, then the printer page lists again. Empty without a network manager.
std::function<void(const UserSharePrint& printer)> friend_printer_update(MainWidget* window);
