#include "core/DowmUrlFile.h"

#include "qt/DebugStream.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

DowmUrlFile::DowmUrlFile(const QString& target_path, const QString& address)
    : target_path_(target_path), address_(address)
{
}

DowmUrlFile::~DowmUrlFile()
{
    if (reply_ != nullptr) {
        reply_->disconnect(this);
        reply_->abort();
    }
    delete file_; // an unfinished QSaveFile removes its temporary file
}

bool DowmUrlFile::start_download()
{
    succeeded_ = false;
    file_ = new QSaveFile(target_path_);
    if (!file_->open(QIODevice::WriteOnly)) {
        delete file_;
        file_ = nullptr;
        emit dowm_finish();
        return false;
    }
    manager_ = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(address_)};
    request.setTransferTimeout(limits_.timeout_ms);
    reply_ = manager_->get(request);
    connect(reply_, &QNetworkReply::finished, this, &DowmUrlFile::httpFinished);
    connect(reply_, &QNetworkReply::readyRead, this, &DowmUrlFile::httpReadyRead);
    return true;
}

void DowmUrlFile::httpReadyRead()
{
    if (file_ == nullptr || reply_ == nullptr || too_large_ || !reply_->isOpen())
        return;
    const QByteArray data = reply_->readAll();
    if (written_ + data.size() > limits_.max_bytes) {
        too_large_ = true;
        reply_->abort();
        return;
    }
    written_ += data.size();
    hash_.addData(data);
    file_->write(data);
}

void DowmUrlFile::httpFinished()
{
    if (reply_ == nullptr)
        return;
    httpReadyRead();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool arrived = reply_->error() == QNetworkReply::NoError && !too_large_ && status >= 200 && status < 300;
    reply_->deleteLater();
    reply_ = nullptr;
    if (file_ != nullptr) {
        bool keep = arrived;
        if (keep && !expected_md5_.isEmpty())
            keep = QString::fromLatin1(hash_.result().toHex()).compare(expected_md5_.trimmed(), Qt::CaseInsensitive)
                   == 0;
        if (keep)
            succeeded_ = file_->commit();
        else
            file_->cancelWriting();
        delete file_;
        file_ = nullptr;
    }
    emit dowm_finish();
}

QString DowmUrlFile::file_md5(const QString& file_path)
{
    QFile file(file_path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly)) {
        DebugStream(0) << "file open error.";
    } else {
        char piece[4096];
        for (;;) {
            const qint64 n = file.read(piece, sizeof piece);
            if (n <= 0)
                break;
            hash.addData(piece, static_cast<int>(n));
        }
    }
    return QString::fromLatin1(hash.result().toHex()).toUpper();
}

bool DowmUrlFile::check_md5(const QString& file_path, const QString& expected)
{
    return file_md5(file_path).compare(expected.trimmed(), Qt::CaseInsensitive) == 0;
}
