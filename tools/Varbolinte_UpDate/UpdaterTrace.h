#pragma once
// The updater's traces: lines on standard output, for whoever started it; never shown to the user.

#include <QString>

void trace(const QString& line);
// Lines a developer looks for; on standard error.
void trace_debug(const char* line);
