#pragma once
// The main program's side of the crash handler: where reports go, the fatal log entry a crash leaves, and the
// handler's removal at exit.

#include "CrashHandler.h"

#include <QString>

// The handler installed by start-up; deleted by delete_crash_handler at exit.
extern CrashHandler* crash_handler;

// Installs the handler with reports in dump_folder (no closing "/") and registers delete_crash_handler with
// atexit.
void install_crash_handler(const QString& dump_folder);

// Called after a report was attempted: logs the crash line when it was written, else prints "dump failed".
bool minidump_callback(const char* dump_folder, const char* dump_id, void* context, const CrashInfo* info,
                       bool succeeded);

// The fatal entry of a crash: code, flags, address and parameter count as 8 upper-case hex digits.
void log_crash_text(const CrashInfo* info);
QString crash_text(const CrashInfo& info);

void delete_crash_handler();
