#pragma once
// The printing steps of the main-road driver: the printer page, its sharing dialog and install buttons, the
// print history and the title bar's print-queue badge. main_road_print_steps.cpp lists the steps.
#include <QString>

class MainWidget;

namespace main_road {

// Runs the step when the verb is one of the printing steps; false when it is not one of them.
bool print_step(MainWidget& window, const QString& verb, const QString& rest);

} // namespace main_road
