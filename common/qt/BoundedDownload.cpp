/*
 * Runs one GET at a time and feeds its body to a sink until the transfer finishes or a bound is
 * passed. Timers, size check and sink refusal go through give_up(), which notes the first cause
 * and aborts the reply. The reply's finished signal then leads into end(), which makes the report.
 */
#include "qt/BoundedDownload.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

BoundedDownload::BoundedDownload(QNetworkAccessManager* network, QObject* parent)
    : QObject(parent)
    , network_(network)
{
    stall_timer_.setSingleShot(true);
    total_timer_.setSingleShot(true);
    connect(&stall_timer_, &QTimer::timeout, this, [this] { give_up(Bound::Stall); });
    connect(&total_timer_, &QTimer::timeout, this, [this] { give_up(Bound::Total); });
}

BoundedDownload::~BoundedDownload()
{
    // Disconnecting comes first: abort() makes the reply emit finished, which would otherwise run
    // end() and send a report.
    if (reply_ != nullptr) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

// Expects running() to be false, since reply_ is overwritten.
void BoundedDownload::start(const QUrl& address, const Limits& limits, Sink sink)
{
    limits_ = limits;
    sink_ = std::move(sink);
    received_ = 0;
    passed_ = Bound::None;
    QNetworkRequest request(address);
    if (limits_.follow_redirects)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, [this] {
        // Restarted before take_bytes(), which may end the transfer and stop both timers;
        // restarting afterwards would leave this one running.
        if (limits_.stall_ms > 0)
            stall_timer_.start(limits_.stall_ms);
        take_bytes();
    });
    connect(reply_, &QNetworkReply::downloadProgress, this, &BoundedDownload::progress);
    connect(reply_, &QNetworkReply::finished, this, &BoundedDownload::end);
    if (limits_.stall_ms > 0)
        stall_timer_.start(limits_.stall_ms);
    if (limits_.total_ms > 0)
        total_timer_.start(limits_.total_ms);
}

void BoundedDownload::abort()
{
    if (reply_ != nullptr)
        reply_->abort();
}

void BoundedDownload::take_bytes()
{
    if (reply_ == nullptr || passed_ != Bound::None)
        return;
    const QByteArray piece = reply_->readAll();
    if (piece.isEmpty())
        return;
    // More than the bound, or a sink that cannot keep it (a full disk): what is kept would be short anyway.
    if (received_ + piece.size() > limits_.max_bytes) {
        give_up(Bound::Size);
        return;
    }
    if (!sink_(piece)) {
        give_up(Bound::Sink);
        return;
    }
    received_ += piece.size();
}

void BoundedDownload::give_up(Bound passed)
{
    // Set before abort(), because end() runs inside that call and copies passed_.
    if (passed_ == Bound::None)
        passed_ = passed;
    if (reply_ != nullptr)
        reply_->abort();
}

void BoundedDownload::end()
{
    if (reply_ == nullptr)
        return;
    stall_timer_.stop();
    total_timer_.stop();
    // Collects bytes still buffered; it must run while reply_ is set, or take_bytes() returns at
    // once.
    take_bytes();
    QNetworkReply* reply = reply_;
    // Cleared before finished() is emitted, so a slot can start the next transfer.
    reply_ = nullptr;
    End result;
    result.error = reply->error();
    result.error_text = reply->errorString();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.gave_up = passed_ != Bound::None;
    result.passed = passed_;
    reply->disconnect(this);
    reply->deleteLater();
    emit finished(result);
}
