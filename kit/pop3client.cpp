#include "pop3client.h"

#include "displaytext.h"
#include "pop3multilinereader.h"

#include <utility>

namespace {

const qint64 maxStatusLine = 64 * 1024;

bool holdsLineBreakOrNul(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

}

QByteArray Pop3Client::withUidlHeader(QByteArray message, const QByteArray &uidl)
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
    // In place: prepend(QByteArray) would copy the message.
    const QByteArray field = "X-UIDL: " + uidl + eol;
    return message.prepend(field.constData(), field.size());
}

Pop3Client::Pop3Client() = default;

Pop3Client::~Pop3Client() = default;

bool Pop3Client::isConnected() const
{
    return connected && socket.isOpen();
}

bool Pop3Client::stillConnected()
{
    return connected && socket.poll();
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
    endCause.clear();
    clearPending();
    keptAnswers = 0;
}

void Pop3Client::endSession()
{
    endCause = error;
    socket.close();
    connected = false;
    authenticated = false;
}

bool Pop3Client::ended(const QString &what)
{
    if (connected)
        return false;
    fail(endCause.isEmpty() ? QStringLiteral("%1: not connected").arg(what) : endCause);
    return true;
}

void Pop3Client::lostConnection(const QString &what)
{
    fail(QStringLiteral("%1: %2").arg(what, socket.error()));
    endSession();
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
        refusal = line;
        return false;
    }
    fail(QStringLiteral("%1: unexpected answer from the server: %2").arg(what, DisplayText::printable(line.left(200))));
    endSession();
    return false;
}

bool Pop3Client::status(const QByteArray &commandLine, const QString &what, QByteArray *reply)
{
    if ((unreadRequests() && !dropOpenRequests()) || ended(what))
        return false;
    if (!socket.write(commandLine + "\r\n", true)) {
        lostConnection(what);
        return false;
    }
    return readStatus(what, reply);
}

bool Pop3Client::readMultiLine(const QString &what, QByteArray *body)
{
    Pop3MultiLineReader reader(body != nullptr);
    for (;;) {
        const qint64 used = reader.feed(socket.data(), socket.size());
        if (used < 0) {
            fail(QStringLiteral("%1: answer longer than %2 bytes").arg(what).arg(Pop3MultiLineReader::maxBody));
            endSession();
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
    if (body)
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
    const QString where = host + QLatin1Char(':') + QString::number(actualPort);
    server = where;
    if (!socket.open(host, actualPort, implicitTls)) {
        fail(QStringLiteral("POP3 connect to %1 failed: %2").arg(where, socket.error()));
        return false;
    }
    // A server of another protocol (IMAP's "* OK", SMTP's "220") is told
    // by its greeting, which is shown whole.
    QByteArray greeting;
    if (!socket.readLine(&greeting, maxStatusLine)) {
        fail(QStringLiteral("POP3 greeting from %1 failed: %2").arg(where, socket.error()));
        disconnect();
        return false;
    }
    if (!greeting.startsWith("+OK")) {
        fail(greeting.startsWith("-ERR") ? QStringLiteral("POP3 server %1 refused the connection: %2")
                                               .arg(where, DisplayText::printable(greeting.left(1000)))
                                         : QStringLiteral("the server at %1 does not speak POP3; its greeting: \"%2\"")
                                               .arg(where, DisplayText::printable(greeting.left(1000))));
        disconnect();
        return false;
    }
    connected = true;
    ++sessions;
    if (!readCapabilities()) {
        disconnect();
        return false;
    }
    // On a plain port the session is encrypted before anything else, or
    // not used: USER and PASS would go out in clear text.
    if (!implicitTls) {
        if (!hasCapability("STLS")) {
            fail(QStringLiteral("POP3 server %1 offers no STLS; the password is not sent in clear text").arg(where));
            disconnect();
            return false;
        }
        if (!status("STLS", QStringLiteral("STLS"))) {
            fail(QStringLiteral("POP3 server %1: %2; the password is not sent in clear text").arg(where, error));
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
    if (!status("USER " + user.toUtf8(), QStringLiteral("USER")) ||
        !status("PASS " + password.toUtf8(), QStringLiteral("PASS"))) {
        // An -ERR (the connection stays): a code that names another cause
        // ([IN-USE], [LOGIN-DELAY], [SYS/TEMP]...) is not blamed on the
        // password.
        if (isConnected()) {
            const bool credentials = !refusal.startsWith("-ERR [") || refusal.startsWith("-ERR [AUTH]");
            fail(QStringLiteral("POP3 server %1 refused the %2: %3")
                     .arg(server, credentials ? QStringLiteral("user name or password") : QStringLiteral("login"),
                          DisplayText::printable(refusal)));
        }
        return false;
    }
    authenticated = true;
    return true;
}

bool Pop3Client::listMessages(Pop3List *messages)
{
    messages->clear();
    if ((unreadRequests() && !dropOpenRequests()) || ended(QStringLiteral("UIDL")))
        return false;
    clearPending();
    // Both lists in one round trip where the server takes commands ahead.
    const bool together = hasCapability("PIPELINING");
    if (!socket.write(together ? QByteArray("UIDL\r\nLIST\r\n") : QByteArray("UIDL\r\n"), true)) {
        lostConnection(QStringLiteral("UIDL"));
        return false;
    }
    QByteArray uidls;
    // An answer that came whole counts, even where the server closed
    // behind it: the next command tells.
    const bool uidlOk = readStatus(QStringLiteral("UIDL"), nullptr) && readMultiLine(QStringLiteral("UIDL"), &uidls);
    if (!connected)
        return false;
    const QString uidlError = error;
    QByteArray list;
    bool listOk = false;
    if (together) {
        listOk = readStatus(QStringLiteral("LIST"), nullptr) && readMultiLine(QStringLiteral("LIST"), &list);
        if (!connected)
            return false;
    }
    if (!uidlOk) {
        fail(uidlError);
        return false;
    }
    QString malformed;
    if (!messages->readUidl(std::move(uidls), &malformed)) {
        fail(malformed);
        return false;
    }
    if (!together && !messages->isEmpty()) {
        listOk = multiLine("LIST", QStringLiteral("LIST"), &list);
        if (!connected) {
            messages->clear();
            return false;
        }
    }
    if (listOk)
        messages->applySizes(list);
    return true;
}

bool Pop3Client::isWholeMessage(const QByteArray &topAnswer, qint64 listedSize)
{
    // A server that cuts TOP sends fewer bytes than it lists. More come
    // where it ends a last line that had no break (after a bare CR, say)
    // before the final dot; RETR answers with the very same bytes.
    return topAnswer.size() >= listedSize;
}

bool Pop3Client::retrieve(const Pop3Message &message, QByteArray *out)
{
    out->clear();
    // The answer taken must be this message's, not one asked for before.
    if (!pending.empty() && !dropOpenRequests())
        return false;
    return requestMessage(message) && takeMessage(out);
}

Pop3Client::Load Pop3Client::inFlight() const
{
    Load load;
    load.requests = sentCount;
    load.bytes = sentBytes;
    load.sized = sentUnsized == 0;
    return load;
}

bool Pop3Client::fits(const PendingMessage &request) const
{
    const Load load = inFlight();
    // One message at a time is always allowed, however large.
    if (load.requests == 0)
        return true;
    return hasCapability("PIPELINING") && load.requests < requestCap() && load.sized && request.bytes >= 0 &&
           load.bytes + request.bytes <= window();
}

bool Pop3Client::canRequest() const
{
    if (sentCount < int(pending.size()))
        return false;
    const Load load = inFlight();
    return load.requests == 0 ||
           (hasCapability("PIPELINING") && load.requests < requestCap() && load.sized && load.bytes < window());
}

bool Pop3Client::unreadRequests() const
{
    return sentCount > readCount;
}

void Pop3Client::clearPending()
{
    pending.clear();
    sentCount = 0;
    readCount = 0;
    sentBytes = 0;
    sentUnsized = 0;
}

bool Pop3Client::requestMessage(const Pop3Message &message)
{
    return request(message, false);
}

bool Pop3Client::requestHeader(const Pop3Message &message)
{
    return request(message, true);
}

QString Pop3Client::commandName(const PendingMessage &request)
{
    return !request.top     ? QStringLiteral("RETR %1").arg(request.number)
           : request.header ? QStringLiteral("TOP %1 0").arg(request.number)
                            : QStringLiteral("TOP %1").arg(request.number);
}

bool Pop3Client::request(const Pop3Message &message, bool header)
{
    if (ended(QStringLiteral("POP3")))
        return false;
    // RETR marks the message read on many servers; TOP with every line of
    // the body does not. Its answer counts only when it is the whole
    // message (isWholeMessage), else RETR fetches the message. The size
    // also bounds what is asked for ahead. A header is asked by TOP
    // whatever CAPA says, as a server without CAPA may still have it.
    PendingMessage request;
    request.number = message.number;
    request.size = message.size;
    request.uidl = message.uidlBytes();
    request.header = header;
    if (header)
        request.bytes = message.size >= 0 ? qMin(message.size, headerBytes) : -1;
    else
        // A size no answer may have is none: the message goes alone. So
        // each in flight counts at most a gigabyte, and their sum stays
        // far from overflowing.
        request.bytes = message.size <= Pop3MultiLineReader::maxBody ? message.size : -1;
    request.top = header || (message.size >= 0 && hasCapability("TOP"));
    pending.push_back(request);
    return sendWaiting();
}

// The requests sent are the first sentCount of pending, those read the
// first readCount: both go in order.
bool Pop3Client::sendWaiting()
{
    while (sentCount < int(pending.size())) {
        PendingMessage &request = pending[size_t(sentCount)];
        if (!fits(request))
            return true; // goes out once earlier answers are taken
        const QByteArray number = QByteArray::number(request.number);
        const QByteArray commandLine =
            request.top ? "TOP " + number + ' ' + QByteArray::number(request.header ? 0 : allLines) : "RETR " + number;
        if (!socket.write(commandLine + "\r\n", !unreadRequests())) {
            lostConnection(commandName(request));
            return false;
        }
        request.sent = true;
        ++sentCount;
        if (request.bytes < 0)
            ++sentUnsized;
        else
            sentBytes += request.bytes;
    }
    return true;
}

bool Pop3Client::nextAnswerCame(bool keep)
{
    const QString what = commandName(pending[size_t(readCount)]);
    if (ended(what))
        return false;
    // Either read may end the session: the request is marked only once
    // its answer is in.
    QByteArray body;
    bool answered = false;
    if (readStatus(what, nullptr))
        answered = readMultiLine(what, keep ? &body : nullptr);
    if (!connected)
        return false;
    PendingMessage &request = pending[size_t(readCount)];
    ++readCount;
    request.read = true;
    request.answered = answered;
    request.body = std::move(body);
    return true;
}

bool Pop3Client::takeMessage(QByteArray *message)
{
    message->clear();
    if (pending.empty()) {
        fail(QStringLiteral("no message asked for"));
        return false;
    }
    // Every earlier answer is taken: the oldest request goes out now if it
    // had to wait. An answer that came whole is taken even where the
    // session ended behind it; a take that cannot come tells why it ended.
    bool came = pending.front().read;
    if (!came && !ended(commandName(pending.front())) && (pending.front().sent || sendWaiting()))
        came = nextAnswerCame(true);
    PendingMessage request = std::move(pending.front());
    pending.pop_front();
    if (request.sent) {
        --sentCount;
        if (request.bytes < 0)
            --sentUnsized;
        else
            sentBytes -= request.bytes;
    }
    if (request.read)
        --readCount;
    if (!came)
        return false;
    if (request.bytes >= 0)
        keptAnswers = keptSize(request.body.size(), request.bytes) ? keptAnswers + 1 : 0;
    if (request.answered && (!request.top || request.header || isWholeMessage(request.body, request.size))) {
        *message = withUidlHeader(std::move(request.body), request.uidl);
        // A send that fails ends the session; the next take tells why.
        if (isConnected())
            sendWaiting();
        return true;
    }
    if (!request.top)
        return false; // RETR refused: readStatus said why
    // TOP did not serve: RETR, once the answers still on their way are in
    // (they are kept for their turn).
    while (unreadRequests()) {
        if (!nextAnswerCame(true))
            return false;
    }
    const qint64 number = request.number;
    QByteArray body;
    if (!multiLine("RETR " + QByteArray::number(number), QStringLiteral("RETR %1").arg(number), &body))
        return false;
    *message = withUidlHeader(std::move(body), request.uidl);
    if (isConnected())
        sendWaiting();
    return true;
}

// Another command may only go out once the answers on their way are read:
// each is read to its end and let go, none held.
bool Pop3Client::dropOpenRequests()
{
    while (unreadRequests() && nextAnswerCame(false)) {
    }
    clearPending();
    return connected;
}

void Pop3Client::dropRequests()
{
    dropOpenRequests();
}

bool Pop3Client::retrieveHeader(const Pop3Message &message, QByteArray *header)
{
    header->clear();
    if (!pending.empty() && !dropOpenRequests())
        return false;
    return requestHeader(message) && takeMessage(header);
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
