#pragma once
// The watchdog program's entry: one watchdog per user, watching the main program until it has gone.

int watchdog_main(int argc, char* argv[]);
