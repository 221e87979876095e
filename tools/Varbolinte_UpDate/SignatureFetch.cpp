/*
 * Fetches a package's signature into memory and makes the asynchronous transfer look like a plain
 * call by running a local event loop. The piece handler collects the body, the finished handler
 * stores how it ended, and the result is judged only after both are done.
 */
#include "SignatureFetch.h"

#include "qt/BoundedDownload.h"

#include <QEventLoop>
#include <QNetworkAccessManager>

namespace {

// A signed manifest is a few hundred bytes; anything much longer is not one.
constexpr int kMaxBytes = 4096;

QString seconds(int ms)
{
    // Rounds up, so 1500 ms reads as 2 seconds and a short bound does not read as 0.
    return QString::number((ms + 999) / 1000);
}

QString failure_text(const BoundedDownload::End& end, const SignatureFetchLimits& limits)
{
    // A passed bound is named first, since it is the cause of whatever status or error came with
    // it.
    if (end.passed == BoundedDownload::Bound::Stall)
        return seconds(limits.stall_ms) + QStringLiteral("秒内没有收到任何数据");
    if (end.passed == BoundedDownload::Bound::Total)
        return seconds(limits.total_ms) + QStringLiteral("秒内没有下载完");
    if (end.status != 0 && (end.status < 200 || end.status >= 300))
        return QStringLiteral("服务器回答HTTP ") + QString::number(end.status);
    return QStringLiteral("网络错误（") + QString::number(int(end.error)) + QStringLiteral("）：") + end.error_text;
}

} // namespace

SignatureFetch fetch_signature(const QString& package_address, const SignatureFetchLimits& limits)
{
    QNetworkAccessManager manager;
    BoundedDownload transfer(&manager);
    SignatureFetch result;
    bool too_long = false;
    BoundedDownload::End end;
    bool ended = false;
    QEventLoop loop;
    QObject::connect(&transfer, &BoundedDownload::finished, &loop, [&](const BoundedDownload::End& what) {
        end = what;
        ended = true;
        loop.quit();
    });
    BoundedDownload::Limits bounds;
    bounds.stall_ms = limits.stall_ms;
    bounds.total_ms = limits.total_ms;
    transfer.start(QUrl(package_address + QStringLiteral(".sig")), bounds, [&](const QByteArray& piece) {
        // Checked before appending, so the body never grows past kMaxBytes.
        if (result.body.size() + piece.size() > kMaxBytes) {
            too_long = true;
            return false;
        }
        result.body += piece;
        return true;
    });
    // The transfer may end inside start(); a quit() sent before exec() has no effect, and the loop
    // would then wait for a signal already gone.
    if (!ended)
        loop.exec();
    // An answer longer than a manifest arrived: it is none, and the check says so.
    if (too_long) {
        result.fetched = true;
        result.body.clear();
        return result;
    }
    result.fetched = end.complete();
    if (!result.fetched) {
        result.body.clear();
        result.failure = failure_text(end, limits);
    }
    return result;
}
