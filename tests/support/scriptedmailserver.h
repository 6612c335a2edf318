#ifndef SCRIPTEDMAILSERVER_H
#define SCRIPTEDMAILSERVER_H

#include <QByteArray>
#include <QList>
#include <QMutex>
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
        enum Kind { Send, ReadLine, StartTls, Close, Wait, Quiet, Serve, Trickle, Call };
        Kind kind;
        QByteArray bytes;
        Responder responder = Responder();
        std::function<void()> call = std::function<void()>();
        int ms = 0;
    };
    // "$TAG" in sent bytes becomes the first word of the last line read,
    // so replies carry the tag of the command they answer; "$TAG-1" that
    // of the line before it, "$TAG-2" the one before that, and so on.
    static Step send(const QByteArray &bytes) { return Step{Step::Send, bytes}; }
    // Reads line after line and sends what responder answers each, until
    // it says done or the client closes: a server with rules of its own
    // (the lines it reads count as ReadLine's).
    static Step serve(const Responder &responder) { return Step{Step::Serve, QByteArray(), responder}; }
    // Sends bytes one at a time, ms apart, until the client closes.
    static Step trickle(const QByteArray &bytes, int ms) { return Step{Step::Trickle, bytes, Responder(), {}, ms}; }
    // Runs a function in the server's thread, for a test to act at this
    // point of the script.
    static Step call(const std::function<void()> &function)
    {
        return Step{Step::Call, QByteArray(), Responder(), function};
    }
    static Step readLine() { return Step{Step::ReadLine, QByteArray()}; }
    static Step startTls() { return Step{Step::StartTls, QByteArray()}; }
    static Step close() { return Step{Step::Close, QByteArray()}; }
    // Reads whatever comes until the client closes (or a few seconds pass).
    static Step drain() { return Step{Step::Wait, QByteArray()}; }
    // Reads until the client has sent nothing for a moment, then notes how
    // many of its lines wait unanswered: the commands it has in flight.
    static Step quiet() { return Step{Step::Quiet, QByteArray()}; }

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
