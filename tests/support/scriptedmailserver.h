#ifndef SCRIPTEDMAILSERVER_H
#define SCRIPTEDMAILSERVER_H

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>

#include <functional>

// A one-connection server on 127.0.0.1 that follows a script, in its own
// thread, for what a real server will not do: hostile names, a NO in the
// middle of a fetch, a literal cut short, a connection dropped, plain-text
// bytes right after STARTTLS's OK. It records every byte the client sent
// (after decryption), so a test can check what never went out.
class ScriptedMailServer : public QThread
{
public:
    // Answers one line the client sent; *done ends the step after the
    // answer is sent.
    typedef std::function<QByteArray(const QByteArray &line, bool *done)> Responder;
    struct Step
    {
        enum Kind { Send, ReadLine, StartTls, Close, Wait, Quiet, Pop3, Serve, Trickle, Call };
        Kind kind;
        QByteArray bytes = QByteArray();
        int count = 0;
        QList<QPair<QByteArray, QByteArray>> maildrop = {};
        Responder responder = Responder();
        std::function<void()> call = std::function<void()>();
        int ms = 0;
    };
    // "$TAG" in sent bytes becomes the first word of the last line read,
    // so replies carry the tag of the command they answer; "$TAG-1" that
    // of the line before it, "$TAG-2" the one before that, and so on.
    static Step send(const QByteArray &bytes) { return step(Step::Send, bytes); }
    // Reads line after line and sends what responder answers each, until
    // it says done or the client closes: a server with rules of its own
    // (the lines it reads count as ReadLine's).
    static Step serve(const Responder &responder)
    {
        Step s = step(Step::Serve);
        s.responder = responder;
        return s;
    }
    // Sends bytes one at a time, ms apart, until the client closes.
    static Step trickle(const QByteArray &bytes, int ms)
    {
        Step s = step(Step::Trickle, bytes);
        s.ms = ms;
        return s;
    }
    // Runs a function in the server's thread, for a test to act at this
    // point of the script.
    static Step call(const std::function<void()> &function)
    {
        Step s = step(Step::Call);
        s.call = function;
        return s;
    }
    static Step readLine() { return step(Step::ReadLine); }
    static Step startTls() { return step(Step::StartTls); }
    static Step close() { return step(Step::Close); }
    // Reads whatever comes until the client closes (or a few seconds pass).
    static Step drain() { return step(Step::Wait); }
    // Waits, without answering, until at least atLeast lines of the client
    // wait unanswered (or a step's time-out passes), reads on until it has
    // sent nothing for a moment, then notes how many of its lines wait: the
    // commands it has in flight. Only the lines beyond atLeast depend on
    // the moment, and a loaded machine can only make them fewer.
    static Step quiet(int atLeast = 0)
    {
        Step s = step(Step::Quiet);
        s.count = atLeast;
        return s;
    }
    // A logged-in POP3 maildrop of (UIDL, message) pairs, numbered from 1,
    // a UIDL as given (repeated ones too): answers UIDL, LIST, STAT, NOOP,
    // TOP and RETR, each command as it comes, until QUIT or the client
    // leaves; anything else gets -ERR.
    static Step pop3(const QList<QPair<QByteArray, QByteArray>> &maildrop)
    {
        Step s = step(Step::Pop3);
        s.maildrop = maildrop;
        return s;
    }

    // implicitTls: the connection is TLS from the first byte. The
    // certificate and key serve TLS; without them no TLS step can work.
    // address: where it listens (loopback; any, for an address of loopback
    // that the certificate does not name).
    ScriptedMailServer(const QList<Step> &script, const QSslCertificate &certificate = QSslCertificate(),
                       const QSslKey &key = QSslKey(), bool implicitTls = false,
                       const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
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
    static Step step(Step::Kind kind, const QByteArray &bytes = QByteArray())
    {
        Step s{kind};
        s.bytes = bytes;
        return s;
    }

private:
    QList<Step> script;
    QSslCertificate certificate;
    QSslKey key;
    bool implicitTls;
    QHostAddress address;
    quint16 listenPort = 0;
    QSemaphore listening;
    QMutex lock;
    QByteArray got;
    QList<QByteArray> gotLines;
    QList<int> waitingLines;
    QString problem;
};

#endif
