#pragma once
// Where the programs' progress traces (standard output) go. On a terminal they would bury the warnings and
// errors, which go to standard error, under lines nobody asked for: there they go to a trace file instead.
// Output that is already a file or a pipe (a log someone keeps) keeps them, and VARBOLINTE_TRACE=1 keeps them
// on the terminal too.

#include <QString>

// Sends standard output to trace_file (appended; cut first when it has grown past kMaxTraceFileBytes) when it
// is a terminal and traces are not asked for there. True when it did; false leaves standard output alone, as
// does a trace file that is a link or not a plain file of the user's.
bool keep_traces_off_terminal(const QString& trace_file);

constexpr long long kMaxTraceFileBytes = 4 * 1024 * 1024;
// How often a running program looks at the trace file's size.
constexpr int kTraceBoundCheckMs = 10000;

// Cuts trace_file once it has grown past max_bytes, when it is standard output: sent there by
// keep_traces_off_terminal, or inherited from the program that started this one (the watchdog, a restarted
// program). Only a file opened to append is cut: every writer (this process and the programs started from it
// share the open file) then carries on at its new end, without a hole. True when it cut.
bool bound_trace_file(const QString& trace_file, long long max_bytes = kMaxTraceFileBytes);

// The trace file of the data folder: "<home>/DuvrekData/LOG_TEXT/trace.log".
QString default_trace_file();
