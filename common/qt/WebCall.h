#pragma once
// One request to the web API, waited for on the calling thread (a local event loop, so it works on the GUI
// thread and on worker threads alike). Every request has a time limit and a limit on the reply's size, and
// form values are percent-encoded.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <utility>
#include <vector>

struct WebReply {
    bool finished = false;  // a whole reply arrived (any HTTP status)
    bool timed_out = false;
    bool too_large = false;
    int http_status = 0;
    QByteArray body;
    QString error;          // empty when the transfer itself went well
    bool ok() const { return finished && error.isEmpty() && http_status >= 200 && http_status < 300; }
};

class WebCall {
public:
    struct Limits {
        int timeout_ms = 15000;
        qint64 max_reply_bytes = 1 << 20;
    };
    using Fields = std::vector<std::pair<QByteArray, QByteArray>>;

    // base ("http://host:port/") joined with path, whether or not either brings the "/" between them.
    static QUrl address(const QString& base, const QString& path);
    // "key=value&..." with every value percent-encoded (its bytes as given: the caller chooses the code page).
    static QByteArray form_body(const Fields& fields);

    // POST with the content type "application/x-www-form-urlencoded".
    static WebReply post_form(const QUrl& url, const QByteArray& body, const Limits& limits);
    static WebReply post_form(const QUrl& url, const QByteArray& body) { return post_form(url, body, Limits{}); }
    // POST of a body of any content type (a multipart form names its boundary there); Qt adds the length.
    static WebReply post(const QUrl& url, const QByteArray& body, const QByteArray& content_type,
                         const Limits& limits);
    static WebReply get(const QUrl& url, const Limits& limits);
    static WebReply get(const QUrl& url) { return get(url, Limits{}); }
};
