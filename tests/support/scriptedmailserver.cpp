/*
 * Runs a scripted mail server on its own thread. It accepts one client and plays the Steps in
 * order: sending, reading lines, serving them through a responder, TLS, a POP3 maildrop, waiting
 * or closing. The constructor blocks until the listening socket exists, so the port can be read at
 * once. The received bytes, lines and pending-line counts, and the first failure, are kept under a
 * mutex. Each accessor waits for the thread to end first, so it returns only after the script has
 * finished or timed out.
 */
#include "scriptedmailserver.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSslSocket>
#include <QTcpServer>

#include <memory>

namespace {

// Makes each accepted socket a QSslSocket, so that TLS can be started on it later, either at once
// or at a StartTls step.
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

// The limit for each blocking wait: a connection, a read, a write, a handshake or a disconnect.
const int stepMs = 10000;

}

ScriptedMailServer::ScriptedMailServer(const QList<Step> &steps, const QSslCertificate &cert, const QSslKey &privateKey,
                                       bool implicit, const QHostAddress &listenAddress)
    : script(steps)
    , certificate(cert)
    , key(privateKey)
    , implicitTls(implicit)
    , address(listenAddress)
{
    start();
    // run() releases the semaphore as soon as listen() has returned, even when it failed. The
    // constructor therefore never blocks for the client.
    listening.acquire();
}

ScriptedMailServer::~ScriptedMailServer()
{
    wait();
}

QByteArray ScriptedMailServer::received()
{
    // Blocks until run() has returned, so the value is final.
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
    const bool ok = server.listen(address, 0);
    listenPort = server.serverPort();
    listening.release();
    // Only the first failure is kept; later ones are usually its consequences.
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
    // The socket is taken out of the server's ownership, so the unique_ptr alone deletes it.
    socket->setParent(nullptr);
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);

    QByteArray pending;
    // Each line read pushes its first word to the front: tags[0] is from the latest line.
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
        // Replaced from the highest number down, so "$TAG-1" is not substituted inside "$TAG-10".
        // Plain "$TAG" comes last. With lines "a1 LOGIN" then "a2 SELECT", $TAG gives a2 and
        // $TAG-1 gives a1.
        for (int back = tags.size() - 1; back >= 1; --back)
            bytes.replace("$TAG-" + QByteArray::number(back), tags.at(back));
        return bytes.replace("$TAG", tags.value(0));
    };
    auto sendAll = [&](const QByteArray &bytes) {
        socket->write(bytes);
        socket->flush();
        // Waits until the write buffer is drained, or until a wait fails.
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
                // The responder sets done when serving should end; a client that disconnects just
                // ends the step, with no failure.
                sendAll(step.responder(line, &done));
            }
            break;
        case Step::Trickle:
            for (char c : step.bytes) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    break;
                sendAll(QByteArray(1, c));
                QThread::msleep(ulong(step.ms));
                // Bytes the client sends meanwhile are read and discarded, so they are missing
                // from received().
                socket->readAll();
            }
            break;
        case Step::Call:
            step.call();
            break;
        case Step::StartTls:
            // Plaintext left unread is dropped, so it cannot be taken as a line sent after the
            // handshake.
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
            // The lines the client must send before it can expect an answer
            // come whatever the load; 300 ms of nothing after them means it
            // waits for one.
            if (socket->bytesAvailable() > 0)
                readSome();
            // The lines in pending are left unconsumed, so a later ReadLine or Serve still gets
            // them.
            while (pending.count('\n') < step.count && readSome()) {
            }
            while (socket->waitForReadyRead(300))
                readSome();
            if (socket->state() != QAbstractSocket::ConnectedState) {
                fail(QStringLiteral("the client closed while the server was quiet"));
                return;
            }
            QMutexLocker locker(&lock);
            // The number of complete lines the client had sent but the script had not read when it
            // went quiet.
            waitingLines << pending.count('\n');
            break;
        }
        case Step::Pop3: {
            const auto &drop = step.maildrop;
            QByteArray line;
            while (readLine(&line)) {
                const QList<QByteArray> words = line.split(' ');
                const QByteArray verb = words.first().toUpper();
                const int number = words.value(1).toInt();
                // The number is 1-based; a missing or non-numeric argument gives 0, which is never
                // known.
                const bool known = number >= 1 && number <= drop.size();
                QByteArray answer;
                if (verb == "QUIT") {
                    sendAll("+OK bye\r\n");
                    socket->disconnectFromHost();
                    break;
                } else if (verb == "NOOP") {
                    answer = "+OK\r\n";
                } else if (verb == "STAT") {
                    qint64 octets = 0;
                    for (const auto &m : drop)
                        octets += m.second.size();
                    answer = "+OK " + QByteArray::number(drop.size()) + ' ' + QByteArray::number(octets) + "\r\n";
                } else if ((verb == "UIDL" || verb == "LIST") && words.size() == 1) {
                    answer = "+OK\r\n";
                    for (int i = 0; i < drop.size(); ++i)
                        answer += QByteArray::number(i + 1) + ' ' +
                                  (verb == "UIDL" ? drop.at(i).first : QByteArray::number(drop.at(i).second.size())) +
                                  "\r\n";
                    answer += ".\r\n";
                } else if ((verb == "RETR" || verb == "TOP") && known) {
                    QByteArray text = drop.at(number - 1).second;
                    if (verb == "TOP") {
                        // The header, its empty line and as many body lines as asked.
                        const int body = text.indexOf("\r\n\r\n") + 4;
                        int end = body;
                        for (int lines = words.value(2).toInt(); lines > 0 && end < text.size(); --lines) {
                            const int nl = text.indexOf('\n', end);
                            end = nl < 0 ? text.size() : nl + 1;
                        }
                        text = text.left(end);
                    }
                    if (!text.endsWith("\r\n"))
                        text += "\r\n";
                    answer = "+OK\r\n";
                    // Every line ends in a line feed: the split leaves one empty piece.
                    const QList<QByteArray> lines = text.split('\n');
                    for (int i = 0; i + 1 < lines.size(); ++i)
                        answer += (lines.at(i).startsWith('.') ? "." + lines.at(i) : lines.at(i)) + '\n';
                    answer += ".\r\n";
                } else {
                    // A valid number or none means the verb or the form is not handled, such as
                    // "DELE 1" or "LIST 1". A number outside the maildrop, such as "RETR 9" with
                    // two messages, gives "no such message".
                    answer =
                        "-ERR " + (known || number == 0 ? QByteArray("unknown command") : "no such message") + "\r\n";
                }
                sendAll(answer);
            }
            break;
        }
        case Step::Wait: {
            QElapsedTimer timer;
            timer.start();
            // Records what the client sends for up to 3 s, or until it disconnects, in waits of
            // 200 ms.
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
