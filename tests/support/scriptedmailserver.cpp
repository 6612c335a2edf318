#include "scriptedmailserver.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSslSocket>
#include <QTcpServer>

#include <memory>

namespace {

class SslServer : public QTcpServer
{
protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        addPendingConnection(socket);
    }
};

const int stepMs = 10000;

}

ScriptedMailServer::ScriptedMailServer(const QList<Step> &steps, const QSslCertificate &cert, const QSslKey &privateKey,
                                       bool implicit)
    : script(steps)
    , certificate(cert)
    , key(privateKey)
    , implicitTls(implicit)
{
    start();
    listening.acquire();
}

ScriptedMailServer::~ScriptedMailServer()
{
    wait();
}

QByteArray ScriptedMailServer::received()
{
    wait();
    QMutexLocker locker(&lock);
    return got;
}

QList<QByteArray> ScriptedMailServer::lines()
{
    wait();
    QMutexLocker locker(&lock);
    return gotLines;
}

QList<int> ScriptedMailServer::waiting()
{
    wait();
    QMutexLocker locker(&lock);
    return waitingLines;
}

QString ScriptedMailServer::failure()
{
    wait();
    QMutexLocker locker(&lock);
    return problem;
}

void ScriptedMailServer::run()
{
    SslServer server;
    const bool ok = server.listen(QHostAddress::LocalHost, 0);
    listenPort = server.serverPort();
    listening.release();
    auto fail = [this](const QString &text) {
        QMutexLocker locker(&lock);
        if (problem.isEmpty())
            problem = text;
    };
    if (!ok) {
        fail(QStringLiteral("cannot listen"));
        return;
    }
    if (!server.waitForNewConnection(stepMs)) {
        fail(QStringLiteral("no client came"));
        return;
    }
    std::unique_ptr<QSslSocket> socket(static_cast<QSslSocket *>(server.nextPendingConnection()));
    socket->setParent(nullptr);
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);

    QByteArray pending;
    QList<QByteArray> tags; // of the lines read, the last first
    auto readSome = [&]() -> bool {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(stepMs))
            return false;
        const QByteArray bytes = socket->readAll();
        pending += bytes;
        QMutexLocker locker(&lock);
        got += bytes;
        return true;
    };
    auto handshake = [&]() -> bool {
        socket->startServerEncryption();
        if (!socket->waitForEncrypted(stepMs)) {
            fail(QStringLiteral("TLS handshake failed: %1").arg(socket->errorString()));
            return false;
        }
        return true;
    };
    auto readLine = [&](QByteArray *line) -> bool {
        int nl;
        while ((nl = pending.indexOf('\n')) < 0) {
            if (!readSome())
                return false;
        }
        *line = pending.left(nl);
        pending.remove(0, nl + 1);
        if (line->endsWith('\r'))
            line->chop(1);
        tags.prepend(line->split(' ').first());
        QMutexLocker locker(&lock);
        gotLines << *line;
        return true;
    };
    auto withTags = [&](QByteArray bytes) {
        for (int back = tags.size() - 1; back >= 1; --back)
            bytes.replace("$TAG-" + QByteArray::number(back), tags.at(back));
        return bytes.replace("$TAG", tags.value(0));
    };
    auto sendAll = [&](const QByteArray &bytes) {
        socket->write(bytes);
        socket->flush();
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(stepMs)) {
        }
    };
    if (implicitTls && !handshake())
        return;

    for (const Step &step : script) {
        switch (step.kind) {
        case Step::Send:
            sendAll(withTags(step.bytes));
            break;
        case Step::ReadLine: {
            QByteArray line;
            if (!readLine(&line)) {
                fail(QStringLiteral("no line from the client"));
                return;
            }
            break;
        }
        case Step::Serve:
            for (bool done = false; !done;) {
                QByteArray line;
                if (!readLine(&line))
                    break; // the client went away
                sendAll(step.responder(line, &done));
            }
            break;
        case Step::Trickle:
            for (char c : step.bytes) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    break;
                sendAll(QByteArray(1, c));
                QThread::msleep(ulong(step.ms));
                socket->readAll();
            }
            break;
        case Step::Call:
            step.call();
            break;
        case Step::StartTls:
            pending.clear();
            if (!handshake())
                return;
            break;
        case Step::Close:
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(stepMs);
            return;
        case Step::Quiet: {
            // The client sends what it will at once; 300 ms of nothing
            // means it waits for an answer.
            if (socket->bytesAvailable() > 0)
                readSome();
            while (socket->waitForReadyRead(300))
                readSome();
            if (socket->state() != QAbstractSocket::ConnectedState) {
                fail(QStringLiteral("the client closed while the server was quiet"));
                return;
            }
            QMutexLocker locker(&lock);
            waitingLines << pending.count('\n');
            break;
        }
        case Step::Wait: {
            QElapsedTimer timer;
            timer.start();
            while (socket->state() == QAbstractSocket::ConnectedState && timer.elapsed() < 3000) {
                if (socket->bytesAvailable() == 0)
                    socket->waitForReadyRead(200);
                const QByteArray bytes = socket->readAll();
                QMutexLocker locker(&lock);
                got += bytes;
            }
            break;
        }
        }
    }
}
