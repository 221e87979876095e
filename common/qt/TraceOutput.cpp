/*
 * Moves standard output from a terminal to a trace file and keeps that file bounded.
 * keep_traces_off_terminal opens and checks the file, then puts its descriptor in the place of
 * standard output; bound_trace_file later recognises the same file behind that descriptor and
 * empties it.
 */
#include "qt/TraceOutput.h"

#include "qt/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool keep_traces_off_terminal(const QString& trace_file)
{
    const char* asked = std::getenv("VARBOLINTE_TRACE");
    // Unset, empty or starting with "0" counts as not asked for.
    if (asked != nullptr && *asked != '\0' && *asked != '0')
        return false;
    if (isatty(STDOUT_FILENO) == 0)
        return false;
    if (!make_private_path(QFileInfo(trace_file).absolutePath()))
        return false;
    // No link is followed, and a pipe in its place never holds the start.
    const int file = ::open(QFile::encodeName(trace_file).constData(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (file < 0)
        return false;
    struct stat info {};
    // The checks look at the opened file, not at the path, so what was checked is what gets
    // written. Setting O_APPEND alone also clears O_NONBLOCK, which was needed only for the open.
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || ::fcntl(file, F_SETFL, O_APPEND) != 0 || (info.st_size > kMaxTraceFileBytes && ::ftruncate(file, 0) != 0)) {
        ::close(file);
        return false;
    }
    // Text still buffered belongs to the terminal and must leave before the descriptor changes.
    std::fflush(stdout);
    // dup2 clears close-on-exec on the copy: programs started from here trace into the same file.
    const bool moved = ::dup2(file, STDOUT_FILENO) == STDOUT_FILENO;
    ::close(file);
    return moved;
}

bool bound_trace_file(const QString& trace_file, long long max_bytes)
{
    struct stat out {};
    struct stat file {};
    // Device and inode must both match, so output the user sent to some other file is not cut. A
    // size of exactly max_bytes stays.
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISREG(out.st_mode) || out.st_size <= max_bytes
        || ::lstat(QFile::encodeName(trace_file).constData(), &file) != 0 || file.st_dev != out.st_dev
        || file.st_ino != out.st_ino)
        return false;
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) == 0)
        return false;
    // Buffered text goes out first, so it is cut with the old content instead of landing in the
    // emptied file.
    std::fflush(stdout);
    return ::ftruncate(STDOUT_FILENO, 0) == 0;
}

QString default_trace_file()
{
    return QDir::homePath() + QStringLiteral("/DuvrekData/LOG_TEXT/trace.log");
}
