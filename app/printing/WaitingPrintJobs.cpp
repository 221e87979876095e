/*
 * Lists the job messages still waiting below the spool root and lets one taker claim each job.
 * messages() only reads, so a job it returns still has to be claimed before it is handed on. The
 * claim rests on rename(), which either moves the file or fails.
 */
#include "printing/WaitingPrintJobs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace waiting_print_jobs {

namespace {

constexpr qint64 kMaxMessage = 1024;

bool is_plain_file(const QString& path)
{
    // lstat does not follow links, so a symbolic link under the message's name is not a regular
    // file and is passed over.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::vector<QByteArray> messages(const QString& spool_root)
{
    struct Waiting {
        qint64 time;
        QString name;
        QByteArray message;
    };
    std::vector<Waiting> found;
    const QFileInfoList folders =
        QDir(spool_root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& folder : folders) {
        const QString path = folder.absoluteFilePath() + QLatin1Char('/') + QLatin1String(kMessageFile);
        if (!is_plain_file(path))
            continue;
        QFile file(path);
        if (file.size() > kMaxMessage || !file.open(QIODevice::ReadOnly))
            continue;
        // The read has its own limit, so a file that grows after the size check still yields at
        // most 1024 bytes.
        const QByteArray message = file.read(kMaxMessage);
        if (message.isEmpty())
            continue;
        found.push_back({QFileInfo(path).lastModified().toMSecsSinceEpoch(), folder.fileName(), message});
    }
    // Equal times fall back to the folder name: two messages from the same millisecond in folders
    // a and b come out as a, then b.
    std::stable_sort(found.begin(), found.end(), [](const Waiting& a, const Waiting& b) {
        return a.time != b.time ? a.time < b.time : a.name < b.name;
    });
    std::vector<QByteArray> out;
    for (Waiting& item : found)
        out.push_back(std::move(item.message));
    return out;
}

bool claim(const QString& folder)
{
    const QByteArray message = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kMessageFile));
    const QByteArray taken = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(kTakenFile));
    // When two callers race, one rename succeeds; the other finds no message file but does find
    // the taken one, and gets false.
    if (std::rename(message.constData(), taken.constData()) == 0)
        return true;
    // No message file: a job that did not come from the backend, which nobody else can take either.
    return !is_plain_file(QFile::decodeName(taken));
}

} // namespace waiting_print_jobs
