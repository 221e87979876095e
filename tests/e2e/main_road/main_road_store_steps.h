#pragma once
// The store-house steps of the main-road driver: the automatic-backup page and its wizard, the rows of that
// page, and the sync statuses the program's sync clients report. main_road_store_steps.cpp lists the steps.
#include <QString>

class MainWidget;

namespace main_road {

// From now on every status of a sync client is also said as "@@ syncstatus <folder key> <code> <text>".
void watch_sync_statuses();
// Runs the step when the verb is one of the store-house steps; false when it is not one of them.
bool store_step(MainWidget& window, const QString& verb, const QString& rest);

} // namespace main_road
