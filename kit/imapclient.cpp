#include "imapclient.h"

#include "displaytext.h"
#include "imapresponseparser.h"
#include "imaputf7.h"

#include <QHash>

namespace {

QString statusText(const ImapResponse &r)
{
    QString text = QString::fromLatin1(r.status);
    if (!r.code.isEmpty())
        text += QStringLiteral(" [%1]").arg(
            DisplayText::printable(r.codeText.isEmpty() ? r.code : r.code + ' ' + r.codeText));
    if (!r.text.isEmpty())
        text += QLatin1Char(' ') + DisplayText::printable(r.text);
    return text;
}

}

bool ImapMailbox::hasFlag(const char *flag) const
{
    for (const QByteArray &f : flags) {
        if (f.compare(flag, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool ImapMailbox::isSelectable() const
{
    return !hasFlag("\\Noselect") && !hasFlag("\\NonExistent");
}

bool ImapMailbox::hasInferiors() const
{
    return !hasFlag("\\Noinferiors") && !hasFlag("\\HasNoChildren");
}

bool ImapMailbox::isMarked() const
{
    return hasFlag("\\Marked");
}

ImapClient::ImapClient() = default;

ImapClient::~ImapClient() = default;

bool ImapClient::isConnected() const
{
    return connected && socket.isOpen();
}

bool ImapClient::hasCapability(const QByteArray &capability) const
{
    return MailSocket::containsToken(caps, capability);
}

QString ImapClient::lastError() const
{
    return MailSocket::withoutSecret(error, secret);
}

void ImapClient::fail(const QString &text)
{
    error = text;
}

void ImapClient::disconnect()
{
    socket.close();
    connected = false;
    authenticated = false;
    selected = false;
    messageCount = 0;
    validity = 0;
    nextUid = 0;
    pending.clear();
}

void ImapClient::lostConnection(const QString &what)
{
    QString text = QStringLiteral("%1: %2").arg(what, error);
    if (!byeText.isEmpty())
        text += QStringLiteral(" (BYE %1)").arg(DisplayText::printable(byeText));
    fail(text);
    disconnect();
}

bool ImapClient::readResponse(ImapResponse *response)
{
    for (;;) {
        qint64 consumed = 0;
        qint64 needed = 0;
        QString why;
        switch (ImapResponseParser::parse(socket.data(), socket.size(), response, &consumed, &needed, &why)) {
        case ImapResponseParser::Complete:
            socket.consume(consumed);
            return true;
        case ImapResponseParser::Malformed:
            socket.close();
            fail(QStringLiteral("malformed response from the server: %1").arg(why));
            return false;
        case ImapResponseParser::Incomplete:
            if (!socket.waitFor(needed)) {
                fail(socket.error());
                return false;
            }
            break;
        }
    }
}

void ImapClient::takeCapabilities(const ImapResponse &response)
{
    if (response.name == "CAPABILITY") {
        caps.clear();
        for (const ImapValue &v : response.values)
            caps << v.text.toUpper();
    } else if (response.code == "CAPABILITY") {
        caps.clear();
        for (const QByteArray &c : response.codeText.split(' ')) {
            if (!c.isEmpty())
                caps << c.toUpper();
        }
    }
}

void ImapClient::untagged(const ImapResponse &response, const DataHandler &onData)
{
    if (response.status == "BYE")
        byeText = response.text;
    takeCapabilities(response);
    if (response.name == "EXISTS" && response.number >= 0)
        messageCount = response.number;
    else if (response.status == "OK" && response.code == "UIDVALIDITY")
        validity = response.codeText.trimmed().toLongLong();
    else if (response.status == "OK" && response.code == "UIDNEXT")
        nextUid = response.codeText.trimmed().toLongLong();
    else if (response.name == "EXPUNGE" && messageCount > 0)
        --messageCount;
    if (onData)
        onData(response);
}

// Adds value as an IMAP string: quoted when that can carry it, else a
// literal, which ends the current part (the server must ask for the rest).
bool ImapClient::appendString(QList<QByteArray> *parts, const QByteArray &value)
{
    bool plain = true;
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0)
            return false;
        if (u == '\r' || u == '\n' || u >= 0x80)
            plain = false;
    }
    if (plain) {
        QByteArray q = "\"";
        for (char c : value) {
            if (c == '"' || c == '\\')
                q += '\\';
            q += c;
        }
        q += '"';
        parts->last() += q;
        return true;
    }
    parts->last() += '{' + QByteArray::number(value.size()) + "}\r\n";
    parts->append(value);
    return true;
}

// Sends one command, literal by literal, and reads up to its tagged answer.
// false when the connection broke; the tagged answer is in *done otherwise.
bool ImapClient::command(const QList<QByteArray> &parts, ImapResponse *done, const DataHandler &onData,
                         const QString &label)
{
    if (!pending.empty() && !dropOpenFetches())
        return false;
    if (!socket.isOpen()) {
        fail(QStringLiteral("not connected"));
        disconnect();
        return false;
    }
    const QByteArray tag = 'A' + QByteArray::number(++tagCounter).rightJustified(4, '0');
    const QString verb = label.isEmpty() ? QString::fromLatin1(parts.first().left(parts.first().indexOf(' '))) : label;
    for (int i = 0; i < parts.size(); ++i) {
        QByteArray out = i == 0 ? tag + ' ' + parts.at(i) : parts.at(i);
        if (i == parts.size() - 1)
            out += "\r\n";
        if (!socket.write(out)) {
            fail(socket.error());
            lostConnection(verb);
            return false;
        }
        if (i == parts.size() - 1)
            break;
        // A literal follows: wait for the server's go-ahead.
        for (;;) {
            ImapResponse r;
            if (!readResponse(&r)) {
                lostConnection(verb);
                return false;
            }
            if (r.kind == ImapResponse::Continuation)
                break;
            if (r.kind == ImapResponse::Untagged) {
                untagged(r, onData);
                continue;
            }
            if (r.tag != tag) {
                fail(QStringLiteral("%1: answer for an unknown tag").arg(verb));
                disconnect();
                return false;
            }
            *done = r;
            return true;
        }
    }
    return readUntilTagged(tag, verb, done, onData);
}

bool ImapClient::readUntilTagged(const QByteArray &tag, const QString &verb, ImapResponse *done,
                                 const DataHandler &onData)
{
    for (;;) {
        ImapResponse r;
        if (!readResponse(&r)) {
            lostConnection(verb);
            return false;
        }
        if (r.kind == ImapResponse::Untagged) {
            untagged(r, onData);
            continue;
        }
        if (r.kind == ImapResponse::Continuation)
            continue;
        if (r.tag != tag) {
            fail(QStringLiteral("%1: answer for an unknown tag").arg(verb));
            disconnect();
            return false;
        }
        takeCapabilities(r);
        *done = r;
        return true;
    }
}

// Another command may only go out once the open FETCHes' answers are read.
bool ImapClient::dropOpenFetches()
{
    while (!pending.empty()) {
        ImapFetchResult dropped;
        finishFetch(&dropped);
    }
    return isConnected();
}

bool ImapClient::simpleCommand(const QByteArray &text, const QString &what, ImapResponse *done)
{
    ImapResponse r;
    if (!command(QList<QByteArray>() << text, &r))
        return false;
    if (done)
        *done = r;
    if (r.status != "OK") {
        fail(QStringLiteral("%1 failed: %2").arg(what, statusText(r)));
        return false;
    }
    return true;
}

bool ImapClient::connectToHost(const QString &hostName, quint16 portNumber)
{
    disconnect();
    error.clear();
    byeText.clear();
    caps.clear();
    host = hostName;
    port = portNumber;
    const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
    const bool implicitTls = implicitTlsForPort(port);
    if (!socket.open(host, port, implicitTls)) {
        fail(QStringLiteral("IMAP connect to %1 failed: %2").arg(where, socket.error()));
        return false;
    }
    ImapResponse greeting;
    if (!readResponse(&greeting)) {
        fail(QStringLiteral("IMAP greeting from %1 failed: %2").arg(where, error));
        disconnect();
        return false;
    }
    if (greeting.kind != ImapResponse::Untagged || (greeting.status != "OK" && greeting.status != "PREAUTH")) {
        fail(QStringLiteral("IMAP server %1 refused the connection: %2").arg(where, statusText(greeting)));
        disconnect();
        return false;
    }
    const bool preauth = greeting.status == "PREAUTH";
    takeCapabilities(greeting);
    connected = true;
    // On a plain port the session is encrypted before anything else, or
    // not used: LOGIN would carry the password in clear text.
    if (!implicitTls && preauth) {
        fail(QStringLiteral("server skipped STARTTLS with PREAUTH; the session is not used unencrypted"));
        disconnect();
        return false;
    }
    if (caps.isEmpty() && !simpleCommand("CAPABILITY", QStringLiteral("CAPABILITY"))) {
        disconnect();
        return false;
    }
    if (!implicitTls) {
        if (!hasCapability("STARTTLS")) {
            fail(QStringLiteral("server offers no STARTTLS; the password is not sent in clear text"));
            disconnect();
            return false;
        }
        if (!simpleCommand("STARTTLS", QStringLiteral("STARTTLS"))) {
            fail(QStringLiteral("%1; the password is not sent in clear text").arg(error));
            disconnect();
            return false;
        }
        // Whatever came in plain text (capabilities included) is not
        // trusted past the handshake: drop it and ask again.
        caps.clear();
        if (!socket.startTls()) {
            fail(QStringLiteral("IMAP STARTTLS with %1 failed: %2").arg(where, socket.error()));
            disconnect();
            return false;
        }
        if (!simpleCommand("CAPABILITY", QStringLiteral("CAPABILITY"))) {
            disconnect();
            return false;
        }
    }
    authenticated = preauth;
    return true;
}

bool ImapClient::login(const QString &user, const QString &password)
{
    if (!isConnected()) {
        fail(QStringLiteral("LOGIN: not connected"));
        return false;
    }
    if (authenticated)
        return true;
    secret = password;
    if (!socket.isEncrypted()) {
        fail(QStringLiteral("LOGIN refused: the connection is not encrypted"));
        return false;
    }
    if (hasCapability("LOGINDISABLED")) {
        fail(QStringLiteral("LOGIN refused: the server does not allow LOGIN on this connection (LOGINDISABLED)"));
        return false;
    }
    QList<QByteArray> parts;
    parts << QByteArray("LOGIN ");
    bool sendable = appendString(&parts, user.toUtf8());
    parts.last() += ' ';
    sendable = sendable && appendString(&parts, password.toUtf8());
    if (!sendable) {
        fail(QStringLiteral("LOGIN refused: the login or password holds a NUL character"));
        return false;
    }
    ImapResponse r;
    if (!command(parts, &r))
        return false;
    if (r.status != "OK") {
        fail(QStringLiteral("LOGIN failed: %1").arg(statusText(r)));
        return false;
    }
    authenticated = true;
    return true;
}

bool ImapClient::listMailboxes(QVector<ImapMailbox> *mailboxes)
{
    mailboxes->clear();
    if (!isConnected()) {
        fail(QStringLiteral("LIST: not connected"));
        return false;
    }
    QVector<ImapMailbox> found;
    QHash<QByteArray, ImapMailbox> statuses;
    const bool withStatus = hasCapability("LIST-STATUS");
    const QByteArray list = withStatus
                                ? QByteArray("LIST \"\" \"*\" RETURN (CHILDREN STATUS (MESSAGES UIDNEXT UIDVALIDITY))")
                                : QByteArray("LIST \"\" \"*\"");
    ImapResponse r;
    const bool ok = command(QList<QByteArray>() << list, &r, [&](const ImapResponse &d) {
        ImapMailbox status;
        QByteArray statusName;
        if (takeStatus(d, &statusName, &status)) {
            statuses.insert(statusName, status);
            return;
        }
        if (d.name != "LIST" || d.values.size() < 3)
            return;
        const ImapValue &flags = d.values.at(0);
        const ImapValue &separator = d.values.at(1);
        const ImapValue &name = d.values.at(2);
        if (flags.type != ImapValue::List || name.type == ImapValue::List || name.type == ImapValue::Nil ||
            separator.type == ImapValue::List)
            return;
        ImapMailbox box;
        for (const ImapValue &f : flags.items)
            box.flags << f.text;
        box.separator = separator.bytes();
        box.rawName = name.text;
        box.name = ImapUtf7::decodeName(name.text);
        found.append(box);
    });
    if (!ok)
        return false;
    if (r.status != "OK") {
        fail(QStringLiteral("LIST failed: %1").arg(statusText(r)));
        return false;
    }
    for (ImapMailbox &box : found) {
        const auto status = statuses.constFind(box.rawName);
        if (status != statuses.constEnd()) {
            box.hasStatus = true;
            box.messages = status->messages;
            box.uidNext = status->uidNext;
            box.uidValidity = status->uidValidity;
        }
    }
    *mailboxes = found;
    return true;
}

bool ImapClient::takeStatus(const ImapResponse &d, QByteArray *name, ImapMailbox *status)
{
    if (d.name != "STATUS" || d.values.size() < 2 || d.values.at(0).type == ImapValue::List ||
        d.values.at(1).type != ImapValue::List)
        return false;
    *name = d.values.at(0).bytes();
    const QVector<ImapValue> &items = d.values.at(1).items;
    for (int i = 0; i + 1 < items.size(); i += 2) {
        bool number = false;
        const qint64 value = items.at(i + 1).toNumber(&number);
        if (!number)
            continue;
        if (items.at(i).isAtom("MESSAGES"))
            status->messages = value;
        else if (items.at(i).isAtom("UIDNEXT"))
            status->uidNext = value;
        else if (items.at(i).isAtom("UIDVALIDITY"))
            status->uidValidity = value;
    }
    status->hasStatus = true;
    return true;
}

bool ImapClient::statusOf(QVector<ImapMailbox *> mailboxes)
{
    if (!isConnected()) {
        fail(QStringLiteral("STATUS: not connected"));
        return false;
    }
    if (!pending.empty() && !dropOpenFetches())
        return false;
    // Every STATUS goes out first: one round trip for them all.
    QList<QByteArray> tags;
    QVector<ImapMailbox *> asked;
    for (ImapMailbox *box : mailboxes) {
        QList<QByteArray> parts;
        parts << QByteArray("STATUS ");
        // A name that needs a literal waits for the server's go-ahead:
        // asked alone, below.
        if (!appendString(&parts, box->rawName) || parts.size() > 1)
            continue;
        const QByteArray tag = 'A' + QByteArray::number(++tagCounter).rightJustified(4, '0');
        if (!socket.write(tag + ' ' + parts.first() + " (MESSAGES UIDNEXT UIDVALIDITY)\r\n")) {
            fail(socket.error());
            lostConnection(QStringLiteral("STATUS"));
            return false;
        }
        tags << tag;
        asked << box;
    }
    auto take = [&](const ImapResponse &d) {
        ImapMailbox status;
        QByteArray name;
        if (!takeStatus(d, &name, &status))
            return;
        for (ImapMailbox *box : mailboxes) {
            if (box->rawName == name) {
                box->hasStatus = true;
                box->messages = status.messages;
                box->uidNext = status.uidNext;
                box->uidValidity = status.uidValidity;
            }
        }
    };
    for (const QByteArray &tag : qAsConst(tags)) {
        ImapResponse r;
        if (!readUntilTagged(tag, QStringLiteral("STATUS"), &r, take))
            return false;
    }
    for (ImapMailbox *box : mailboxes) {
        if (asked.contains(box))
            continue;
        QList<QByteArray> parts;
        parts << QByteArray("STATUS ");
        if (!appendString(&parts, box->rawName))
            continue;
        parts.last() += " (MESSAGES UIDNEXT UIDVALIDITY)";
        ImapResponse r;
        if (!command(parts, &r, take))
            return false;
    }
    return true;
}

bool ImapClient::examine(const QByteArray &rawName, qint64 *exists, qint64 searchUid, qint64 *first, bool *searched)
{
    if (searched)
        *searched = false;
    if (first)
        *first = 0;
    if (exists)
        *exists = 0;
    selected = false;
    messageCount = 0;
    validity = 0;
    nextUid = 0;
    if (!isConnected()) {
        fail(QStringLiteral("EXAMINE: not connected"));
        return false;
    }
    QList<QByteArray> parts;
    parts << QByteArray("EXAMINE ");
    if (!appendString(&parts, rawName)) {
        fail(QStringLiteral("EXAMINE refused: the mailbox name holds a NUL character"));
        return false;
    }
    // The search goes out with the EXAMINE (a name sent as a literal waits
    // for the go-ahead: no search then); it is answered after it.
    QByteArray searchTag;
    if (first && searched && searchUid >= 1 && searchUid <= maxUid && parts.size() == 1 && pending.empty() &&
        socket.isOpen()) {
        const QByteArray examineTag = 'A' + QByteArray::number(++tagCounter).rightJustified(4, '0');
        searchTag = 'A' + QByteArray::number(++tagCounter).rightJustified(4, '0');
        if (!socket.write(examineTag + ' ' + parts.first() + "\r\n" + searchTag + ' ' + firstFromUidCommand(searchUid) +
                          "\r\n")) {
            fail(socket.error());
            lostConnection(QStringLiteral("EXAMINE"));
            return false;
        }
        ImapResponse r;
        if (!readUntilTagged(examineTag, QStringLiteral("EXAMINE"), &r, DataHandler()))
            return false;
        const bool opened = r.status == "OK";
        if (!opened) {
            messageCount = 0;
            fail(QStringLiteral("EXAMINE %1 failed: %2").arg(DisplayText::printable(rawName), statusText(r)));
        }
        ImapResponse s;
        if (!readUntilTagged(searchTag, QStringLiteral("SEARCH"), &s,
                             [first](const ImapResponse &d) { takeFirst(d, first); }))
            return false;
        *searched = opened && s.status == "OK";
        if (!*searched)
            *first = 0;
        if (!opened)
            return false;
    } else {
        ImapResponse r;
        if (!command(parts, &r))
            return false;
        if (r.status != "OK") {
            messageCount = 0;
            fail(QStringLiteral("EXAMINE %1 failed: %2").arg(DisplayText::printable(rawName), statusText(r)));
            return false;
        }
    }
    selected = true;
    if (exists)
        *exists = messageCount;
    return true;
}

bool ImapClient::fetch(qint64 first, qint64 count, FetchPart part, ImapFetchResult *result)
{
    if (!beginFetch(first, count, part)) {
        *result = ImapFetchResult();
        for (qint64 n = first; count >= 1 && count <= 1000000 && n < first + count; ++n)
            result->missing << n;
        return false;
    }
    return finishFetch(result);
}

bool ImapClient::beginFetch(qint64 first, qint64 count, FetchPart part)
{
    if (!isConnected() || !selected) {
        fail(QStringLiteral("FETCH: no mailbox selected"));
        return false;
    }
    // The missing-list is built per number, so keep ranges sane.
    if (first < 1 || count < 1 || count > 1000000) {
        fail(QStringLiteral("FETCH: no sound range (%1, %2)").arg(first).arg(count));
        return false;
    }
    const qint64 last = first + count - 1;
    const QByteArray range =
        count == 1 ? QByteArray::number(first) : QByteArray::number(first) + ':' + QByteArray::number(last);
    const QByteArray request = part == HeaderOnly ? QByteArray("UID BODY.PEEK[HEADER]")
                               : part == UidOnly  ? QByteArray("UID")
                               : part == SizeOnly ? QByteArray("RFC822.SIZE")
                                                  : QByteArray("UID BODY.PEEK[]");
    const QString what = QStringLiteral("FETCH %1").arg(QString::fromLatin1(range));
    const QByteArray tag = 'A' + QByteArray::number(++tagCounter).rightJustified(4, '0');
    if (!socket.write(tag + " FETCH " + range + " (" + request + ")\r\n")) {
        fail(socket.error());
        lostConnection(what);
        return false;
    }
    PendingFetch sent;
    sent.tag = tag;
    sent.first = first;
    sent.last = last;
    sent.part = part;
    sent.what = what;
    pending.push_back(sent);
    return true;
}

// What a FETCH answer holds for a FETCH still open. A server may answer
// pipelined FETCHes side by side, so each answer is offered to all of them.
void ImapClient::takeFetched(PendingFetch *fetch, const ImapResponse &d)
{
    // Unsolicited FETCH answers (flag changes) carry nothing asked for and
    // numbers outside the range are not ours.
    if (d.name != "FETCH" || d.number < fetch->first || d.number > fetch->last || d.values.isEmpty())
        return;
    const ImapValue &items = d.values.first();
    if (items.type != ImapValue::List)
        return;
    const QByteArray section = fetch->part == HeaderOnly ? QByteArray("BODY[HEADER]") : QByteArray("BODY[]");
    ImapFetchResult &out = fetch->result;
    for (int i = 0; i + 1 < items.items.size(); i += 2) {
        const ImapValue &key = items.items.at(i);
        const ImapValue &value = items.items.at(i + 1);
        if (key.type != ImapValue::Atom)
            continue;
        const QByteArray name = key.text.toUpper();
        if (name == "UID" || name == "RFC822.SIZE") {
            if ((name == "UID") == (fetch->part == SizeOnly))
                continue;
            bool number = false;
            const qint64 v = value.type == ImapValue::Atom ? value.toNumber(&number) : 0;
            QMap<qint64, qint64> &into = name == "UID" ? out.uids : out.sizes;
            if (number && !into.contains(d.number))
                into.insert(d.number, v);
            continue;
        }
        if (fetch->part != WholeMessage && fetch->part != HeaderOnly)
            continue;
        // A server may answer with an origin, "BODY[]<0>".
        if (name != section && !name.startsWith(section + '<'))
            continue;
        if (value.type == ImapValue::String && !out.messages.contains(d.number))
            out.messages.insert(d.number, value.text);
    }
}

bool ImapClient::finishFetch(ImapFetchResult *result)
{
    *result = ImapFetchResult();
    if (pending.empty()) {
        fail(QStringLiteral("FETCH: no fetch open"));
        return false;
    }
    PendingFetch open = pending.front();
    pending.pop_front();
    ImapResponse r;
    const bool ok = readUntilTagged(open.tag, open.what, &r, [&](const ImapResponse &d) {
        takeFetched(&open, d);
        for (PendingFetch &later : pending)
            takeFetched(&later, d);
    });
    *result = open.result;
    for (qint64 n = open.first; n <= open.last; ++n) {
        const bool came = open.part == UidOnly    ? result->uids.contains(n)
                          : open.part == SizeOnly ? result->sizes.contains(n)
                                                  : result->messages.contains(n);
        if (!came)
            result->missing << n;
    }
    if (!ok)
        return false;
    result->commandOk = r.status == "OK";
    if (!result->commandOk) {
        fail(QStringLiteral("%1 failed: %2").arg(open.what, statusText(r)));
        return false;
    }
    if (!result->missing.isEmpty()) {
        fail(QStringLiteral("%1: the server did not deliver message %2").arg(open.what).arg(result->firstMissing()));
        return false;
    }
    return true;
}

QByteArray ImapClient::firstFromUidCommand(qint64 uid) const
{
    const QByteArray range = QByteArray::number(uid) + ':' + QByteArray::number(maxUid);
    // Without ESEARCH every match comes back; the smallest is the one.
    return hasCapability("ESEARCH") ? "SEARCH RETURN (MIN) UID " + range : "SEARCH UID " + range;
}

void ImapClient::takeFirst(const ImapResponse &d, qint64 *first)
{
    auto take = [first](const ImapValue &v) {
        bool number = false;
        const qint64 n = v.toNumber(&number);
        if (number && n > 0 && (*first == 0 || n < *first))
            *first = n;
    };
    if (d.name == "SEARCH") {
        for (const ImapValue &v : d.values)
            take(v);
    } else if (d.name == "ESEARCH") {
        for (int i = 0; i + 1 < d.values.size(); ++i) {
            if (d.values.at(i).isAtom("MIN"))
                take(d.values.at(i + 1));
        }
    }
}

bool ImapClient::firstFromUid(qint64 uid, qint64 *sequenceNumber)
{
    *sequenceNumber = 0;
    if (!isConnected() || !selected) {
        fail(QStringLiteral("SEARCH: no mailbox selected"));
        return false;
    }
    if (uid < 1 || uid > maxUid)
        return true; // no UID lies there
    const QByteArray text = firstFromUidCommand(uid);
    ImapResponse r;
    if (!command(QList<QByteArray>() << text, &r,
                 [sequenceNumber](const ImapResponse &d) { takeFirst(d, sequenceNumber); }))
        return false;
    if (r.status != "OK") {
        *sequenceNumber = 0;
        fail(QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(text), statusText(r)));
        return false;
    }
    return true;
}

bool ImapClient::logout()
{
    if (!isConnected()) {
        disconnect();
        return false;
    }
    const bool ok = simpleCommand("LOGOUT", QStringLiteral("LOGOUT"));
    disconnect();
    return ok;
}
