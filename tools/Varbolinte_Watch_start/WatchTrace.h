#pragma once
// The watchdog's progress lines on standard output (it has no window); UTF-8, one line per call.

#include <QByteArray>
#include <QString>
#include <cstdio>

inline void watch_trace(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}
