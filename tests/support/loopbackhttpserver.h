#ifndef LOOPBACKHTTPSERVER_H
#define LOOPBACKHTTPSERVER_H

#include <QByteArray>
#include <QString>
#include <QTcpServer>

// An HTTP server on 127.0.0.1 (a free port, listening once made) that
// answers every request with one scripted reply and keeps what it was
// sent. It runs on the event loop of its thread: wait with QTRY_.
class LoopbackHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit LoopbackHttpServer(const QByteArray &reply = QByteArray(), QObject *parent = nullptr);

    // A whole response: status line ("200 OK"), Content-Type,
    // Content-Length and Connection: close, then the body.
    static QByteArray httpReply(const QByteArray &status, const QByteArray &body,
                                const QByteArray &contentType = QByteArrayLiteral("text/plain"));

    // "http://127.0.0.1:PORT" followed by path; the port is kept after
    // close(), so the URL then refuses connections.
    QString url(const QString &path = QString()) const;
    // Every byte received, over all requests.
    QByteArray received() const { return bytes; }
    // The body of the last complete request; empty before one came.
    QByteArray body() const { return lastBody; }
    int requests() const { return answered; }

private:
    QByteArray scripted;
    QByteArray bytes;
    QByteArray lastBody;
    int answered = 0;
    quint16 listenPort = 0;
};

#endif
