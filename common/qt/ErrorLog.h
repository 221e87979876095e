#pragma once
// The error log: error.dk gets every entry, fatal_error.dk the fatal ones too (the watchdog uploads it).
// An entry is the local time "MM-dd hh:mm:ss:zzz", CR LF, the text in the 8-bit code page (GB18030), CR LF.
// Every entry opens and closes the file, so the last one before a crash is on disk.

#include <QString>
#include <mutex>

// The one lock every entry of both files is written under. The crash path never takes it.
std::mutex& error_log_mutex();

bool append_fatal_error_log(const QString& text);
bool append_error_log(const QString& text);

// level 0 fatal, 1 error, 2 warning, any other "other". message is in the 8-bit code page.
// The entry text is the level prefix, "_", the three numbers joined by "_", "_" and the message.
bool log_error(int level, int first, int second, int third, const char* message);

// The entry text log_error writes, without the time line.
QString error_entry_text(int level, int first, int second, int third, const QString& message);
