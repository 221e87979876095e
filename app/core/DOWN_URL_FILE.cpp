#include "core/DOWN_URL_FILE.h"

#include "core/SystemHelpers.h"
#include "core/network/ManageNetObj.h"
#include "qt/BoundedDownload.h"
#include "qt/DK_Stting.h"
#include "qt/PrivateFolder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSaveFile>

#include <mutex>
#include <set>

namespace {

std::mutex limits_mutex;
DOWN_URL_FILE::Limits current_limits;

// One manager for every picture of the GUI thread: a friend list of a hundred pictures then shares its
// connections and one network thread instead of making a hundred. Freed with the application.
QNetworkAccessManager* shared_network()
{
    static QPointer<QNetworkAccessManager> network;
    if (network.isNull())
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return network;
}

} // namespace

void DOWN_URL_FILE::set_limits(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(limits_mutex);
    current_limits = limits;
}

DOWN_URL_FILE::Limits DOWN_URL_FILE::limits()
{
    std::lock_guard<std::mutex> lock(limits_mutex);
    return current_limits;
}

namespace {

// The downloaders alive, all on the GUI thread: an owner that goes reaches its own through this.
std::set<DOWN_URL_FILE*>& live_downloaders()
{
    static std::set<DOWN_URL_FILE*> live;
    return live;
}

} // namespace

DOWN_URL_FILE::DOWN_URL_FILE(ManageNetObj* owner, QObject* parent)
    : QObject(parent)
    , owner_(owner)
{
    live_downloaders().insert(this);
}

// An unfinished temporary file is removed with its QSaveFile.
DOWN_URL_FILE::~DOWN_URL_FILE()
{
    live_downloaders().erase(this);
}

void DOWN_URL_FILE::release_owner(ManageNetObj* owner)
{
    if (owner == nullptr)
        return;
    const std::set<DOWN_URL_FILE*> live = live_downloaders();
    for (DOWN_URL_FILE* downloader : live) {
        if (downloader->owner_ != owner)
            continue;
        downloader->owner_ = nullptr;
        // The transfer's end is reported at once, which frees the downloader later.
        if (downloader->download_ != nullptr)
            downloader->download_->abort();
    }
}

void DOWN_URL_FILE::downloadFile(const QString& url)
{
    url_ = QUrl(url);
    url_text_ = url;
    // Decoded, so that an encoded "/" cannot reach the file name; "." and ".." name no picture.
    QString name = url_.fileName(QUrl::FullyDecoded);
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        name.clear();
    const QString folder = DK_Stting().avatar_dir;
    local_path_ = folder + name;
    make_private_path(folder);

    if (name.isEmpty() || QFile::exists(local_path_)) {
        emit send_message(1);
        finish();
        return;
    }
    // The running download reports to its own receiver.
    if (owner_ != nullptr && owner_->is_downloading(url_text_)) {
        finish();
        return;
    }
    // Written under a temporary name and put in place only when the picture is good.
    file_ = std::make_unique<QSaveFile>(local_path_);
    if (!file_->open(QIODevice::WriteOnly)) {
        file_.reset();
        finish();
        return;
    }
    if (owner_ != nullptr)
        owner_->add_download(url_text_);

    const Limits bounds = limits();
    BoundedDownload::Limits transfer;
    transfer.stall_ms = bounds.timeout_ms;
    transfer.total_ms = bounds.timeout_ms;
    transfer.max_bytes = bounds.max_bytes;
    download_ = new BoundedDownload(shared_network(), this);
    connect(download_, &BoundedDownload::finished, this,
            [this](const BoundedDownload::End& end) { transfer_ended(end.complete()); });
    download_->start(url_, transfer, [this](const QByteArray& piece) {
        received_ += piece;
        file_->write(piece);
        return true;
    });
}

void DOWN_URL_FILE::transfer_ended(bool complete)
{
    if (!(complete && store_picture())) {
        if (file_)
            file_->cancelWriting();
        QFile::remove(local_path_ + QLatin1Char('g'));
    }
    file_.reset();
    if (owner_ != nullptr)
        owner_->remove_download(url_text_);
    emit send_message(2);
    finish();
}

bool DOWN_URL_FILE::store_picture()
{
    QBuffer source(&received_);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    const Limits bounds = limits();
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > bounds.max_side || size.height() > bounds.max_side)
        return false;
    QImage picture = reader.read();
    if (picture.isNull())
        return false;

    grey_out_image(picture);
    QByteArray jpeg;
    QBuffer sink(&jpeg);
    sink.open(QIODevice::WriteOnly);
    if (!picture.save(&sink, "JPG"))
        return false;
    // The grey copy first: a picture in the folder always has its copy beside it.
    QSaveFile grey(local_path_ + QLatin1Char('g'));
    if (!grey.open(QIODevice::WriteOnly) || grey.write(jpeg) != jpeg.size() || !grey.commit())
        return false;
    if (!file_->commit()) {
        QFile::remove(local_path_ + QLatin1Char('g'));
        return false;
    }
    return true;
}

void DOWN_URL_FILE::finish()
{
    deleteLater();
}

void AvatarFetcher::fetch(const QString& url, QObject* receiver, ManageNetObj* owner)
{
    auto* downloader = new DOWN_URL_FILE(owner);
    if (receiver != nullptr)
        QObject::connect(downloader, SIGNAL(send_message(int)), receiver, SLOT(changeHeadImage(int)));
    downloader->downloadFile(url);
}
