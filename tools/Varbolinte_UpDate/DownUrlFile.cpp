#include "DownUrlFile.h"

#include "UpdaterText.h"
#include "UpdaterTrace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

DownUrlFile::DownUrlFile(const QString& folder, const QString& extension, const Limits& limits)
    : folder_(folder)
    , extension_(extension)
    , limits_(limits)
{
    connect(&transfer_, &BoundedDownload::finished, this, &DownUrlFile::transfer_ended);
    connect(&transfer_, &BoundedDownload::progress, this, &DownUrlFile::send_updateDataReadProgress);
}

// The transfer, a member, is cut without a report after this body.
DownUrlFile::~DownUrlFile()
{
    if (file_) {
        file_->close();
        file_->remove();
    }
}

void DownUrlFile::report(int code)
{
    if (reported_)
        return;
    reported_ = true;
    emit send_message(code);
}

bool DownUrlFile::digest_matches(const QString& path) const
{
    return !expected_md5_.isEmpty() && file_md5_hex(path).compare(expected_md5_, Qt::CaseInsensitive) == 0;
}

void DownUrlFile::download(const QString& address)
{
    address_ = QUrl(address);
    const QString name = download_file_name(address, extension_);
    local_path_ = name.isEmpty() ? QString() : folder_ + QLatin1Char('/') + name;
    trace(QStringLiteral("下载目录") + local_path_);
    finished_ = true;
    if (local_path_.isEmpty() || !address_.isValid()) {
        report(2);
        return;
    }
    // The update folder is the user's alone, and so is a data folder made for it.
    const QString parent = QFileInfo(folder_).absolutePath();
    if (!QFileInfo::exists(parent) && (!QDir().mkpath(parent) || ::chmod(QFile::encodeName(parent).constData(), 0700) != 0)) {
        report(2);
        return;
    }
    if (!QDir().mkpath(folder_) || ::chmod(QFile::encodeName(folder_).constData(), 0700) != 0) {
        report(2);
        return;
    }
    const QFileInfo existing(local_path_);
    if (existing.exists() || existing.isSymLink()) {
        if (existing.isFile() && !existing.isSymLink() && digest_matches(local_path_)) {
            report(1);
            return;
        }
        QFile::remove(local_path_);
    }
    file_ = std::make_unique<QFile>(local_path_);
    if (!file_->open(QIODevice::WriteOnly)) {
        file_.reset();
        report(2);
        return;
    }
    file_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    finished_ = false;
    BoundedDownload::Limits bounds;
    bounds.stall_ms = limits_.stall_ms;
    bounds.total_ms = limits_.total_ms;
    bounds.max_bytes = limits_.max_bytes;
    // A full disk gives up too: the stored file would be short anyway.
    transfer_.start(address_, bounds,
                    [this](const QByteArray& piece) { return file_ && file_->write(piece) == piece.size(); });
}

void DownUrlFile::stop_transfer(bool keep_file)
{
    if (!file_)
        return;
    file_->flush();
    file_->close();
    if (!keep_file)
        file_->remove();
    file_.reset();
}

void DownUrlFile::transfer_ended(const BoundedDownload::End& end)
{
    // Stalled, too large, or a full disk.
    if (end.gave_up) {
        stop_transfer(false);
        report(2);
        return;
    }
    // An HTTP error status is a whole answer (its page is what was stored, and the digest check catches it);
    // a transfer that broke off (a cut connection, refused certificates) leaves nothing behind.
    const bool whole = end.error == QNetworkReply::NoError || (end.status != 0 && end.error > 200 && end.error < 500);
    if (!whole) {
        stop_transfer(false);
        report(4);
        return;
    }
    if (file_) {
        const QString path = file_->fileName();
        stop_transfer(true);
        report(digest_matches(path) ? 1 : 3);
        return;
    }
    report(2);
}

QString DownUrlFile::file_md5_hex(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        trace_debug("file open error.");
        return QString(32, QLatin1Char('A'));
    }
    const qint64 size = file.size();
    QCryptographicHash hash(QCryptographicHash::Md5);
    qint64 fed = 0;
    QByteArray buffer(4096, Qt::Uninitialized);
    while (fed < size) {
        const qint64 n = file.read(buffer.data(), qMin<qint64>(buffer.size(), size - fed));
        // A file that shrinks while it is read gives the digest of what was there.
        if (n <= 0)
            break;
        hash.addData(buffer.constData(), static_cast<int>(n));
        fed += n;
    }
    return QString::fromLatin1(hash.result().toHex().toUpper());
}
