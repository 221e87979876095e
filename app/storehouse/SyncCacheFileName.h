#pragma once
// Names of the temporary files of a delta update, in the data folder's "Cache/": a received signature
// (kind 1, ending "chunk") or a built delta (kind 2, ending "delta"). The stamp keeps its historic pattern
// "yymmddhhmmss" (minutes where the month would be); a process id and a counter follow it, so that two
// clients, or two calls in one second, never share a file.

#include <QDateTime>
#include <QString>

// False, and name unchanged, for any other kind.
bool sync_cache_file_name(int kind, QString& name);
bool sync_cache_file_name(int kind, QString& name, const QString& cache_folder, const QDateTime& now);

// The data folder's "Cache/", created (0700) when missing.
QString sync_cache_folder();
