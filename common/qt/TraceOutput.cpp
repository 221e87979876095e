#include "qt/TraceOutput.h"

#include "qt/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

bool keep_traces_off_terminal(const QString& trace_file)
{
    const char* asked = std::getenv("VARBOLINTE_TRACE");
    if (asked != nullptr && *asked != '\0' && *asked != '0')
        return false;
    if (isatty(STDOUT_FILENO) == 0)
        return false;
    if (!make_private_path(QFileInfo(trace_file).absolutePath()))
        return false;
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (QFileInfo(trace_file).size() > kMaxTraceFileBytes)
        flags |= O_TRUNC;
    const int file = ::open(QFile::encodeName(trace_file).constData(), flags, 0600);
    if (file < 0)
        return false;
    std::fflush(stdout);
    // dup2 clears close-on-exec on the copy: programs started from here trace into the same file.
    const bool moved = ::dup2(file, STDOUT_FILENO) == STDOUT_FILENO;
    ::close(file);
    return moved;
}

QString default_trace_file()
{
    return QDir::homePath() + QStringLiteral("/DuvrekData/LOG_TEXT/trace.log");
}
