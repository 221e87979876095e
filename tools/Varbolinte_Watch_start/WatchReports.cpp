/*
 * Builds the bodies of the watchdog's posts and answers the file questions of its cleanup and
 * uploads. Form texts are turned into GBK before they are encoded; the crash report is a multipart
 * body whose boundary has to be chosen first, against the same contents. Report files are checked
 * and read through one open descriptor, within a size limit. For the cleanup, one function judges
 * a file by its name and another lists the files a user's processes still hold open.
 */
#include "WatchReports.h"

#include "UsageCode.h"
#include "qt/DK_Stting.h"
#include "qt/GbkCodec.h"
#include "qt/WebCall.h"

#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray gbk(const QString& text)
{
    return QByteArray::fromStdString(to_gbk(text));
}

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

// The caller brings the quotes in disposition: "\"mac\"" becomes name="mac", and a file name can
// follow in the same text. The empty line at the end closes the headers, so the content must come
// directly after it.
QByteArray part_head(const QByteArray& boundary, const QByteArray& disposition)
{
    return "--" + boundary + kLineEnd + "Content-Disposition: form-data; name=" + disposition + kLineEnd
        + "Content-Transfer-Encoding: 8bit" + kLineEnd + kLineEnd;
}

} // namespace

QByteArray utime_body(const QString& mac, long long minutes, const QString& day)
{
    return WebCall::form_body(
        {{"clientIdentifie", gbk(mac)}, {"utime", QByteArray::number(minutes)}, {"day", gbk(day)}});
}

QByteArray error_log_body(const QString& mac, const QString& log)
{
    return WebCall::form_body({{"clientIdentifie", gbk(mac)}, {"log", gbk(log)}});
}

// The name "Linux" with 64 bits gives "Linux_64b".
QString usage_os_text(const DK_Stting& settings)
{
    return settings.os_name() + QLatin1Char('_') + QString::number(settings.os_bits()) + QLatin1Char('b');
}

QByteArray usage_facts_body(const QString& version_text, const DK_Stting& settings)
{
    const QByteArray version = gbk(version_text);
    const QByteArray mac = gbk(settings.mac_text());
    // The code is made from the same GBK bytes that are sent as ver and clientIdentifie; made from
    // another encoding, it would not belong to those fields.
    const QByteArray code = QByteArray::fromStdString(usage_check_code(version.toStdString(), mac.toStdString()));
    return WebCall::form_body({{"ver", version},
                               {"clientIdentifie", mac},
                               {"code", code},
                               {"os", gbk(usage_os_text(settings))},
                               {"autoStart", settings.started_by_autostart() ? "1" : "0"},
                               {"lanNum", QByteArray::number(settings.lan_member_count())},
                               {"email", gbk(settings.last_account())}});
}

// The same seed and contents give the same boundary. The three numbers are joined in decimal, the
// last drawn first: 7, 12 and 5 give 27 dashes and "5127". A boundary found inside a content would
// end that part early, so three new numbers are drawn until none contains it.
QByteArray crash_report_boundary(unsigned seed, const std::vector<QByteArray>& contents)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(seed);
    for (;;) {
        const int r1 = qrand();
        const int r2 = qrand();
        const int r3 = qrand();
        const QByteArray boundary = QByteArray(27, '-') + QByteArray::number(r3) + QByteArray::number(r2)
            + QByteArray::number(r1);
        bool clash = false;
        for (const QByteArray& content : contents)
            clash = clash || content.contains(boundary);
        if (!clash)
            return boundary;
    }
    QT_WARNING_POP
}

QByteArray crash_report_body(const QByteArray& boundary, const QByteArray& mac, const QByteArray& dump_path,
                             const QByteArray& dump)
{
    QByteArray body;
    // The 512 bytes are room for the headers; a longer path only costs another allocation.
    body.reserve(dump.size() + 512);
    body += part_head(boundary, "\"name\"");
    body += "MiniDump.dmp";
    body += kLineEnd;
    body += part_head(boundary, "\"mac\"");
    body += mac;
    body += kLineEnd;
    body += part_head(boundary, "\"file\"; filename=\"" + dump_path + '"');
    body += dump;
    // The line end before the boundary belongs to the delimiter, so the dump arrives without added
    // bytes. The closing "--" marks the last part.
    body += kLineEnd + "--" + boundary + "--" + kLineEnd;
    return body;
}

// Only the first marker counts. Any 14 bytes before it will do, so "20240305101500-_-a.txt"
// matches; with 32 bytes each must be a digit or a lower-case a to f. A name without the marker
// gives -1 and is refused.
bool is_leftover_temp_name(const QByteArray& name)
{
    const int marker = name.indexOf("-_-");
    if (marker == 14)
        return true;
    // The program's own copies of opened files: its 32-hex-digit job key, then the marker.
    if (marker != 32)
        return false;
    for (int i = 0; i < marker; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

ReportFile read_report_file(const QString& path, qint64 max_bytes, bool tail)
{
    ReportFile report;
    // Non-blocking, so that a pipe in the report's place never holds the watchdog.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return report;
    struct stat info {};
    // Asked of the descriptor, not the path, so the checks hold for the very file that is read
    // below.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_size > max_bytes && !tail)) {
        ::close(fd);
        return report;
    }
    report.cut = info.st_size > max_bytes;
    // A file of 3000000 bytes with a limit of 1048576 is read from offset 1951424.
    const qint64 start = report.cut ? info.st_size - max_bytes : 0;
    report.bytes.resize(static_cast<int>(std::min<qint64>(info.st_size, max_bytes)));
    qint64 have = 0;
    while (have < report.bytes.size()) {
        const ssize_t n = ::pread(fd, report.bytes.data() + have, static_cast<size_t>(report.bytes.size() - have),
                                  static_cast<off_t>(start + have));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the expected length means the file shrank meanwhile; the length check
        // below then leaves readable false.
        if (n <= 0)
            break;
        have += n;
    }
    ::close(fd);
    report.bytes.truncate(static_cast<int>(have));
    report.readable = have == std::min<qint64>(info.st_size, max_bytes);
    // A cut tail starts with its first whole line, never inside a two-byte character.
    if (report.cut) {
        // A line feed is never the second byte of a GBK character, so the search cannot hit the
        // middle of one. Without any line feed the tail is kept whole.
        const int line = report.bytes.indexOf('\n');
        if (line >= 0)
            report.bytes.remove(0, line + 1);
    }
    return report;
}

// Files are told apart by device and inode, so one that was renamed after opening is still
// recognised. A process that ends during the scan, or whose descriptors cannot be listed, is
// passed over.
std::set<std::pair<dev_t, ino_t>> files_held_open(uid_t uid)
{
    std::set<std::pair<dev_t, ino_t>> held;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return held;
    while (const dirent* process = ::readdir(proc)) {
        // Process folders in /proc have numeric names; the other entries are not processes.
        if (process->d_name[0] < '1' || process->d_name[0] > '9')
            continue;
        const std::string folder = std::string("/proc/") + process->d_name;
        struct stat owner {};
        if (::stat(folder.c_str(), &owner) != 0 || owner.st_uid != uid)
            continue;
        const std::string fds = folder + "/fd";
        DIR* open_files = ::opendir(fds.c_str());
        if (open_files == nullptr)
            continue;
        while (const dirent* fd = ::readdir(open_files)) {
            if (fd->d_name[0] < '0' || fd->d_name[0] > '9')
                continue;
            // stat follows the descriptor's link to the file it holds, wherever it is now.
            struct stat file {};
            if (::stat((fds + '/' + fd->d_name).c_str(), &file) == 0 && S_ISREG(file.st_mode))
                held.emplace(file.st_dev, file.st_ino);
        }
        ::closedir(open_files);
    }
    ::closedir(proc);
    return held;
}
