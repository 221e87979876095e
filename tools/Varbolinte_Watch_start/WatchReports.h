#pragma once
// The bodies of the watchdog's posts to the web API and the choice of files its cleanup removes. Form values are
// sent in the 8-bit code page and percent-encoded.

#include <QByteArray>
#include <QString>
#include <set>
#include <sys/types.h>
#include <utility>
#include <vector>

class DK_Stting;

// "clientIdentifie=<mac>&utime=<minutes>&day=<date>"
QByteArray utime_body(const QString& mac, long long minutes, const QString& day);
// "clientIdentifie=<mac>&log=<the fatal-error log>"
QByteArray error_log_body(const QString& mac, const QString& log);
// "ver=...&clientIdentifie=...&code=...&os=...&autoStart=...&lanNum=...&email=..."
QByteArray usage_facts_body(const QString& version_text, const DK_Stting& settings);
// os: the system's name, "_", the bits and "b" ("Debian GNU/Linux 12_64b").
QString usage_os_text(const DK_Stting& settings);

// 27 hyphens and three pseudo-random numbers from the seed (the third drawn first). A boundary that occurs in
// any of the contents is not taken: the next three numbers are drawn.
QByteArray crash_report_boundary(unsigned seed, const std::vector<QByteArray>& contents);
// The multipart body of the crash report: the parts "name" ("MiniDump.dmp"), "mac" and "file" (with the
// report's path as file name and its bytes), each "Content-Transfer-Encoding: 8bit".
QByteArray crash_report_body(const QByteArray& boundary, const QByteArray& mac, const QByteArray& dump_path,
                             const QByteArray& dump);

// A report file as the watchdog reads it: only a plain file, never through a link, and never more than a bound.
struct ReportFile {
    bool readable = false; // a plain file that could be read (within the bound, or its tail)
    bool cut = false;      // larger than the bound: bytes hold only its tail, from the first line that starts in it
    QByteArray bytes;
};
// tail: a larger file gives its last max_bytes (cut); otherwise a larger file is not read at all.
ReportFile read_report_file(const QString& path, qint64 max_bytes, bool tail);

// Whether the cleanup takes a temporary file of this name (in the 8-bit code page): its first "-_-" begins at
// byte 14, or follows a job key of the program (32 lower-case hex digits): a copy of an opened friend's file.
bool is_leftover_temp_name(const QByteArray& name);

// The files (device, inode) that the processes of the user uid hold open, as /proc/<pid>/fd shows them. A copy
// still open in an editor stays: on Linux its unlink would succeed, and the edits saved into it afterwards would
// be lost.
std::set<std::pair<dev_t, ino_t>> files_held_open(uid_t uid);
