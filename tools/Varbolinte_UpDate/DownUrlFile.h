#pragma once
// Fetches one file of an update by a GET into the update folder and checks its MD5 digest, reporting exactly one
// result through send_message:
//   1  the file is in place with the expected digest (also a file already there: no request is made)
//   2  the download could not start (no file name, folder or file not writable), stalled, or grew too large
//   3  the transfer ended and the stored file's digest differs (an error page, for one)
//   4  the transfer was broken off (connection cut, secure-connection errors); no partial file is left

#include "qt/BoundedDownload.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class DownUrlFile : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int stall_ms = 30000;                       // no byte for this long ends the transfer
        int total_ms = 30 * 60 * 1000;              // the whole transfer
        qint64 max_bytes = qint64(512) << 20;       // larger than any package
    };

    // folder: where downloads are kept (made 0700 when missing); extension: what every kept name ends in.
    DownUrlFile(const QString& folder, const QString& extension, const Limits& limits);
    DownUrlFile(const QString& folder, const QString& extension) : DownUrlFile(folder, extension, Limits()) {}
    ~DownUrlFile() override;

    // Compared without regard to case.
    void set_expected_md5(const QString& md5) { expected_md5_ = md5; }
    // May report before it returns; is_finished() then says so.
    void download(const QString& address);
    bool is_finished() const { return finished_; }
    QString local_path() const { return local_path_; }

    // 32 upper-case hexadecimal digits; "AAAA...A" when the file cannot be read.
    static QString file_md5_hex(const QString& path);

signals:
    void send_message(int code);
    void send_updateDataReadProgress(qint64 received, qint64 total);

private:
    void report(int code);
    void transfer_ended(const BoundedDownload::End& end);
    void stop_transfer(bool keep_file);
    bool digest_matches(const QString& path) const;

    QString folder_;
    QString extension_;
    Limits limits_;
    QString local_path_;
    QString expected_md5_;
    QUrl address_;
    QNetworkAccessManager manager_;
    BoundedDownload transfer_{&manager_};
    std::unique_ptr<QFile> file_;
    bool finished_ = false;
    bool reported_ = false;
};
