/*
 * Keeps a text record of the mount points in and above a folder, each with the identity of the
 * disk there. The writer puts down two layers: plain lines holding bare places, then tab-separated
 * "disk" lines holding a place with its disk's id and root. The reader collects the layers apart
 * and lets the disk lines win, so a file with plain lines alone still gives its places, their
 * disks not known. A failed read is told in the record itself; a failed write comes back as an
 * errno value.
 */
#include "storehouse/SyncMountRecord.h"

#include "storehouse/StoreSyncFileRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// Tabs, newlines and percent signs are encoded, so no text can end its field or its line: "a b"
// becomes "a%20b", while slashes, backslashes and colons stay legible.
QByteArray escaped(const QString& text)
{
    return text.toUtf8().toPercentEncoding("/\\:");
}

bool unescaped(const QByteArray& field, QString& out)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(field);
    out = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 decode to replacement characters and no longer encode back to
    // the same bytes, so the field is refused rather than kept altered.
    return out.toUtf8() == bytes && !out.contains(QChar(0));
}

bool inner_place(const QString& line)
{
    QString relative;
    // A lone backslash stands for the folder itself, so it is no place inside. Of
    // local_relative_path only the verdict counts; the path it gives is dropped.
    return line.startsWith('\\') && line != QLatin1String("\\") && local_relative_path(line, relative);
}

bool above_place(const QString& line)
{
    // Only an absolute path already in its clean form passes: "/a/b" does, "/a/../b" and "/a/" do
    // not.
    return line.startsWith('/') && QDir::cleanPath(line) == line;
}

// A line of the form "disk" TAB kind TAB place TAB id TAB root.
void read_disk_line(const QByteArray& line, SyncMountRecord& record)
{
    const QList<QByteArray> fields = line.split('\t');
    // The split keeps empty fields, so a disk with neither id nor root still gives five.
    if (fields.size() != 5 || fields[0] != "disk")
        return;
    QString place;
    syncmounts::DiskIdentity disk;
    if (!unescaped(fields[2], place) || !unescaped(fields[3], disk.id) || !unescaped(fields[4], disk.root))
        return;
    if (fields[1] == "folder" && place.isEmpty())
        record.points.insert(QString(), disk);
    else if (fields[1] == "inside" && inner_place(place))
        record.points.insert(place, disk);
    else if (fields[1] == "above" && above_place(place)) {
        record.above = place;
        record.above_disk = disk;
    }
}

} // namespace

SyncMountRecord read_mount_record(const QString& path, qint64 max)
{
    SyncMountRecord record;
    // A link at the name fails to open instead of being followed, and a FIFO there does not make
    // the open wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Only a record that is not there is none; one that cannot be opened is not known.
        if (errno != ENOENT)
            record.unreadable = errno;
        return record;
    }
    struct stat st {};
    QByteArray text;
    if (::fstat(fd, &st) != 0)
        record.unreadable = errno;
    else if (!S_ISREG(st.st_mode))
        record.unreadable = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (st.st_size > max)
        record.unreadable = EFBIG;
    else {
        // The spare byte lets an unchanged file reach its end without growing the buffer: 100
        // bytes are read into 101, and the next read returns 0.
        text.resize(static_cast<int>(st.st_size) + 1);
        qint64 done = 0;
        for (;;) {
            const ssize_t n = ::read(fd, text.data() + done, static_cast<size_t>(text.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                record.unreadable = errno;
                break;
            }
            if (n == 0)
                break;
            done += n;
            if (done == text.size()) {
                // Grown since: not read whole within the bound.
                if (done > max) {
                    record.unreadable = EFBIG;
                    break;
                }
                // At most one byte past max, enough to notice a file that is too long. Since done
                // is at most max here, the buffer always gains room, and the next read cannot take
                // a zero-length request for the end.
                text.resize(static_cast<int>(std::min<qint64>(max + 1, done * 2)));
            }
        }
        text.resize(static_cast<int>(done));
    }
    ::close(fd);
    // A read that broke off leaves part of a text, which must not pass for a shorter record.
    if (record.unreadable != 0)
        return record;
    record.found = true;
    // The lines with disks come after the last version's, and stand for the place they name.
    SyncMountRecord with_disks;
    for (const QByteArray& bytes : text.split('\n')) {
        if (bytes.startsWith("disk\t")) {
            read_disk_line(bytes, with_disks);
            continue;
        }
        const QString line = QString::fromUtf8(bytes);
        if (line.toUtf8() != bytes || line.contains(QChar(0)))
            continue;
        if (line == QLatin1String("\\"))
            record.points.insert(QString(), {});
        else if (inner_place(line))
            record.points.insert(line, {});
        else if (above_place(line) && line != QLatin1String("/"))
            record.above = line;
    }
    // Inserting replaces the blank identity a plain line gave the same place; places named by
    // plain lines alone keep theirs.
    for (auto it = with_disks.points.constBegin(); it != with_disks.points.constEnd(); ++it)
        record.points.insert(it.key(), it.value());
    if (!with_disks.above.isEmpty()) {
        record.above = with_disks.above;
        record.above_disk = with_disks.above_disk;
    }
    return record;
}

namespace {

int write_all(int fd, const QByteArray& data)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as an I/O error, as trying again could loop for ever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

} // namespace

int write_mount_record(const QString& path, const SyncMountRecord& record)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // What is not a regular file at the name is no record: it goes, so that the record takes the name.
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode) && ::unlink(name.constData()) != 0 &&
        errno != ENOENT)
        return errno;
    // An empty record is kept as no file at all, and one already gone counts as success.
    if (record.empty())
        return ::unlink(name.constData()) == 0 || errno == ENOENT ? 0 : errno;
    // The last version's lines, for the places it can read back as they are.
    QStringList lines;
    // A place with a newline would read back as two lines, so it appears only in its disk line,
    // where the newline is escaped.
    for (auto it = record.points.constBegin(); it != record.points.constEnd(); ++it)
        if (!it.key().contains('\n'))
            lines << (it.key().isEmpty() ? QStringLiteral("\\") : it.key());
    lines.sort();
    // The reader ignores a plain "/", so a mount above at the root is carried by its disk line
    // alone.
    if (!record.above.isEmpty() && record.above != QLatin1String("/") && !record.above.contains('\n'))
        lines << record.above;
    QByteArray text = lines.isEmpty() ? QByteArray() : (lines.join('\n') + '\n').toUtf8();
    auto disk_line = [&text](const char* kind, const QString& place, const syncmounts::DiskIdentity& disk) {
        text += QByteArray("disk\t") + kind + '\t' + escaped(place) + '\t' + escaped(disk.id) + '\t' + escaped(disk.root) + '\n';
    };
    for (auto it = record.points.constBegin(); it != record.points.constEnd(); ++it)
        disk_line(it.key().isEmpty() ? "folder" : "inside", it.key(), it.value());
    if (!record.above.isEmpty())
        disk_line("above", record.above, record.above_disk);

    const QString folder = QFileInfo(path).path();
    const QByteArray folder_name = QFile::encodeName(folder);
    if (::mkdir(folder_name.constData(), 0777) != 0 && errno != EEXIST) {
        // The cache's own folders first; the mkdir's errno then says why the record's folder cannot be.
        QDir().mkpath(QFileInfo(folder).path());
        if (::mkdir(folder_name.constData(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    // Written beside and renamed over: a write that fails leaves the old record whole.
    QByteArray temporary = name + ".XXXXXX";
    // Made in the record's own folder, because rename cannot cross file systems.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = write_all(fd, text);
    // Flushed before the rename, so that after a crash the name does not lead to contents that
    // never reached the disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // Closed whatever happened before, but the first error is the one reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), name.constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.constData());
    return error;
}
