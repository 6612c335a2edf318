#include "pop3client.h"

#include "displaytext.h"
#include "pop3multilinereader.h"

#include <algorithm>

namespace {

const qint64 maxStatusLine = 64 * 1024;

bool holdsLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

}

QByteArray Pop3Client::withUidlHeader(const QByteArray &message, const QByteArray &uidl)
{
    const int firstNl = message.indexOf('\n');
    const QByteArray eol = firstNl > 0 && message.at(firstNl - 1) != '\r' ? QByteArray("\n") : QByteArray("\r\n");

    // Walk the header fields up to the empty line that ends them.
    int pos = 0;
    const int size = message.size();
    while (pos < size) {
        int end = message.indexOf('\n', pos);
        if (end < 0)
            end = size;
        const QByteArray line = message.mid(pos, end - pos);
        if (line.isEmpty() || line == "\r")
            break;
        if (line.startsWith(' ') || line.startsWith('\t')) {
            pos = end + 1;
            continue;
        }
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("X-UIDL", Qt::CaseInsensitive) == 0) {
            QByteArray value = line.mid(colon + 1);
            // Our own field stays ours even when the message after it
            // starts with a blank, which folds it into our line.
            if (value.trimmed() == uidl)
                return message;
            int next = end + 1;
            while (next < size && (message.at(next) == ' ' || message.at(next) == '\t')) {
                int nextEnd = message.indexOf('\n', next);
                if (nextEnd < 0)
                    nextEnd = size;
                value += message.mid(next, nextEnd - next);
                next = nextEnd + 1;
            }
            value.replace('\r', "");
            if (value.trimmed() == uidl)
                return message;
        }
        pos = end + 1;
    }
    return "X-UIDL: " + uidl + eol + message;
}

Pop3Client::Pop3Client() = default;

Pop3Client::~Pop3Client() = default;

bool Pop3Client::isConnected() const
{
    return connected && socket.isOpen();
}

bool Pop3Client::hasCapability(const QByteArray &capability) const
{
    return MailSocket::containsToken(caps, capability);
}

QString Pop3Client::lastError() const
{
    return MailSocket::withoutSecret(error, secret);
}

void Pop3Client::fail(const QString &text)
{
    error = text;
}

void Pop3Client::disconnect()
{
    socket.close();
    connected = false;
    authenticated = false;
    uidlsListed = false;
    numbers.clear();
    sizesListed = false;
    sizes.clear();
    pending.clear();
}

void Pop3Client::lostConnection(const QString &what)
{
    fail(QStringLiteral("%1: %2").arg(what, socket.error()));
    disconnect();
}

// "+OK": true. "-ERR": false with the connection still usable. Anything
// else (or nothing): false and the connection dropped.
bool Pop3Client::readStatus(const QString &what, QByteArray *reply)
{
    QByteArray line;
    if (!socket.readLine(&line, maxStatusLine)) {
        lostConnection(what);
        return false;
    }
    if (line.startsWith("+OK")) {
        if (reply)
            *reply = line.mid(3).trimmed();
        return true;
    }
    if (line.startsWith("-ERR")) {
        fail(QStringLiteral("%1 failed: %2").arg(what, DisplayText::printable(line)));
        return false;
    }
    fail(QStringLiteral("%1: unexpected answer from the server: %2").arg(what, DisplayText::printable(line.left(200))));
    disconnect();
    return false;
}

bool Pop3Client::status(const QByteArray &commandLine, const QString &what, QByteArray *reply)
{
    if (unreadRequests() && !dropOpenRequests())
        return false;
    if (!socket.isOpen()) {
        fail(QStringLiteral("%1: not connected").arg(what));
        disconnect();
        return false;
    }
    if (!socket.write(commandLine + "\r\n")) {
        lostConnection(what);
        return false;
    }
    return readStatus(what, reply);
}

bool Pop3Client::readMultiLine(const QString &what, QByteArray *body)
{
    Pop3MultiLineReader reader;
    for (;;) {
        const qint64 used = reader.feed(socket.data(), socket.size());
        if (used < 0) {
            fail(QStringLiteral("%1: answer longer than %2 bytes").arg(what).arg(Pop3MultiLineReader::maxBody));
            disconnect();
            return false;
        }
        socket.consume(used);
        if (reader.isDone())
            break;
        if (!socket.waitFor(1)) {
            lostConnection(what);
            return false;
        }
    }
    *body = reader.takeBody();
    return true;
}

bool Pop3Client::multiLine(const QByteArray &commandLine, const QString &what, QByteArray *body)
{
    body->clear();
    if (!status(commandLine, what))
        return false;
    return readMultiLine(what, body);
}

bool Pop3Client::readCapabilities()
{
    caps.clear();
    QByteArray body;
    if (!multiLine("CAPA", QStringLiteral("CAPA"), &body))
        return isConnected(); // a server without CAPA just has none to tell
    for (const QByteArray &line : body.split('\n')) {
        const QByteArray name = line.trimmed().split(' ').first().toUpper();
        if (!name.isEmpty())
            caps << name;
    }
    return true;
}

bool Pop3Client::connectToHost(const QString &host, quint16 port)
{
    disconnect();
    error.clear();
    caps.clear();
    const quint16 actualPort = effectivePort(port);
    const bool implicitTls = implicitTlsForPort(port);
    const QString where = QStringLiteral("%1:%2").arg(host).arg(actualPort);
    if (!socket.open(host, actualPort, implicitTls)) {
        fail(QStringLiteral("POP3 connect to %1 failed: %2").arg(where, socket.error()));
        return false;
    }
    if (!readStatus(QStringLiteral("POP3 greeting from %1").arg(where), nullptr)) {
        disconnect();
        return false;
    }
    connected = true;
    if (!readCapabilities()) {
        disconnect();
        return false;
    }
    // On a plain port the session is encrypted before anything else, or
    // not used: USER and PASS would go out in clear text.
    if (!implicitTls) {
        if (!hasCapability("STLS")) {
            fail(QStringLiteral("server offers no STLS; the password is not sent in clear text"));
            disconnect();
            return false;
        }
        if (!status("STLS", QStringLiteral("STLS"))) {
            fail(QStringLiteral("%1; the password is not sent in clear text").arg(error));
            disconnect();
            return false;
        }
        // Nothing read in plain text survives the handshake.
        caps.clear();
        if (!socket.startTls()) {
            fail(QStringLiteral("POP3 STLS with %1 failed: %2").arg(where, socket.error()));
            disconnect();
            return false;
        }
        if (!readCapabilities()) {
            disconnect();
            return false;
        }
    }
    return true;
}

bool Pop3Client::login(const QString &user, const QString &password)
{
    if (holdsLineBreakOrNul(user) || holdsLineBreakOrNul(password)) {
        fail(QStringLiteral("POP3 login refused: the login or password holds a line break or NUL character"));
        return false;
    }
    if (!isConnected()) {
        fail(QStringLiteral("POP3 login: not connected"));
        return false;
    }
    secret = password;
    if (!socket.isEncrypted()) {
        fail(QStringLiteral("POP3 login refused: the connection is not encrypted"));
        return false;
    }
    if (!status("USER " + user.toUtf8(), QStringLiteral("USER")))
        return false;
    if (!status("PASS " + password.toUtf8(), QStringLiteral("PASS")))
        return false;
    authenticated = true;
    return true;
}

bool Pop3Client::listUidls(QList<QByteArray> *uidls)
{
    uidls->clear();
    QByteArray body;
    if (!multiLine("UIDL", QStringLiteral("UIDL"), &body))
        return false;
    QList<QPair<qint64, QByteArray>> entries;
    for (const QByteArray &raw : body.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const qint64 number = fields.first().toLongLong(&ok);
        if (fields.size() < 2 || !ok || number < 1) {
            fail(
                QStringLiteral("UIDL: malformed line from the server: %1").arg(DisplayText::printable(line.left(200))));
            return false;
        }
        entries.append(qMakePair(number, fields.at(1)));
    }
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const QPair<qint64, QByteArray> &a, const QPair<qint64, QByteArray> &b) { return a.first < b.first; });
    numbers.clear();
    for (const auto &entry : entries) {
        uidls->append(entry.second);
        if (!numbers.contains(entry.second))
            numbers.insert(entry.second, entry.first);
    }
    uidlsListed = true;
    return true;
}

bool Pop3Client::messageNumber(const QByteArray &uidl, qint64 *number)
{
    if (!uidlsListed) {
        QList<QByteArray> ignored;
        if (!listUidls(&ignored))
            return false;
    }
    const auto it = numbers.constFind(uidl);
    if (it == numbers.constEnd()) {
        fail(QStringLiteral("no message with UIDL %1").arg(DisplayText::printable(uidl)));
        return false;
    }
    *number = it.value();
    return true;
}

bool Pop3Client::listedSize(qint64 number, qint64 *size)
{
    if (!sizesListed) {
        // Asked once per session; a server that refuses LIST leaves every
        // size unknown, and a line that is no "number size" leaves that one.
        sizesListed = true;
        QByteArray body;
        if (!multiLine("LIST", QStringLiteral("LIST"), &body))
            return false;
        for (const QByteArray &raw : body.split('\n')) {
            const QList<QByteArray> fields = raw.simplified().split(' ');
            bool numberOk = false;
            bool sizeOk = false;
            const qint64 n = fields.value(0).toLongLong(&numberOk);
            const qint64 octets = fields.value(1).toLongLong(&sizeOk);
            if (fields.size() >= 2 && numberOk && sizeOk && n >= 1 && octets >= 0)
                sizes.insert(n, octets);
        }
    }
    const auto it = sizes.constFind(number);
    if (it == sizes.constEnd())
        return false;
    *size = it.value();
    return true;
}

bool Pop3Client::isWholeMessage(const QByteArray &topAnswer, qint64 listedSize)
{
    // A server that cuts TOP sends fewer bytes than it lists. More come
    // where it ends a last line that had no break (after a bare CR, say)
    // before the final dot; RETR answers with the very same bytes.
    return topAnswer.size() >= listedSize;
}

bool Pop3Client::retrieve(const QByteArray &uidl, QByteArray *message)
{
    message->clear();
    // The answer taken must be this message's, not one asked for before.
    if (!pending.empty() && !dropOpenRequests())
        return false;
    return requestMessage(uidl) && takeMessage(message);
}

Pop3Client::Load Pop3Client::inFlight() const
{
    Load load;
    for (const PendingMessage &request : pending) {
        if (!request.sent)
            continue;
        ++load.requests;
        if (request.size < 0)
            load.sized = false;
        else
            load.bytes += request.size;
    }
    return load;
}

bool Pop3Client::fits(const PendingMessage &request) const
{
    const Load load = inFlight();
    // One message at a time is always allowed, however large.
    if (load.requests == 0)
        return true;
    return hasCapability("PIPELINING") && load.sized && request.size >= 0 && load.requests < maxRequests &&
           load.bytes + request.size <= maxBytesInFlight;
}

bool Pop3Client::canRequest() const
{
    for (const PendingMessage &request : pending) {
        if (!request.sent)
            return false;
    }
    const Load load = inFlight();
    return load.requests == 0 ||
           (hasCapability("PIPELINING") && load.sized && load.requests < maxRequests && load.bytes < maxBytesInFlight);
}

bool Pop3Client::unreadRequests() const
{
    for (const PendingMessage &request : pending) {
        if (request.sent && !request.read)
            return true;
    }
    return false;
}

bool Pop3Client::requestMessage(const QByteArray &uidl)
{
    qint64 number = 0;
    if (!messageNumber(uidl, &number))
        return false;
    // RETR marks the message read on many servers; TOP with every line of
    // the body does not. Its answer counts only when it is the whole
    // message (isWholeMessage), else RETR fetches the message. The size
    // also bounds what is asked for ahead.
    PendingMessage request;
    request.uidl = uidl;
    request.number = number;
    const bool sized = (hasCapability("TOP") || hasCapability("PIPELINING")) && listedSize(number, &request.size);
    if (!sized)
        request.size = -1;
    request.top = sized && hasCapability("TOP");
    if (!isConnected())
        return false;
    pending.push_back(request);
    return sendWaiting();
}

bool Pop3Client::sendWaiting()
{
    for (PendingMessage &request : pending) {
        if (request.sent)
            continue;
        if (!fits(request))
            return true; // goes out once earlier answers are taken
        const QByteArray commandLine =
            request.top ? "TOP " + QByteArray::number(request.number) + ' ' + QByteArray::number(allLines)
                        : "RETR " + QByteArray::number(request.number);
        if (!socket.write(commandLine + "\r\n")) {
            lostConnection(QString::fromLatin1(commandLine));
            return false;
        }
        request.sent = true;
    }
    return true;
}

bool Pop3Client::readAnswer(PendingMessage *request)
{
    const QString what =
        request->top ? QStringLiteral("TOP %1").arg(request->number) : QStringLiteral("RETR %1").arg(request->number);
    request->read = true;
    request->answered = readStatus(what, nullptr) && readMultiLine(what, &request->body);
    return isConnected();
}

bool Pop3Client::takeMessage(QByteArray *message)
{
    message->clear();
    if (pending.empty()) {
        fail(QStringLiteral("no message asked for"));
        return false;
    }
    // Every earlier answer is taken: the oldest request goes out now if it
    // had to wait.
    if (!pending.front().sent && !sendWaiting())
        return false;
    if (!pending.front().read && !readAnswer(&pending.front())) {
        pending.clear();
        return false;
    }
    const PendingMessage request = pending.front();
    pending.pop_front();
    if (request.answered && (!request.top || isWholeMessage(request.body, request.size))) {
        *message = withUidlHeader(request.body, request.uidl);
        // A send that fails drops the connection; the next take tells why.
        sendWaiting();
        return true;
    }
    if (!request.top || !isConnected())
        return false; // RETR refused, or the connection is gone
    // TOP did not serve: RETR, once the answers still on their way are in
    // (they are kept for their turn).
    for (PendingMessage &later : pending) {
        if (later.sent && !later.read && !readAnswer(&later)) {
            pending.clear();
            return false;
        }
    }
    QByteArray body;
    if (!multiLine("RETR " + QByteArray::number(request.number), QStringLiteral("RETR %1").arg(request.number), &body))
        return false;
    *message = withUidlHeader(body, request.uidl);
    sendWaiting();
    return true;
}

// Another command may only go out once the answers on their way are read.
bool Pop3Client::dropOpenRequests()
{
    for (PendingMessage &request : pending) {
        if (request.sent && !request.read && !readAnswer(&request))
            break;
    }
    pending.clear();
    return isConnected();
}

void Pop3Client::dropRequests()
{
    dropOpenRequests();
}

bool Pop3Client::retrieveHeader(const QByteArray &uidl, QByteArray *header)
{
    header->clear();
    qint64 number = 0;
    if (!messageNumber(uidl, &number))
        return false;
    QByteArray body;
    if (multiLine("TOP " + QByteArray::number(number) + " 0", QStringLiteral("TOP %1 0").arg(number), &body)) {
        *header = withUidlHeader(body, uidl);
        return true;
    }
    if (!isConnected())
        return false;
    return retrieve(uidl, header);
}

bool Pop3Client::quit()
{
    if (!isConnected()) {
        disconnect();
        return false;
    }
    const bool ok = status("QUIT", QStringLiteral("QUIT"));
    disconnect();
    return ok;
}
