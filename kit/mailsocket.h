#ifndef MAILSOCKET_H
#define MAILSOCKET_H

#include "linkwindow.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <optional>

class TlsConnection;

// The blocking byte stream under the IMAP and POP3 clients: a
// TlsConnection with a read buffer and time-outs, used in one thread.
// Certificates are always verified (chain and host name).
class MailSocket
{
public:
    MailSocket();
    ~MailSocket();
    MailSocket(const MailSocket &) = delete;
    MailSocket &operator=(const MailSocket &) = delete;

    // Seconds. The connect time-out covers the name lookup, the TCP
    // connection and the TLS handshake; the read time-out bounds each wait
    // for the server.
    void setConnectTimeout(int seconds) { connectSeconds = seconds; }
    void setReadTimeout(int seconds) { readSeconds = seconds; }
    int connectTimeout() const { return connectSeconds; }
    int readTimeout() const { return readSeconds; }
    // One bound over every wait from now on, whatever the time-outs allow:
    // a server that answers each step just in time cannot stretch the whole.
    void setDeadline(QDeadlineTimer until) { deadline = until; }
    // A flag another thread raises to end this socket's use (a run's stop):
    // once it is set, a wait for the server, or a read of what it still
    // sends, ends within about sliceMs and fails, and the connection is
    // dropped. The flag outlives every use of the socket; null for none.
    void setAbortFlag(const QAtomicInt *flag) { abortFlag = flag; }
    static const int sliceMs = 100;
    // The floor under a server's rate while the client waits for it: a
    // wait draws on a grace (a minute) that the bytes coming in earn back
    // at the floor rate, never beyond the grace, and that each command
    // sent renews. A server that sends a byte every 20 s, so that no single
    // wait times out, ends the session within about the grace ("the server
    // sends too slowly"), whatever the client reads, a message by IMAP or
    // POP3 or any other answer. Process-wide; tests shorten the grace.
    static const qint64 defaultFloorBytesPerSecond = 4096;
    static const int defaultFloorGraceMs = 60000;
    static void setProgressFloor(qint64 bytesPerSecond, int graceMs);
    // Bytes held unread at most: no answer worth waiting for is larger, and
    // a QByteArray holds little more.
    static const qint64 maxBuffered = qint64(3) << 29;
    // The CAs this socket trusts beside the system's, in place of the
    // process's (setDefaultTrustedCas).
    void setTrustedCas(const QList<QSslCertificate> &cas) { ownCas = cas; }
    // The CAs every socket without its own trusts beside the system's; none
    // in the program (tests and benchmarks add theirs).
    static void setDefaultTrustedCas(const QList<QSslCertificate> &cas);

    bool open(const QString &host, quint16 port, bool implicitTls);
    // Upgrades a plain connection. Everything read before is dropped, so
    // nothing the server sent in plain text survives into the TLS session.
    bool startTls();
    bool isOpen() const;
    // isOpen() once what came without a wait is taken in: a close the
    // server sent meanwhile is noticed.
    bool poll();
    bool isEncrypted() const;
    void close();

    // Bytes read and not consumed yet.
    const char *data() const { return buffer.constData() + offset; }
    qint64 size() const { return buffer.size() - offset; }
    void consume(qint64 count);
    void discardBuffered();
    // Waits until at least total bytes are buffered.
    bool waitFor(qint64 total);
    // One line without its CRLF (or LF); fails past maxLength bytes.
    bool readLine(QByteArray *line, qint64 maxLength);
    // Takes length buffered bytes from offset from (of data()) out of the
    // buffer, which closes over them. A long span is never held twice: the
    // buffer's own memory becomes it, and what surrounds it is copied.
    QByteArray take(qint64 from, qint64 length);
    // alone: no answer to an earlier command is on its way, so the first
    // bytes back time the link's round trip (link()).
    bool write(const QByteArray &bytes, bool alone = false);
    // The link as the bytes sent and read so far measure it: how much a
    // client keeps asked for ahead.
    const LinkWindow &link() const { return linkWindow; }

    QString error() const { return lastError; }

    // text with every occurrence of secret masked, fit for a log line.
    static QString withoutSecret(const QString &text, const QString &secret);
    // Whether tokens holds token, letter case ignored (capability lists).
    static bool containsToken(const QList<QByteArray> &tokens, const QByteArray &token);

private:
    enum class Wait { Done, Broken, TimedOut, Aborted };
    // Runs step, a Qt wait of at most the milliseconds it is given, in
    // slices until it succeeds, the socket fails, until expires or the
    // abort flag is raised.
    template<typename Step> Wait sliced(QDeadlineTimer until, Step step);
    bool aborted() const { return abortFlag && abortFlag->loadAcquire() != 0; }
    void failAborted();
    bool readMore();
    enum class Pulled { Bytes, Nothing, Failed };
    // Takes in what came, without waiting.
    Pulled pull();
    // Starts TLS, trusting the system's CAs and ownCas or the process's.
    bool encrypt();
    QString sslFailure() const;
    QString closedText() const;
    void fail(const QString &text);
    // Milliseconds a wait may take: the time-out, cut to the deadline.
    int waitMs(int seconds) const;
    bool outOfTime() const { return !deadline.isForever() && deadline.remainingTime() == 0; }
    void renewGrace();

    std::unique_ptr<TlsConnection> socket;
    std::optional<QList<QSslCertificate>> ownCas;
    int connectSeconds = 20;
    int readSeconds = 60;
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
    const QAtomicInt *abortFlag = nullptr;
    QByteArray buffer;
    qint64 offset = 0;
    qint64 graceLeftMs = 0; // of the progress floor
    QString lastError;
    QElapsedTimer clock; // times what the link measures
    LinkWindow linkWindow;
};

#endif
