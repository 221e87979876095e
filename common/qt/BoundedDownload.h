#pragma once
// One GET under bounds, for every download of the program and its tools: a time without a byte, a time for the
// whole transfer and a size, each ending the transfer when passed; redirects only to an address as safe. The
// body goes to a sink piece by piece, the end is reported once. What to do with the body (a picture, a package,
// a digest) is the caller's.

#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

class BoundedDownload : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int stall_ms = 30000;                   // no byte for this long; 0: no bound
        int total_ms = 0;                       // the whole transfer; 0: no bound
        qint64 max_bytes = qint64(512) << 20;   // the body
        bool follow_redirects = true;           // to an address at least as safe
    };

    // What ended a transfer that was given up.
    enum class Bound { None, Stall, Total, Size, Sink };

    struct End {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString error_text;   // the network's own words for the error
        int status = 0;       // the HTTP status; 0 when no answer came
        bool gave_up = false; // a bound was passed, or the sink refused a piece
        Bound passed = Bound::None;
        // The whole body of a 2xx answer reached the sink.
        bool complete() const { return !gave_up && error == QNetworkReply::NoError && status >= 200 && status < 300; }
    };

    // Takes the next piece of the body; false ends the transfer as given up.
    using Sink = std::function<bool(const QByteArray& piece)>;

    explicit BoundedDownload(QNetworkAccessManager* network, QObject* parent = nullptr);
    // A running transfer is cut without a report.
    ~BoundedDownload() override;

    void start(const QUrl& address, const Limits& limits, Sink sink);
    // Cuts a running transfer; finished() reports it before this returns.
    void abort();
    bool running() const { return reply_ != nullptr; }

signals:
    void progress(qint64 received, qint64 total);
    void finished(const BoundedDownload::End& end);

private:
    void take_bytes();
    void give_up(Bound passed);
    void end();

    QNetworkAccessManager* network_;
    QNetworkReply* reply_ = nullptr;
    Limits limits_;
    Sink sink_;
    QTimer stall_timer_;
    QTimer total_timer_;
    qint64 received_ = 0;
    Bound passed_ = Bound::None;
};
