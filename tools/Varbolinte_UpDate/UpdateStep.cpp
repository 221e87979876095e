#include "UpdateStep.h"

#include "Down_loading_show.h"
#include "UpdateSignature.h"
#include "UpdaterTrace.h"

#include <QDateTime>
#include <QFileInfo>

UpdateStep::UpdateStep(bool automatic, UpdateContext context)
    : automatic_(automatic)
    , context_(std::move(context))
{
}

UpdateStep::~UpdateStep() = default;

bool UpdateStep::start(const QString& address, const QString& md5)
{
    address_ = address;
    if (!automatic_) {
        notice_ = std::make_unique<Down_loading_show>();
        notice_->show();
        notice_->set_percent(0);
    }
    downloader_ = std::make_unique<DownUrlFile>(context_.download_folder, extension(), context_.limits);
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
    // The digest travels with the package and proves nothing; the publisher's signature does.
    const QByteArray signature = fetch_signature(address_, context_.signature_timeout_ms);
    const SignatureCheck check = verify_package_signature(package, signature, context_.public_key);
    if (check != SignatureCheck::Good) {
        trace(signature_check_text(check));
        finish(false);
        return;
    }
    apply(package);
}

void UpdateStep::finish(bool success)
{
    if (over_)
        return;
    over_ = true;
    success_ = success;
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
    for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = base + QLatin1Char('_') + QString::number(n) + suffix;
    return path;
}
