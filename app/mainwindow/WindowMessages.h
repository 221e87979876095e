#pragma once
// The messages of the program's router that only the window answers: the saved sign-in, the desktop's printer
// settings, the printer page's reload and the file page's share dialog.

#include "program/ProgramControl.h"

class MainWidget;

void add_window_messages(MainWidget* window, ProgramControl::WindowSteps& steps);
