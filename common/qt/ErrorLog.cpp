/*
 * Builds error entries and appends them to the log files. log_error composes the text, and the two
 * append functions take their paths from a temporary DK_Stting and pass on to append_entry, which
 * stamps, encodes and writes under one shared lock.
 */
#include "qt/ErrorLog.h"

#include "LogStamp.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <mutex>

// One lock for both files, so two threads never interleave their two-line entries.
std::mutex& error_log_mutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace {

bool append_entry(const QString& log_dir, const QString& path, const QString& text)
{
    // The time and the encoding are taken under the lock too, so the file's order is the order of the entries.
    std::lock_guard<std::mutex> lock(error_log_mutex());
    QByteArray entry = QByteArray::fromStdString(log_stamp());
    entry += "\r\n";
    entry += gbk_codec()->fromUnicode(text);
    entry += "\r\n";

    // mkdir makes a single level, so the parent must exist already; otherwise the open below fails
    // and the entry is reported as not written.
    if (!QFileInfo(log_dir).isDir())
        QDir().mkdir(log_dir);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    // A short write counts as a failure. flush stands first in the return so that it runs in that
    // case too.
    const bool written = file.write(entry) == entry.size();
    return file.flush() && written;
}

} // namespace

bool append_fatal_error_log(const QString& text)
{
    const DK_Stting paths;
    return append_entry(paths.log_dir, paths.fatal_error_log_file, text);
}

bool append_error_log(const QString& text)
{
    const DK_Stting paths;
    return append_entry(paths.log_dir, paths.error_log_file, text);
}

QString error_entry_text(int level, int first, int second, int third, const QString& message)
{
    QString prefix;
    switch (level) {
    case 0: prefix = QStringLiteral("致命——错误: "); break;
    case 1: prefix = QStringLiteral("错误: "); break;
    case 2: prefix = QStringLiteral("警告: "); break;
    default: prefix = QStringLiteral("其他: "); break;
    }
    // The message goes in last, so a "%1" inside it is not taken for a placeholder by a later arg.
    // Level 1 with 2, 3, 4 and "x" gives "错误: _2_3_4_x".
    return QStringLiteral("%1_%2_%3_%4_%5").arg(prefix).arg(first).arg(second).arg(third).arg(message);
}

bool log_error(int level, int first, int second, int third, const char* message)
{
    const QString text = error_entry_text(level, first, second, third, from_gbk(message));
    // A fatal entry goes to the fatal file first and then to the common one, whose result is the
    // one returned.
    if (level == 0)
        append_fatal_error_log(text);
    return append_error_log(text);
}
