/*
 * Listens on a local socket and turns each client connection into at most one message signal.
 * accept_clients hooks up a new socket, take_bytes gathers its bytes, and finish closes it and
 * emits the text. A connection ends when the peer disconnects, the size limit is reached or the
 * time limit runs out; the last of these delivers nothing. The text and a done flag are kept as
 * properties on the socket, so they go away with it.
 */
#include "program/PipeServer.h"

#include "PipePath.h"
#include "qt/ProgramFolders.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kMessageProperty = "vl_message";
const char* const kDoneProperty = "vl_done";

void pipe_print_line(const char* text)
{
    std::printf("%s\n", text);
    // When stdout is a file or pipe it is buffered in blocks; the flush makes the line visible at
    // once.
    std::fflush(stdout);
}

} // namespace

PipeServer::PipeServer(QString path, int client_limit_ms)
    : path_(std::move(path))
    , client_limit_ms_(client_limit_ms)
{
}

PipeServer::~PipeServer()
{
    if (server_ != nullptr)
        server_->close();
}

QString PipeServer::default_path()
{
    return QFile::decodeName(
        pipe_path(qgetenv("XDG_RUNTIME_DIR").toStdString(), ::geteuid(), QFile::encodeName(data_folder).toStdString())
            .c_str());
}

bool PipeServer::start()
{
    if (server_ == nullptr) {
        server_ = new QLocalServer(this);
        // Qt makes the socket in a private folder and moves it into place, so it is never open to others.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        server_->setMaxPendingConnections(kMaxClients);
        connect(server_, &QLocalServer::newConnection, this, &PipeServer::accept_clients);
    }
    // A socket file left behind by a run that crashed would make listen fail, so it is removed
    // first.
    QLocalServer::removeServer(path_);
    if (!server_->listen(path_)) {
        pipe_print_line("管道创建失败");
        return false;
    }
    ::chmod(QFile::encodeName(server_->fullServerName()).constData(), 0600);
    pipe_print_line("管道打开成功");
    return true;
}

void PipeServer::accept_clients()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (clients_ >= kMaxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++clients_;
        pipe_print_line("链接成功");
        // Nothing past the message's 1024 bytes is ever buffered.
        socket->setReadBufferSize(kMaxMessageBytes);
        socket->setProperty(kMessageProperty, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { take_bytes(socket); });
        // Bytes still unread are collected before the text is delivered. If take_bytes already
        // finished the socket, the second finish returns at once.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            take_bytes(socket);
            finish(socket, true);
        });
        // A client that stalls is dropped with what it sent unread: a cut message is no message.
        auto* limit = new QTimer(socket);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, this, [this, socket] {
            pipe_print_line("管道客户端超时");
            finish(socket, false);
        });
        limit->start(client_limit_ms_);
        // Data may have arrived, or the peer may have left, before the signals were connected, and
        // no signal would follow for that; hence the direct read and the state check.
        take_bytes(socket);
        if (socket->state() != QLocalSocket::ConnectedState)
            finish(socket, true);
    }
}

void PipeServer::take_bytes(QLocalSocket* socket)
{
    if (socket->property(kDoneProperty).toBool())
        return;
    QByteArray text = socket->property(kMessageProperty).toByteArray();
    // With 1000 bytes held, at most 24 more are read, so the text never exceeds 1024.
    const qint64 room = kMaxMessageBytes - text.size();
    if (room > 0)
        text += socket->read(room);
    socket->setProperty(kMessageProperty, text);
    // The rest of a longer message is dropped with the connection.
    if (text.size() >= kMaxMessageBytes)
        finish(socket, true);
}

// Several paths may end the same connection, and the done flag lets only the first through, which
// keeps clients_ right. It also stops the timer's handler, which stays connected until the socket
// is deleted.
void PipeServer::finish(QLocalSocket* socket, bool deliver)
{
    if (socket->property(kDoneProperty).toBool())
        return;
    socket->setProperty(kDoneProperty, true);
    --clients_;
    const QByteArray text = socket->property(kMessageProperty).toByteArray();
    // Disconnected before abort, so that closing the socket does not run the handlers again.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (!deliver)
        return;
    if (text.isEmpty()) {
        pipe_print_line("管道消息为空");
        return;
    }
    // Emitted last, when the client's place is already free and the text is a separate copy.
    emit message(text);
}
