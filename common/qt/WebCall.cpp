/*
 * Sends one HTTP request and holds the caller in a local event loop until the reply finishes, the
 * time runs out or the body grows too large. The GET and POST functions all end in run, which
 * gathers the body as it arrives and sorts the outcome into a WebReply. Other events of the
 * calling thread are still handled during the wait, so its slots can run before the call returns.
 */
#include "qt/WebCall.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

enum class Method { Get, Post };

WebReply run(Method method, const QUrl& url, const QByteArray& body, const QByteArray& content_type,
             const WebCall::Limits& limits)
{
    WebReply result;
    // A manager belongs to the thread that made it: one per call, on the caller's thread.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Redirects are not followed: a 302 comes back as the reply itself, and ok() is false for it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (method == Method::Post) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, content_type);
        reply = manager.post(request, body);
    } else {
        reply = manager.get(request);
    }
    reply->setReadBufferSize(0);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        // The flag is set before abort, which makes the reply emit finished and so ends the loop.
        result.timed_out = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        result.body += reply->readAll();
        // Checking on each arrival stops a large reply early instead of after the whole download.
        // A body of exactly the limit passes.
        if (result.body.size() > limits.max_reply_bytes) {
            result.too_large = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(limits.timeout_ms);
    // quit has no effect on a loop that is not running yet, so a reply already finished must not
    // enter it.
    if (!reply->isFinished())
        loop.exec();
    timer.stop();

    // Picks up bytes that came without a readyRead of their own; an aborted reply has nothing more
    // to give.
    if (!result.too_large && !result.timed_out)
        result.body += reply->readAll();
    if (result.body.size() > limits.max_reply_bytes)
        result.too_large = true;
    result.http_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The two limits are tested first because abort leaves an error of its own on the reply, which
    // would hide the real cause.
    if (result.timed_out)
        result.error = QStringLiteral("time-out");
    else if (result.too_large)
        result.error = QStringLiteral("reply too large");
    else if (reply->error() != QNetworkReply::NoError)
        result.error = reply->errorString();
    // An HTTP error status is still a whole reply; a broken transfer is not.
    result.finished = !result.timed_out && !result.too_large
        && (reply->error() == QNetworkReply::NoError || (result.http_status != 0 && reply->error() > 200));
    // A 404 is Qt error 203 with a status, so it keeps its body although ok() is false. A refused
    // connection is error 1 with status 0, and whatever was gathered is dropped.
    if (!result.finished)
        result.body.clear();
    delete reply;
    return result;
}

} // namespace

QUrl WebCall::address(const QString& base, const QString& path)
{
    QString left = base;
    // All slashes at the joint are removed and one is put back: "x//" and "/y" give "x/y".
    while (left.endsWith(QLatin1Char('/')))
        left.chop(1);
    QString right = path;
    while (right.startsWith(QLatin1Char('/')))
        right.remove(0, 1);
    return QUrl(left + QLatin1Char('/') + right);
}

QByteArray WebCall::form_body(const Fields& fields)
{
    QByteArray body;
    for (const auto& field : fields) {
        if (!body.isEmpty())
            body += '&';
        // The key is added as it stands, so it must already be fit for a form; a value "a&b"
        // becomes "a%26b" and cannot be read as a separator.
        body += field.first;
        body += '=';
        body += field.second.toPercentEncoding();
    }
    return body;
}

WebReply WebCall::post_form(const QUrl& url, const QByteArray& body, const Limits& limits)
{
    return run(Method::Post, url, body, QByteArrayLiteral("application/x-www-form-urlencoded"), limits);
}

WebReply WebCall::post(const QUrl& url, const QByteArray& body, const QByteArray& content_type, const Limits& limits)
{
    return run(Method::Post, url, body, content_type, limits);
}

WebReply WebCall::get(const QUrl& url, const Limits& limits)
{
    return run(Method::Get, url, QByteArray(), QByteArray(), limits);
}
