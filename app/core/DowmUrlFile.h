#pragma once
// Downloads one file from a web address and checks a file against an expected MD5 text. The caller connects
// dowm_finish() to a local event loop, calls start_download and runs the loop.
//
// The download goes into a temporary file beside the target; the target is replaced only when the whole body
// arrived and, when an expected MD5 was given, matches it, so a failed or forged download never costs the file
// that was there. Every download has a time limit (no byte for timeout_ms) and a size limit.

#include <QCryptographicHash>
#include <QObject>
#include <QString>

class BoundedDownload;
class QNetworkAccessManager;
class QSaveFile;

class DowmUrlFile : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int timeout_ms = 30000;
        qint64 max_bytes = qint64(512) * 1024 * 1024;
    };

    DowmUrlFile(const QString& target_path, const QString& address);
    ~DowmUrlFile() override;

    void set_limits(const Limits& limits) { limits_ = limits; }
    // Hex digest the body must have (any case); empty: any body that arrived whole is kept.
    void set_expected_md5(const QString& md5) { expected_md5_ = md5; }

    // False when the temporary file cannot be made (dowm_finish() has then been emitted already).
    bool start_download();
    // After dowm_finish(): whether the target now holds the downloaded file.
    bool succeeded() const { return succeeded_; }

    // True when the file's MD5 equals the expected hex text, compared without regard to case.
    static bool check_md5(const QString& file_path, const QString& expected);
    // The file's MD5 as 32 upper-case hex characters (the digest of nothing when it cannot be read).
    static QString file_md5(const QString& file_path);

signals:
    void dowm_finish();

private:
    QSaveFile* file_ = nullptr;
    QNetworkAccessManager* manager_ = nullptr;
    BoundedDownload* download_ = nullptr;
    QString target_path_;
    QString address_;
    QString expected_md5_;
    Limits limits_;
    QCryptographicHash hash_{QCryptographicHash::Md5};
    bool succeeded_ = false;
};
