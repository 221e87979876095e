/*
 * Fetches an address into a QSaveFile and compares MD5 digests. start_download opens the temporary
 * file and starts the transfer; each piece that arrives feeds both hash_ and file_, so the digest
 * is ready without reading the file again. The finished handler then decides between commit and
 * cancel, releases the file and emits dowm_finish(). The static MD5 functions work on files
 * already on disk and share no state with a download.
 */
#include "core/DowmUrlFile.h"

#include "qt/BoundedDownload.h"
#include "qt/DebugStream.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSaveFile>
#include <QUrl>

DowmUrlFile::DowmUrlFile(const QString& target_path, const QString& address)
    : target_path_(target_path), address_(address)
{
}

DowmUrlFile::~DowmUrlFile()
{
    // The transfer goes first (without a report), then the unfinished QSaveFile, which removes its temporary file.
    delete download_;
    delete file_;
}

bool DowmUrlFile::start_download()
{
    succeeded_ = false;
    file_ = new QSaveFile(target_path_);
    // The signal is emitted inside this call, so a caller has to look at the return value before
    // running its loop, which would otherwise wait for a signal that has already passed.
    if (!file_->open(QIODevice::WriteOnly)) {
        delete file_;
        file_ = nullptr;
        emit dowm_finish();
        return false;
    }
    manager_ = new QNetworkAccessManager(this);
    download_ = new BoundedDownload(manager_, this);
    connect(download_, &BoundedDownload::finished, this, [this](const BoundedDownload::End& end) {
        bool keep = end.complete();
        if (keep && !expected_md5_.isEmpty())
            keep = QString::fromLatin1(hash_.result().toHex()).compare(expected_md5_.trimmed(), Qt::CaseInsensitive)
                   == 0;
        // write() results are not looked at piece by piece: QSaveFile remembers a write error, and
        // commit() then returns false and leaves the target alone.
        if (keep)
            succeeded_ = file_->commit();
        else
            file_->cancelWriting();
        // Released before the signal, so that slots see the final target and the destructor finds
        // a null pointer.
        delete file_;
        file_ = nullptr;
        emit dowm_finish();
    });
    BoundedDownload::Limits bounds;
    bounds.stall_ms = limits_.timeout_ms;
    bounds.max_bytes = limits_.max_bytes;
    bounds.follow_redirects = false;
    download_->start(QUrl(address_), bounds, [this](const QByteArray& piece) {
        hash_.addData(piece);
        file_->write(piece);
        return true;
    });
    return true;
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
            // read() gives 0 at the end and -1 on an error, and both end the loop. A file of 10000
            // bytes is taken as 4096, 4096 and 1808.
            const qint64 n = file.read(piece, sizeof piece);
            if (n <= 0)
                break;
            hash.addData(piece, static_cast<int>(n));
        }
    }
    return QString::fromLatin1(hash.result().toHex()).toUpper();
}

// Surrounding blanks in the expected text are ignored. An empty expected text matches no file,
// because the computed digest has 32 characters.
bool DowmUrlFile::check_md5(const QString& file_path, const QString& expected)
{
    return file_md5(file_path).compare(expected.trimmed(), Qt::CaseInsensitive) == 0;
}
