#pragma once
// Where the programs' progress traces (standard output) go. On a terminal they would bury the warnings and
// errors, which go to standard error, under lines nobody asked for: there they go to a trace file instead.
// Output that is already a file or a pipe (a log someone keeps) keeps them, and VARBOLINTE_TRACE=1 keeps them
// on the terminal too.

#include <QString>

// Sends standard output to trace_file (appended; cut first when it has grown past kMaxTraceFileBytes) when it
// is a terminal and traces are not asked for there. True when it did; false leaves standard output alone.
bool keep_traces_off_terminal(const QString& trace_file);

constexpr long long kMaxTraceFileBytes = 4 * 1024 * 1024;

// The trace file of the data folder: "<home>/DuvrekData/LOG_TEXT/trace.log".
QString default_trace_file();
