#ifndef SCRIPTEDMAILSERVER_H
#define SCRIPTEDMAILSERVER_H

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>

// A one-connection server on 127.0.0.1 that follows a script, in its own
// thread, for what a real server will not do: hostile names, a NO in the
// middle of a fetch, a literal cut short, a connection dropped, plain-text
// bytes right after STARTTLS's OK. It records every byte the client sent
// (after decryption), so a test can check what never went out.
class ScriptedMailServer : public QThread
{
public:
    struct Step
    {
        enum Kind { Send, ReadLine, StartTls, Close, Wait, Quiet, Pop3 };
        Kind kind;
        QByteArray bytes;
        int count;
        QList<QPair<QByteArray, QByteArray>> maildrop;
    };
    // "$TAG" in sent bytes becomes the first word of the last line read,
    // so replies carry the tag of the command they answer.
    static Step send(const QByteArray &bytes) { return Step{Step::Send, bytes, 0, {}}; }
    static Step readLine() { return Step{Step::ReadLine, QByteArray(), 0, {}}; }
    static Step startTls() { return Step{Step::StartTls, QByteArray(), 0, {}}; }
    static Step close() { return Step{Step::Close, QByteArray(), 0, {}}; }
    // Reads whatever comes until the client closes (or a few seconds pass).
    static Step drain() { return Step{Step::Wait, QByteArray(), 0, {}}; }
    // Waits, without answering, until at least atLeast lines of the client
    // wait unanswered (or a step's time-out passes), reads on until it has
    // sent nothing for a moment, then notes how many of its lines wait: the
    // commands it has in flight. Only the lines beyond atLeast depend on
    // the moment, and a loaded machine can only make them fewer.
    static Step quiet(int atLeast = 0) { return Step{Step::Quiet, QByteArray(), atLeast, {}}; }
    // A logged-in POP3 maildrop of (UIDL, message) pairs, numbered from 1,
    // a UIDL as given (repeated ones too): answers UIDL, LIST, STAT, NOOP,
    // TOP and RETR, each command as it comes, until QUIT or the client
    // leaves; anything else gets -ERR.
    static Step pop3(const QList<QPair<QByteArray, QByteArray>> &maildrop)
    {
        return Step{Step::Pop3, QByteArray(), 0, maildrop};
    }

    // implicitTls: the connection is TLS from the first byte. The
    // certificate and key serve TLS; without them no TLS step can work.
    ScriptedMailServer(const QList<Step> &script, const QSslCertificate &certificate = QSslCertificate(),
                       const QSslKey &key = QSslKey(), bool implicitTls = false);
    ~ScriptedMailServer() override;

    quint16 port() const { return listenPort; }
    // What the client sent; waits for the script to end first.
    QByteArray received();
    // Lines read by ReadLine steps, without line ends.
    QList<QByteArray> lines();
    // What each quiet step counted, in order.
    QList<int> waiting();
    // Empty when every step ran as scripted.
    QString failure();

protected:
    void run() override;

private:
    QList<Step> script;
    QSslCertificate certificate;
    QSslKey key;
    bool implicitTls;
    quint16 listenPort = 0;
    QSemaphore listening;
    QMutex lock;
    QByteArray got;
    QList<QByteArray> gotLines;
    QList<int> waitingLines;
    QString problem;
};

#endif
