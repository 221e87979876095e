/*
 * Writes each trace as one UTF-8 line; trace flushes it, so a reader on a pipe sees it
 * immediately.
 */
#include "UpdaterTrace.h"

#include <cstdio>

void trace(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void trace_debug(const char* line)
{
    std::fprintf(stderr, "%s\n", line);
}
