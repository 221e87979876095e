#pragma once
// The main program's side of the crash handler: where reports go, the fatal log entry a crash leaves, and the
// handler's removal at exit.

#include "CrashHandler.h"

#include <QString>
#include <cstddef>
#include <cstdint>

// The handler installed by start-up; deleted by delete_crash_handler at exit.
extern CrashHandler* crash_handler;

// Installs the handler with reports in dump_folder (no closing "/") and registers delete_crash_handler with
// atexit. The fatal entries are prepared here from data_folder, which must be set before.
void install_crash_handler(const QString& dump_folder);

// Called in the signal handler after a report was attempted: writes the fatal entries when it was written, else
// prints "dump failed". Async-signal-safe: it never takes the error log's lock and runs no Qt code.
bool minidump_callback(const char* dump_folder, const char* dump_id, void* context, const CrashInfo* info,
                       bool succeeded);

// The crash's fatal entry: code, flags, address and parameter count as 8 upper-case hex digits.
QString crash_text(const CrashInfo& info);

// Prepares what the crash path writes: the log paths from data_folder, the entry's texts in the 8-bit code page
// and the local time's offset from UTC.
void prepare_fatal_crash_entries();
// The entry that log_error(0, 1000, 0, 0, crash text) would write, time line included, for the moment unix_ms;
// formatted into out with async-signal-safe code only. Its length, or 0 when nothing was prepared or it does
// not fit.
std::size_t format_fatal_crash_entry(const CrashInfo& info, std::int64_t unix_ms, char* out, std::size_t size);
// Appends the entry to fatal_error.dk and error.dk with open/write/close only (the signal handler's path).
void log_crash_text(const CrashInfo* info);

void delete_crash_handler();
