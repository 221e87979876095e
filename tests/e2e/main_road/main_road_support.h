#pragma once
// What every part of the main-road driver shares: its answer lines and its bounded waits on the event loop.

#include "../../support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <cstdio>
#include <functional>

namespace main_road {

// One answer line for the harness: "@@ <line>".
inline void say(const QString& line)
{
    const QByteArray bytes = QStringLiteral("@@ %1\n").arg(line).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace main_road
