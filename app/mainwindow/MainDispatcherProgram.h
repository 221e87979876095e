#pragma once
// The window's answers to the program's message router: the program's own targets, and the friend workers,
// the pages, the peer engine's connections and the share dialog on top.

#include "program/MainDispatcher.h"

class MainWidget;

MainDispatcher::Targets main_dispatcher_program(MainWidget* window);
