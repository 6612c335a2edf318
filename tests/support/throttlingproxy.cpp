/*
 * Runs a small TCP proxy on its own thread: startProxy starts the thread and blocks until run()
 * has tried to listen, then returns the port. Each accepted client gets an upstream socket to
 * targetPort; client bytes go straight up, while server bytes pile into a shared buffer that a 50
 * ms timer drains at bytesPerSecond/20 bytes per tick. The rate is atomic, so the test thread can
 * change it while the proxy runs.
 */
#include "throttlingproxy.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {
// Points at startProxy's semaphore only while it waits, so one proxy may be starting at a time.
QSemaphore *listening = nullptr;
}

ThrottlingProxy::ThrottlingProxy(quint16 targetPort, int bytesPerSecond)
    : targetPort(targetPort)
    , bytesPerSecond(bytesPerSecond)
{
}

ThrottlingProxy::~ThrottlingProxy()
{
    // quit ends exec() in run(), and wait joins the thread, whose server and sockets live on its
    // stack and go with it.
    quit();
    wait();
}

quint16 ThrottlingProxy::startProxy()
{
    QSemaphore ready;
    listening = &ready;
    start();
    ready.acquire();
    listening = nullptr;
    return quint16(listenPort.loadAcquire());
}

void ThrottlingProxy::run()
{
    QTcpServer server;
    const bool ok = server.listen(QHostAddress::LocalHost);
    listenPort.storeRelease(ok ? server.serverPort() : 0);
    listening->release();
    if (!ok)
        return;

    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
        while (QTcpSocket *client = server.nextPendingConnection()) {
            auto *upstream = new QTcpSocket(client);
            auto pending = std::make_shared<QByteArray>();
            auto *pump = new QTimer(client);
            upstream->connectToHost(QHostAddress::LocalHost, targetPort);
            QObject::connect(client, &QTcpSocket::readyRead, upstream,
                             [client, upstream] { upstream->write(client->readAll()); });
            QObject::connect(upstream, &QTcpSocket::readyRead, client,
                             [upstream, pending] { *pending += upstream->readAll(); });
            // Every 50 ms, pass on what the rate allows.
            QObject::connect(pump, &QTimer::timeout, client, [this, client, upstream, pending] {
                const int rate = bytesPerSecond.loadAcquire();
                // Bytes per 50 ms tick: 1000 bytes/s gives 50, a rate under 20 still passes 1 byte
                // per tick, and 0 passes nothing.
                const int allowance = rate == 0 ? 0 : qMax(1, rate / 20);
                if (!pending->isEmpty()) {
                    client->write(pending->left(allowance));
                    pending->remove(0, qMin(allowance, pending->size()));
                }
                // The client is closed only once every buffered byte has gone out and the server's
                // side is closed.
                if (pending->isEmpty() && upstream->state() == QAbstractSocket::UnconnectedState)
                    client->disconnectFromHost();
            });
            // upstream and the timer are children of client, so deleting client later frees them
            // too.
            QObject::connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
                upstream->abort();
                client->deleteLater();
            });
            pump->start(50);
        }
    });
    exec();
}
