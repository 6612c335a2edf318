/*
 * A blocking connection for a mail protocol, built on TlsConnection: open connects plain or with
 * implicit TLS, startTls upgrades a plain link, and write, readMore, readLine, waitFor and take
 * move bytes. Received bytes go into one buffer whose unread part starts at offset; consume, take
 * and readLine advance or cut it, and pull compacts it before it would grow past maxBuffered.
 * Every wait runs through sliced, so a stop is seen between slices and no wait outlives the
 * per-step seconds or the overall deadline that waitMs applies. A progress floor guards reads: a
 * grace in milliseconds is filled on each write, drained by time spent waiting and topped up by
 * bytes received, and a read fails as too slow once it is spent. Failures leave their text through
 * fail.
 */
#include "mailsocket.h"

#include "tlsconnection.h"
#include "trustedcas.h"

#include <QElapsedTimer>
#include <QStringList>

#include <atomic>
#include <cstring>

namespace {
// Process-wide floor settings shared by every MailSocket; atomics let setProgressFloor store them
// while another thread's socket loads them.
std::atomic<qint64> floorBytesPerSecond{MailSocket::defaultFloorBytesPerSecond};
std::atomic<int> floorGraceMs{MailSocket::defaultFloorGraceMs};
}

MailSocket::MailSocket()
{
    // Timestamps in nanoseconds for linkWindow's sent and received records.
    clock.start();
}

void MailSocket::setProgressFloor(qint64 bytesPerSecond, int graceMs)
{
    // At least 1, since pull divides by this value.
    floorBytesPerSecond.store(qMax<qint64>(1, bytesPerSecond));
    floorGraceMs.store(graceMs);
}

void MailSocket::renewGrace()
{
    // The full grace; pull adds to it and readMore's waits drain it.
    graceLeftMs = floorGraceMs.load();
}

MailSocket::~MailSocket() = default;

void MailSocket::setDefaultTrustedCas(const QList<QSslCertificate> &cas)
{
    TrustedCas::setProcessCas(cas);
}

void MailSocket::fail(const QString &text)
{
    lastError = text;
}

int MailSocket::waitMs(int seconds) const
{
    // For example, 30 seconds gives 30000 ms, but with 5000 ms left on the deadline 5000; an
    // expired deadline gives 0.
    qint64 ms = qint64(seconds) * 1000;
    if (!deadline.isForever())
        ms = qMin(ms, deadline.remainingTime());
    return int(ms);
}

QString MailSocket::sslFailure() const
{
    const QStringList reasons = socket->certificateProblems();
    // Without certificate problems, a refused renegotiation has the library's own text; anything
    // else is a handshake failure.
    if (reasons.isEmpty())
        return socket->renegotiationRefused() ? socket->errorString()
                                              : QStringLiteral("TLS handshake failed: %1").arg(socket->errorString());
    // What the user must know first; the library's words say why after it.
    return QStringLiteral("the server's certificate is not trusted: %1").arg(reasons.join(QStringLiteral("; ")));
}

// Calls step with at most sliceMs each time, so aborted() is checked between slices; with 250 ms
// left and a longer slice, step gets 250. Aborted is checked before each step, Broken and TimedOut
// only after a step returned false.
template<typename Step> MailSocket::Wait MailSocket::sliced(QDeadlineTimer until, Step step)
{
    for (;;) {
        if (aborted())
            return Wait::Aborted;
        if (step(until.isForever() ? sliceMs : int(qMin<qint64>(sliceMs, until.remainingTime()))))
            return Wait::Done;
        // A slice that passed leaves the socket as it was; anything else
        // broke it.
        if (socket->isBroken())
            return Wait::Broken;
        if (until.hasExpired())
            return Wait::TimedOut;
    }
}

void MailSocket::failAborted()
{
    fail(QStringLiteral("stopped: the run was asked to stop"));
    socket->abort();
}

bool MailSocket::open(const QString &host, quint16 port, bool implicitTls)
{
    // A reopened socket starts with an empty buffer, and no earlier error text survives.
    close();
    lastError.clear();
    if (host.isEmpty()) {
        fail(QStringLiteral("no host given"));
        return false;
    }
    socket = std::make_unique<TlsConnection>();
    renewGrace();
    linkWindow.restart();
    // One deadline covers both the connect and, for implicit TLS, the handshake below.
    const QDeadlineTimer until(waitMs(connectSeconds));
    if (!socket->startConnect(host, port)) {
        fail(socket->errorString());
        return false;
    }
    switch (sliced(until, [this](int ms) { return socket->waitConnected(ms); })) {
    case Wait::Done:
        break;
    case Wait::Aborted:
        failAborted();
        return false;
    // outOfTime chooses between naming the overall limit and naming connectSeconds.
    case Wait::TimedOut:
        // The name server may be what stays silent.
        if (socket->isResolving())
            fail(outOfTime() ? QStringLiteral("the host name was not looked up in the time allowed")
                             : QStringLiteral("the host name was not looked up within %1 s").arg(connectSeconds));
        else if (outOfTime())
            fail(implicitTls ? QStringLiteral("no TLS connection in the time allowed")
                             : QStringLiteral("no connection in the time allowed"));
        else
            fail(QStringLiteral("no connection within %1 s").arg(connectSeconds));
        socket->abort();
        return false;
    case Wait::Broken:
        fail(socket->errorString());
        socket->abort();
        return false;
    }
    // A plain link is ready now; the caller may upgrade it later with startTls.
    if (!implicitTls)
        return true;
    if (!encrypt()) {
        fail(sslFailure());
        socket->abort();
        return false;
    }
    switch (sliced(until, [this](int ms) { return socket->waitEncrypted(ms); })) {
    case Wait::Done:
        return true;
    case Wait::Aborted:
        failAborted();
        return false;
    case Wait::TimedOut:
        if (outOfTime()) {
            fail(QStringLiteral("no TLS connection in the time allowed"));
            break;
        }
        fail(QStringLiteral("TLS handshake failed: no answer within %1 s").arg(connectSeconds));
        break;
    case Wait::Broken:
        // A close by the server that is no certificate refusal is reported as a close, not as a
        // TLS reason.
        if (socket->certificateRefused() || !socket->closedByPeer())
            fail(sslFailure());
        else
            fail(closedText());
        break;
    }
    socket->abort();
    return false;
}

// Uses the socket's own CA list when one is set, else the connection's default.
bool MailSocket::encrypt()
{
    // Not Qt's default configuration: asking for it starts Qt's own TLS,
    // which costs more than an idle pass.
    return ownCas ? socket->startEncryption(*ownCas) : socket->startEncryption();
}

QString MailSocket::closedText() const
{
    // A refused renegotiation is why the server went.
    return socket->renegotiationRefused() ? socket->errorString() : QStringLiteral("connection closed by the server");
}

bool MailSocket::startTls()
{
    if (!isOpen()) {
        fail(QStringLiteral("not connected"));
        return false;
    }
    // Bytes read before the handshake belong to the plain link and must not be taken as answers
    // after it.
    discardBuffered();
    renewGrace();
    if (!encrypt()) {
        fail(sslFailure());
        socket->abort();
        return false;
    }
    // Unlike open, the handshake gets its own deadline from now.
    switch (sliced(QDeadlineTimer(waitMs(connectSeconds)), [this](int ms) { return socket->waitEncrypted(ms); })) {
    case Wait::Done:
        return true;
    case Wait::Aborted:
        failAborted();
        return false;
    case Wait::TimedOut:
        fail(outOfTime() ? QStringLiteral("TLS handshake not finished in the time allowed")
                         : QStringLiteral("TLS handshake failed: no answer within %1 s").arg(connectSeconds));
        break;
    case Wait::Broken:
        fail(sslFailure());
        break;
    }
    socket->abort();
    return false;
}

bool MailSocket::isOpen() const
{
    return socket && socket->isConnected();
}

// Never blocks: it takes in what is already readable and tells whether the link is still open.
bool MailSocket::poll()
{
    if (!isOpen())
        return false;
    // Whatever came is taken in; a close shows as the read's end.
    if (socket->waitReadable(0))
        pull();
    return isOpen();
}

bool MailSocket::isEncrypted() const
{
    return socket && socket->isEncrypted();
}

void MailSocket::close()
{
    socket.reset();
    buffer.clear();
    offset = 0;
}

void MailSocket::consume(qint64 count)
{
    // Capped at size(), so consuming more than is unread only empties the buffer.
    offset += qMin(count, size());
    // Compact now and then rather than moving the buffer per response.
    if (offset == buffer.size()) {
        buffer.clear();
        offset = 0;
    } else if (offset > (1 << 20) && offset * 2 > buffer.size()) {
        buffer.remove(0, int(offset));
        offset = 0;
    }
}

void MailSocket::discardBuffered()
{
    buffer.clear();
    offset = 0;
}

MailSocket::Pulled MailSocket::pull()
{
    // Straight into the buffer: a message arrives in many reads. A
    // megabyte at a time: what came at once (on a far link many
    // megabytes) is never held twice.
    qint64 take = 1 << 20;
    // The consumed prefix is dropped only when the new read would push the buffer past
    // maxBuffered.
    if (offset > 0 && buffer.size() + take > maxBuffered) {
        buffer.remove(0, int(offset));
        offset = 0;
    }
    take = qMin<qint64>(take, maxBuffered - buffer.size());
    // A full buffer is an error only when the server has more to send.
    if (take <= 0) {
        if (!socket->waitReadable(0))
            return Pulled::Nothing;
        fail(QStringLiteral("answer from the server larger than %1 bytes").arg(maxBuffered));
        socket->abort();
        return Pulled::Failed;
    }
    const qint64 had = buffer.size();
    buffer.resize(int(had + take));
    const qint64 got = socket->read(buffer.data() + had, take);
    // Shrinks back to what arrived; a failed read leaves the size as it was.
    buffer.resize(int(had + qMax<qint64>(got, 0)));
    if (got > 0) {
        linkWindow.received(got, clock.nsecsElapsed());
        // Each byte earns 1000 / floor ms: at a floor of 1000 bytes a second, 500 bytes add 500
        // ms, never past the full grace.
        graceLeftMs = qMin<qint64>(floorGraceMs.load(), graceLeftMs + got * 1000 / floorBytesPerSecond.load());
        return Pulled::Bytes;
    }
    // A negative count is an error or close; zero only means nothing is waiting.
    if (got < 0) {
        fail(socket->closedByPeer() ? closedText() : QStringLiteral("read failed: %1").arg(socket->errorString()));
        return Pulled::Failed;
    }
    return Pulled::Nothing;
}

// Returns true once at least one new byte is buffered; most failures abort the socket.
bool MailSocket::readMore()
{
    if (!socket) {
        fail(QStringLiteral("not connected"));
        return false;
    }
    // Also while the server sends: a stop must not wait for a long
    // answer, or one that trickles.
    if (aborted()) {
        failAborted();
        return false;
    }
    for (;;) {
        switch (pull()) {
        case Pulled::Bytes:
            return true;
        case Pulled::Failed:
            return false;
        case Pulled::Nothing:
            break;
        }
        if (!socket->isConnected()) {
            fail(closedText());
            return false;
        }
        // A wait ends at the read time-out or where the grace runs out,
        // whichever comes first.
        const int readMs = waitMs(readSeconds);
        // For example, with 2000 ms of grace and a 30000 ms read time-out the wait stops at 2000
        // ms and a time-out is reported as too slow; no grace left times out at once.
        const bool floorFirst = graceLeftMs < readMs;
        QElapsedTimer waited;
        waited.start();
        const Wait wait = floorFirst && graceLeftMs <= 0 ? Wait::TimedOut
                                                         : sliced(QDeadlineTimer(floorFirst ? graceLeftMs : readMs),
                                                                  [this](int ms) { return socket->waitReadable(ms); });
        // Time waited is charged even when data came, so grace can go below zero.
        graceLeftMs -= waited.elapsed();
        switch (wait) {
        case Wait::Done:
            // Readable now; the next pull takes the bytes in.
            continue;
        case Wait::Aborted:
            failAborted();
            return false;
        case Wait::TimedOut:
            if (outOfTime())
                fail(QStringLiteral("no answer from the server in the time allowed"));
            else if (floorFirst)
                fail(QStringLiteral("the server sends too slowly (below %1 bytes a second)")
                         .arg(floorBytesPerSecond.load()));
            else
                fail(QStringLiteral("no answer from the server within %1 s").arg(readSeconds));
            break;
        case Wait::Broken:
            if (socket->closedByPeer())
                fail(closedText());
            else
                fail(QStringLiteral("read failed: %1").arg(socket->errorString()));
            break;
        }
        socket->abort();
        return false;
    }
}

bool MailSocket::waitFor(qint64 total)
{
    while (size() < total) {
        if (!readMore())
            return false;
    }
    return true;
}

// Cuts length bytes starting from bytes after the unread start and returns them, both bounds
// clamped to what is buffered.
QByteArray MailSocket::take(qint64 from, qint64 length)
{
    from = qBound<qint64>(0, from, size());
    length = qBound<qint64>(0, length, size() - from);
    const qint64 start = offset + from;
    const qint64 after = start + length;
    // Short spans are copied out, and offset stays valid because only bytes at or after it are
    // removed.
    if (length < (1 << 16)) {
        const QByteArray span(buffer.constData() + start, int(length));
        buffer.remove(int(start), int(length));
        return span;
    }
    // rest holds the unread bytes before and after the span, so the consumed prefix goes and
    // offset becomes 0.
    QByteArray rest;
    rest.reserve(int(from + buffer.size() - after));
    rest.append(buffer.constData() + offset, int(from));
    rest.append(buffer.constData() + after, int(buffer.size() - after));
    // The buffer becomes the span in place: moved to its front, cut, and
    // its unused end given back (a shrinking realloc does not copy).
    QByteArray span = std::move(buffer);
    if (start > 0)
        std::memmove(span.data(), span.constData() + start, size_t(length));
    span.resize(int(length));
    span.squeeze();
    buffer = rest;
    offset = 0;
    return span;
}

bool MailSocket::readLine(QByteArray *line, qint64 maxLength)
{
    // Bytes already searched are not searched again after readMore adds more.
    qint64 searched = 0;
    for (;;) {
        const void *nl = std::memchr(data() + searched, '\n', size_t(size() - searched));
        if (nl) {
            qint64 length = static_cast<const char *>(nl) - data();
            const qint64 used = length + 1;
            // The line is returned without its LF and one CR before it.
            if (length > 0 && data()[length - 1] == '\r')
                --length;
            *line = QByteArray(data(), int(length));
            consume(used);
            return true;
        }
        searched = size();
        // Checked only while no newline is buffered: with a maxLength of 1000, 1001 unread bytes
        // without one close the link.
        if (searched > maxLength) {
            fail(QStringLiteral("line from the server longer than %1 bytes").arg(maxLength));
            close();
            return false;
        }
        if (!readMore())
            return false;
    }
}

bool MailSocket::write(const QByteArray &bytes, bool alone)
{
    if (!isOpen()) {
        // The server may have closed with the last answer read.
        fail(socket && socket->closedByPeer() ? QStringLiteral("connection closed by the server")
                                              : QStringLiteral("not connected"));
        return false;
    }
    // Filling the grace here is why each answer gets a fresh allowance.
    linkWindow.sent(clock.nsecsElapsed(), alone);
    // A command sent: its answer gets the whole grace.
    renewGrace();
    // One deadline covers the whole write, however many partial writes it takes.
    const QDeadlineTimer until(waitMs(readSeconds));
    const char *from = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const qint64 put = socket->write(from, left);
        if (put < 0) {
            fail(QStringLiteral("write failed: %1").arg(socket->errorString()));
            return false;
        }
        from += put;
        left -= put;
        // Nothing is left, so there is no reason to wait.
        if (left == 0)
            break;
        // What the server sends meanwhile is taken in, or it might wait
        // for its own writes while this one waits for it.
        bool readFailed = false; // and said why
        // The step ends a slice when the socket can take more, or when pull took bytes or failed;
        // readFailed marks the failure, whose text pull already set.
        switch (sliced(until, [this, &readFailed](int ms) {
            switch (socket->waitWritable(ms)) {
            case TlsConnection::Ready::Writable:
                return true;
            case TlsConnection::Ready::Readable:
                switch (pull()) {
                case Pulled::Bytes:
                    return true;
                case Pulled::Failed:
                    readFailed = true;
                    return true;
                case Pulled::Nothing:
                    break;
                }
                break;
            case TlsConnection::Ready::Neither:
                break;
            }
            return false;
        })) {
        case Wait::Done:
            if (!socket->isConnected()) {
                // A failed pull already gave its reason, which must not be overwritten.
                if (!readFailed)
                    fail(QStringLiteral("write failed: %1").arg(socket->errorString()));
                return false;
            }
            continue;
        case Wait::Aborted:
            failAborted();
            return false;
        case Wait::TimedOut:
            fail(outOfTime() ? QStringLiteral("write not finished in the time allowed")
                             : QStringLiteral("write not finished within %1 s").arg(readSeconds));
            break;
        case Wait::Broken:
            fail(QStringLiteral("write failed: %1").arg(socket->errorString()));
            break;
        }
        socket->abort();
        return false;
    }
    return true;
}

QString MailSocket::withoutSecret(const QString &text, const QString &secret)
{
    // An empty secret is returned unchanged rather than matched everywhere.
    if (secret.isEmpty())
        return text;
    QString masked = text;
    // Every occurrence of the secret becomes three asterisks.
    return masked.replace(secret, QStringLiteral("***"));
}

bool MailSocket::containsToken(const QList<QByteArray> &tokens, const QByteArray &token)
{
    for (const QByteArray &t : tokens) {
        // Tokens match in any letter case; the first match ends the search.
        if (t.compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
