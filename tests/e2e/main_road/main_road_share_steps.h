#pragma once
// The sharing steps of the main-road driver: the file page's share menu and dialog, the chat window's share
// panel, the transfer records page. main_road_share_steps.cpp lists the steps and their answers.
#include <QString>

class MainWidget;

namespace main_road {

// Runs the step when the verb is one of the sharing steps; false when it is not one of them.
bool share_step(MainWidget& window, const QString& verb, const QString& rest);

} // namespace main_road
