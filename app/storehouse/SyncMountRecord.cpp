#include "storehouse/SyncMountRecord.h"

#include "storehouse/StoreSyncFileRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

SyncMountRecord read_mount_record(const QString& path, qint64 max)
{
    SyncMountRecord record;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return record;
    struct stat st {};
    QFile file;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return record;
    }
    for (const QByteArray& bytes : file.read(max).split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        if (line.toUtf8() != bytes || line.contains(QChar(0)))
            continue;
        QString relative;
        if (line == QLatin1String("\\"))
            record.points.insert(QString());
        else if (line.startsWith('\\') && local_relative_path(line, relative))
            record.points.insert(line);
        else if (line.startsWith('/') && line != QLatin1String("/") && QDir::cleanPath(line) == line)
            record.above = line;
    }
    return record;
}

int write_mount_record(const QString& path, const SyncMountRecord& record)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // What is not a regular file at the name is no record: it goes, so that the record takes the name.
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode) && ::unlink(name.constData()) != 0 &&
        errno != ENOENT)
        return errno;
    if (record.empty())
        return ::unlink(name.constData()) == 0 || errno == ENOENT ? 0 : errno;
    QStringList lines;
    for (const QString& point : record.points)
        if (!point.contains('\n'))
            lines << (point.isEmpty() ? QStringLiteral("\\") : point);
    lines.sort();
    if (!record.above.isEmpty() && !record.above.contains('\n'))
        lines << record.above;
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile out(path);
    // The write is buffered: a full disk shows at the flush, and then the old record must stay.
    if (!out.open(QIODevice::WriteOnly) || out.write((lines.join('\n') + '\n').toUtf8()) < 0 || !out.flush()) {
        const int error = out.error() == QFileDevice::ResourceError ? ENOSPC : EIO;
        out.cancelWriting();
        return error;
    }
    return out.commit() ? 0 : (out.error() == QFileDevice::ResourceError ? ENOSPC : EIO);
}
