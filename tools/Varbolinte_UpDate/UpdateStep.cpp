/*
 * Carries a step from download to report. start begins the download, slot_downOver fetches the
 * signature and checks the package, the subclass's apply does the actual update, and finish
 * announces the end. package_ stays open from the check until finish, and unpack_package reads
 * through that same descriptor, so a subclass must unpack before it calls finish.
 */
#include "UpdateStep.h"

#include "Down_loading_show.h"
#include "SignatureFetch.h"
#include "UpdateSignature.h"
#include "UpdaterTrace.h"

#include <QDateTime>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

UpdateStep::UpdateStep(bool automatic, QString edition, UpdateContext context)
    : automatic_(automatic)
    , edition_(std::move(edition))
    , context_(std::move(context))
{
}

// Defined here because the header only declares Down_loading_show, and unique_ptr needs the
// complete type to delete it.
UpdateStep::~UpdateStep() = default;

bool UpdateStep::start(const QString& address, const QString& md5)
{
    // Kept because the signature is fetched later from an address derived from this one.
    address_ = address;
    if (!automatic_) {
        notice_ = std::make_unique<Down_loading_show>();
        notice_->show();
        notice_->set_percent(0);
    }
    downloader_ = std::make_unique<DownUrlFile>(context_.download_folder, extension(), context_.limits);
    // Connected before download is called: a download that ends inside that call would otherwise
    // report to nobody.
    connect(downloader_.get(), &DownUrlFile::send_message, this, &UpdateStep::slot_downOver);
    connect(downloader_.get(), &DownUrlFile::send_updateDataReadProgress, this,
            &UpdateStep::slot_updateDataReadProgress);
    downloader_->set_expected_md5(md5);
    downloader_->download(address);
    return downloader_->is_finished();
}

void UpdateStep::close_notice()
{
    notice_.reset();
}

void UpdateStep::slot_updateDataReadProgress(qint64 received, qint64 total)
{
    // An unknown or empty total has no percentage and could mean a division by zero. Otherwise 512
    // of 2048 bytes gives 25.
    if (total <= 0 || received < 0)
        return;
    const qint64 percent = received * 100 / total;
    if (notice_ && !automatic_)
        notice_->set_percent(static_cast<int>(percent));
}

void UpdateStep::slot_downOver(int code)
{
    if (code != 1) {
        download_failed(code);
        finish(false);
        return;
    }
    const QString package = downloader_->local_path();
    // The digest travels with the package and proves nothing; the publisher's signed manifest does. Without it
    // the package's download has failed: nothing says the package is unsigned.
    const SignatureFetch signature = fetch_signature(address_, {context_.signature_stall_ms, context_.limits.total_ms});
    if (!signature.fetched) {
        trace(QStringLiteral("无法获取更新包签名：") + signature.failure);
        // Code 2 is the one VL_Install traces as an unknown download error.
        download_failed(2);
        finish(false);
        return;
    }
    package_ = std::make_unique<QFile>();
    // With O_NOFOLLOW a link at the package's path fails to open, and the check stays Unreadable.
    // O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(QFile::encodeName(package).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    SignatureCheck check = SignatureCheck::Unreadable;
    // On success the QFile owns the descriptor and closes it; when its open fails, the descriptor
    // is still ours to close.
    if (fd >= 0 && package_->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        check = check_package(*package_, signature.body, context_.public_key, {context_.version, edition_, kind()});
    else if (fd >= 0)
        ::close(fd);
    if (check != SignatureCheck::Good) {
        trace(signature_check_text(check));
        finish(false);
        return;
    }
    apply(package);
}

bool UpdateStep::unpack_package(const QString& folder)
{
    if (!package_ || !package_->isOpen())
        return false;
    // This path leads to the open file itself, whatever now lies at the download's path. It has
    // this meaning only inside this process.
    return context_.unpack(QStringLiteral("/proc/self/fd/") + QString::number(package_->handle()), folder);
}

void UpdateStep::finish(bool success)
{
    // The first call decides the result; later ones are ignored, so the signal goes out once.
    // success_ is set before the signal because receivers read succeeded().
    if (over_)
        return;
    over_ = true;
    success_ = success;
    package_.reset();
    emit signal_updata_over();
}

QString UpdateStep::time_stamp() const
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString UpdateStep::stamped_path(const QString& folder, const QString& suffix) const
{
    const QString base = folder + QLatin1Char('/') + time_stamp();
    QString path = base + suffix;
    // exists follows links and is false for a dangling one, hence the second test. If base_zip is
    // taken, base_1_zip is tried next, then base_2_zip.
    for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = base + QLatin1Char('_') + QString::number(n) + suffix;
    return path;
}
