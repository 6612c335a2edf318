/*
 * Answers every request on a loopback port with the same scripted reply once its header and any
 * Content-Length body have arrived, and records the bytes, the last body and a count of answered
 * requests. Each connection keeps its own partial request in a buffer shared with its readyRead
 * handler; the totals are kept across all connections.
 */
#include "loopbackhttpserver.h"

#include <QTcpSocket>

#include <memory>

LoopbackHttpServer::LoopbackHttpServer(const QByteArray &reply, QObject *parent)
    : QTcpServer(parent)
    , scripted(reply.isNull() ? httpReply("200 OK", QByteArray()) : reply)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Shared so that the buffer outlives each call of the handler and stays separate for
            // each connection.
            auto pending = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                const QByteArray chunk = socket->readAll();
                bytes += chunk;
                *pending += chunk;
                const int end = pending->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = pending->left(end);
                const int at = head.toLower().indexOf("content-length:");
                // The header is searched in lower case, and 15 is the length of "content-length:";
                // "Content-Length: 12\r\n" gives 12. Without the field no body is awaited.
                const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
                // With the blank line ending at 40 and a length of 12, answering waits for 56
                // bytes.
                if (pending->size() < end + 4 + length)
                    return;
                lastBody = pending->mid(end + 4, length);
                pending->clear();
                ++answered;
                socket->write(scripted);
                socket->disconnectFromHost();
            });
        }
    });
    if (listen(QHostAddress::LocalHost))
        listenPort = serverPort();
}

QByteArray LoopbackHttpServer::httpReply(const QByteArray &status, const QByteArray &body,
                                         const QByteArray &contentType)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QString LoopbackHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(listenPort).arg(path);
}
