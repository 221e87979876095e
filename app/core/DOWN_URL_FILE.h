#pragma once
// Downloads one user's picture from its address into the avatar folder (data folder + "HeadImage/"), under
// the last component of the address, and writes beside it a grey JPEG copy (the same path + "g") that the pages
// show for offline users. A picture is downloaded at most once: one already in the folder is not fetched again,
// and while an address is being fetched (the network manager's download list) a second downloader of it does
// nothing.
//
// A download that fails (an error status, a dropped connection, the time or size limit, a body that is not a
// picture) leaves neither file behind, so the next attempt downloads again; the signal still reports the end
// and callers show the default picture. Made with new; it frees itself when it has finished.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

class BoundedDownload;
class ManageNetObj;
class QSaveFile;

class DOWN_URL_FILE : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int timeout_ms = 30000;             // the whole download
        qint64 max_bytes = 4 * 1024 * 1024; // the picture file
        int max_side = 4096;                // width and height of the decoded picture
    };
    // Process-wide; tests lower them.
    static void set_limits(const Limits& limits);
    static Limits limits();

    explicit DOWN_URL_FILE(ManageNetObj* owner, QObject* parent = nullptr);
    ~DOWN_URL_FILE() override;

    // The owner is about to go: its running downloads are cut and never reach it again. GUI thread.
    static void release_owner(ManageNetObj* owner);

    QString local_path() const { return local_path_; }

signals:
    // 1: the picture is already there, or the address names no file; nothing was downloaded.
    // 2: the download has ended (both files written, or neither when it failed).
    void send_message(int);

public slots:
    void downloadFile(const QString& url);

private:
    void finish();
    void transfer_ended(bool complete);
    bool store_picture();

    ManageNetObj* owner_;
    QUrl url_;
    QString url_text_;
    QString local_path_;
    BoundedDownload* download_ = nullptr;
    std::unique_ptr<QSaveFile> file_;
    QByteArray received_;
};

namespace AvatarFetcher {
// Downloads the picture at url for the owner and reports the end to the receiver's slot changeHeadImage(int).
void fetch(const QString& url, QObject* receiver, ManageNetObj* owner);
} // namespace AvatarFetcher
