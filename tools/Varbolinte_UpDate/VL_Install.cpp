/*
 * Unpacks the checked full installer beside the download and starts its Setup. kind makes the
 * shared check refuse an incremental package here. Every failure removes the unpacked folder
 * before finish reports it.
 */
#include "VL_Install.h"

#include "UpdateFolders.h"
#include "UpdateSignature.h"
#include "UpdaterTrace.h"

#include <QFileInfo>

VL_Install::VL_Install(bool automatic, const QString& edition, UpdateContext context)
    : UpdateStep(automatic, edition, std::move(context))
{
}

QString VL_Install::kind() const
{
    return QString::fromLatin1(update_kind::kFull);
}

void VL_Install::download_failed(int code)
{
    // apply traces this line as well, so it appears however the download ended. Codes other than
    // 2, 3 and 4 add no reason.
    trace(QStringLiteral("下载结束"));
    if (code == 2)
        trace(QStringLiteral("下载异常（未知）"));
    else if (code == 3)
        trace(QStringLiteral("下载的文件MD5值不对的"));
    else if (code == 4)
        trace(QStringLiteral("下载中断"));
}

void VL_Install::apply(const QString& archive)
{
    trace(QStringLiteral("下载结束"));
    const QString unpack = stamped_path(QFileInfo(archive).absolutePath(), QStringLiteral("_zip"));
    if (!unpack_package(unpack)) {
        trace(QStringLiteral("安装包解压失败"));
        remove_dir_recursive(unpack);
        finish(false);
        return;
    }
    // The archive's installer sits at its top; it runs on by itself after the updater has ended.
    const QString installer = unpack + QStringLiteral("/Setup");
    if (!context_.launch(installer, {QStringLiteral("/VERYSILENT")})) {
        trace(QStringLiteral("安装程序无法启动: ") + installer);
        remove_dir_recursive(unpack);
        finish(false);
        return;
    }
    // The unpacked folder stays in place, because Setup is running from it.
    finish(true);
}
