#include "DownUrlFile.h"

#include "UpdaterText.h"
#include "UpdaterTrace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <sys/stat.h>

DownUrlFile::DownUrlFile(const QString& folder, const QString& extension, const Limits& limits)
    : folder_(folder)
    , extension_(extension)
    , limits_(limits)
{
    stall_timer_.setSingleShot(true);
    total_timer_.setSingleShot(true);
    auto give_up = [this] {
        given_up_ = true;
        if (reply_)
            reply_->abort();
    };
    connect(&stall_timer_, &QTimer::timeout, this, give_up);
    connect(&total_timer_, &QTimer::timeout, this, give_up);
}

DownUrlFile::~DownUrlFile()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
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
    QNetworkRequest request(address_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = manager_.get(request);
    connect(reply_, &QNetworkReply::finished, this, &DownUrlFile::slot_httpFinished);
    connect(reply_, &QNetworkReply::readyRead, this, &DownUrlFile::slot_httpReadyRead);
    connect(reply_, &QNetworkReply::downloadProgress, this, &DownUrlFile::slot_updateDataReadProgress);
    connect(reply_, &QNetworkReply::sslErrors, this, &DownUrlFile::slot_managersslerrors);
    stall_timer_.start(limits_.stall_ms);
    total_timer_.start(limits_.total_ms);
}

void DownUrlFile::slot_httpReadyRead()
{
    if (!reply_)
        return;
    stall_timer_.start(limits_.stall_ms);
    store(reply_, reply_->readAll());
}

void DownUrlFile::store(QNetworkReply* reply, const QByteArray& bytes)
{
    if (!file_ || bytes.isEmpty())
        return;
    written_ += bytes.size();
    // More than the limit, or a full disk (the stored file would be short anyway).
    if (written_ > limits_.max_bytes || file_->write(bytes) != bytes.size()) {
        given_up_ = true;
        reply->abort();
    }
}

void DownUrlFile::slot_updateDataReadProgress(qint64 received, qint64 total)
{
    emit send_updateDataReadProgress(received, total);
}

void DownUrlFile::slot_managersslerrors()
{
    // The errors are not ignored: the request fails by itself and is reported as broken off.
    stop_transfer(false);
    interrupted_ = true;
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

void DownUrlFile::slot_httpFinished()
{
    stall_timer_.stop();
    total_timer_.stop();
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    if (!reply)
        return;
    if (file_ && !given_up_)
        store(reply, reply->readAll());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    reply->deleteLater();
    // An HTTP error status is a whole answer (its page is what was stored, and the digest check catches it);
    // a transfer that broke off, stalled or overflowed leaves nothing behind.
    const bool whole = error == QNetworkReply::NoError || (status != 0 && error > 200 && error < 500);
    if (given_up_) {
        stop_transfer(false);
        report(2);
        return;
    }
    if (!whole) {
        stop_transfer(false);
        interrupted_ = true;
    }
    if (file_) {
        const QString path = file_->fileName();
        stop_transfer(true);
        report(digest_matches(path) ? 1 : 3);
        return;
    }
    report(interrupted_ ? 4 : 2);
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
