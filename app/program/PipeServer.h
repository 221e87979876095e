#pragma once
// The local pipe other programs of the system write to (the virtual printer's install results and print jobs):
// a local socket that only this user can open. One message per connection: the bytes the client writes before
// it closes, cut to 1024 bytes; the server never writes back. Clients are served side by side, so one that
// connects and stalls holds up nobody, and each has a time limit.

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class PipeServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxMessageBytes = 1024;
    static constexpr int kClientLimitMs = 5000;
    // More clients at once than this are closed on arrival.
    static constexpr int kMaxClients = 16;

    explicit PipeServer(QString path, int client_limit_ms = kClientLimitMs);
    ~PipeServer() override;

    // $XDG_RUNTIME_DIR/DuvrekPipe when that folder is this user's alone, else the data folder's DuvrekPipe.
    static QString default_path();
    QString path() const { return path_; }

public slots:
    // Removes what a crashed run left at the path and listens; the socket is the user's alone (0600).
    // Call on the thread the server lives on.
    bool start();

signals:
    // A whole message, on the server's thread.
    void message(const QByteArray& text);

private:
    void accept_clients();
    void take_bytes(QLocalSocket* socket);
    void finish(QLocalSocket* socket, bool deliver);

    QString path_;
    int client_limit_ms_;
    QLocalServer* server_ = nullptr;
    int clients_ = 0;
};
