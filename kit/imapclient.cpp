/*
 * Drives one IMAP session over a MailSocket. Each command gets a tag from nextTag and is opened in
 * the ImapCommands table, then written by send or a direct socket write. readResponse and
 * readUntil pull responses off the socket, apply untagged ones to session and selection state, and
 * hand every response to commands, which sorts it to its tag. beginFetch, beginExamine and
 * statusOf write several commands before reading any answer; dropOpen reads and drops every open
 * answer before a command that wants the line to itself. Failures leave their text in error
 * through fail; a broken link goes through lostConnection, which ends the session and keeps the
 * cause in cut for later FETCH and EXAMINE calls.
 */
#include "imapclient.h"

#include "displaytext.h"
#include "imapresponseparser.h"
#include "imaputf7.h"

#include <QHash>

namespace {

// Builds the text of a refused command from its completion: the status, then the code and its text
// in brackets, then the human text, each made printable. For example, NO with code
// AUTHENTICATIONFAILED and text "Invalid" gives "NO [AUTHENTICATIONFAILED] Invalid".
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

ImapClient::ImapClient() = default;

ImapClient::~ImapClient() = default;

bool ImapClient::isConnected() const
{
    // Both are checked because readResponse can close the socket on a malformed response while
    // connected is still set.
    return connected && socket.isOpen();
}

bool ImapClient::hasCapability(const QByteArray &capability) const
{
    // caps holds names upper-cased by takeCapabilities, and callers here pass upper-case names.
    return MailSocket::containsToken(caps, capability);
}

QString ImapClient::lastError() const
{
    // secret is the password login stored, so an error text that echoes it is filtered on the way
    // out.
    return MailSocket::withoutSecret(error, secret);
}

void ImapClient::fail(const QString &text)
{
    error = text;
}

void ImapClient::disconnect()
{
    endSession();
    // Unlike lostConnection, this clears cut, so a new connectToHost does not report the cause of
    // an old break.
    cut.clear();
}

void ImapClient::endSession()
{
    socket.close();
    connected = false;
    authenticated = false;
    selected = false;
    // Selections and open commands belong to the dead session; no answer to them can come on a new
    // one.
    selections.clear();
    commands.clear();
}

bool ImapClient::stillConnected()
{
    return connected && socket.poll();
}

void ImapClient::lostConnection(const QString &what)
{
    // The result reads like "FETCH 1:5: <socket error> (BYE <server text>)"; it is kept in cut
    // after endSession so later calls can report it.
    QString text = QStringLiteral("%1: %2").arg(what, error);
    if (!byeText.isEmpty())
        text += QStringLiteral(" (BYE %1)").arg(DisplayText::printable(byeText));
    fail(text);
    endSession();
    cut = text;
}

QByteArray ImapClient::nextTag()
{
    // A counter of 7 gives "A0007". rightJustified does not truncate, so from 10000 on the tag
    // just grows longer. The counter is not reset by endSession, so tags keep rising across
    // sessions.
    return 'A' + QByteArray::number(++tagCounter).rightJustified(4, '0');
}

namespace {

// The values left in place, in the order the parser met them.
void inPlaceValues(QVector<ImapValue> &values, QVector<ImapValue *> *out)
{
    // Depth first, parent before its items, which is the order the parser records the in-place
    // literal positions in; the two lists are paired by index.
    for (ImapValue &v : values) {
        if (v.inPlace)
            out->append(&v);
        inPlaceValues(v.items, out);
    }
}

}

bool ImapClient::readResponse(ImapResponse *response)
{
    // Offset and length in the socket buffer of each literal of literalInPlace bytes or more that
    // the parser left there instead of copying.
    QVector<QPair<qint64, qint64>> inPlace;
    for (;;) {
        qint64 consumed = 0;
        qint64 needed = 0;
        QString why;
        // On Incomplete the loop waits for the number of bytes in needed and parses again from the
        // start of the buffered data.
        switch (ImapResponseParser::parse(socket.data(), socket.size(), response, &consumed, &needed, &why,
                                          literalInPlace, &inPlace)) {
        case ImapResponseParser::Complete: {
            QVector<ImapValue *> values;
            inPlaceValues(response->values, &values);
            // From the last, so that the places of those before stay.
            for (int i = qMin(values.size(), inPlace.size()) - 1; i >= 0; --i) {
                values.at(i)->text = socket.take(inPlace.at(i).first, inPlace.at(i).second);
                values.at(i)->inPlace = false;
                consumed -= inPlace.at(i).second;
            }
            socket.consume(consumed);
            return true;
        }
        case ImapResponseParser::Malformed:
            // A stream that cannot be parsed cannot be resynchronised; closing makes isConnected
            // false.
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
    // Capabilities arrive two ways: as an untagged CAPABILITY response or as a [CAPABILITY ...]
    // code on the greeting or a completion. Either replaces the list whole.
    if (response.name == "CAPABILITY") {
        caps.clear();
        for (const ImapValue &v : response.values)
            caps << v.text.toUpper();
    } else if (response.code == "CAPABILITY") {
        caps.clear();
        // Doubled blanks give empty pieces, which are skipped.
        for (const QByteArray &c : response.codeText.split(' ')) {
            if (!c.isEmpty())
                caps << c.toUpper();
        }
    }
}

void ImapClient::untagged(const ImapResponse &response)
{
    // Kept for lostConnection, which adds it to the reason the link broke.
    if (response.status == "BYE")
        byeText = response.text;
    takeCapabilities(response);
    // The mailbox the server speaks of now: the one whose commands it
    // answers.
    Selected &mailbox = selections[commands.streamSelection()];
    // A negative number is not taken as a count. A count of 10 followed by EXISTS 8 adds one
    // renumbering and sets the count to 8.
    if (response.name == "EXISTS" && response.number >= 0) {
        // The count never falls but by EXPUNGE: where it does, the
        // numbering changed all the same.
        if (response.number < mailbox.messageCount)
            ++mailbox.renumbered;
        mailbox.messageCount = response.number;
    } else if (response.status == "OK" && response.code == "UIDVALIDITY") {
        // Text that is not a number converts to 0, which uidValidity reports as none named.
        mailbox.validity = response.codeText.trimmed().toLongLong();
    } else if (response.status == "OK" && response.code == "UIDNEXT") {
        mailbox.nextUid = response.codeText.trimmed().toLongLong();
    } else if (response.name == "EXPUNGE") {
        // The guard keeps the count from going below zero when an EXPUNGE comes before any EXISTS.
        if (mailbox.messageCount > 0)
            --mailbox.messageCount;
        ++mailbox.renumbered;
    }
}

// Adds value as an IMAP string: quoted when that can carry it, else a
// literal, which ends the current part (the server must ask for the rest).
bool ImapClient::appendString(QList<QByteArray> *parts, const QByteArray &value)
{
    // NUL cannot be carried in either form, so the value is refused and parts stay unchanged. CR,
    // LF or any byte of 0x80 or above forces a literal.
    bool plain = true;
    for (char c : value) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0)
            return false;
        if (u == '\r' || u == '\n' || u >= 0x80)
            plain = false;
    }
    if (plain) {
        // An empty value becomes "", and a"b becomes "a\"b".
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
    // "Entwürfe" in UTF-8 is 9 bytes, so the current part ends in {9}\r\n and the bytes become a
    // new part. Whatever the caller appends next goes behind the literal bytes in that same part,
    // which the server reads as the rest of the command.
    parts->last() += '{' + QByteArray::number(value.size()) + "}\r\n";
    parts->append(value);
    return true;
}

bool ImapClient::send(const QByteArray &tag, const QList<QByteArray> &parts, bool alone)
{
    for (int i = 0; i < parts.size(); ++i) {
        // The tag only precedes the first part. Earlier parts already end in the {n}\r\n that
        // appendString put there, so only the last part gets a line end here.
        QByteArray out = i == 0 ? tag + ' ' + parts.at(i) : parts.at(i);
        if (i == parts.size() - 1)
            out += "\r\n";
        if (!socket.write(out, alone && i == 0)) {
            fail(socket.error());
            return false;
        }
        if (i == parts.size() - 1)
            break;
        // A literal follows: wait for the server's go-ahead, or for its
        // refusal, the command's completion.
        for (;;) {
            ImapResponse r;
            if (!readResponse(&r))
                return false;
            // A continuation lets the next part go. Anything else is applied and sorted; if it
            // completes this very command, the server refused the literal, and the caller reads
            // that completion.
            if (r.kind == ImapResponse::Continuation)
                break;
            if (r.kind == ImapResponse::Untagged)
                untagged(r);
            else
                takeCapabilities(r);
            if (!commands.sortToCommands(r)) {
                fail(QStringLiteral("answer for an unknown tag"));
                return false;
            }
            if (commands.isCompleted(tag))
                return true;
        }
    }
    return true;
}

bool ImapClient::readUntilCompleted(const QByteArray &tag)
{
    // A tag already closed fails at once without touching the socket.
    if (!commands.isOpen(tag)) {
        fail(QStringLiteral("no such command open"));
        return false;
    }
    // A command whose answer was taken goes when it completes.
    return readUntil([this, &tag] { return !commands.isOpen(tag) || commands.isCompleted(tag); });
}

bool ImapClient::readUntil(const std::function<bool()> &done)
{
    while (!done()) {
        ImapResponse r;
        if (!readResponse(&r))
            return false;
        // Session state is updated before the response is sorted, so a handler run by
        // sortToCommands already sees new counts and capabilities.
        if (r.kind == ImapResponse::Untagged)
            untagged(r);
        else if (r.kind == ImapResponse::Tagged)
            takeCapabilities(r);
        // false means no open command has this tag; the stream can no longer be matched to what
        // was sent.
        if (!commands.sortToCommands(r)) {
            fail(QStringLiteral("answer for an unknown tag"));
            return false;
        }
    }
    return true;
}

// Sends one command and reads up to its completion. false when the
// connection broke; the completion is in *done otherwise.
bool ImapClient::command(const QList<QByteArray> &parts, ImapResponse *done, const DataHandler &onData,
                         const QString &label)
{
    // Earlier pipelined commands are read to completion first, so their answers do not mingle with
    // this command's.
    if (!dropOpen())
        return false;
    if (!socket.isOpen()) {
        fail(QStringLiteral("not connected"));
        disconnect();
        return false;
    }
    const QByteArray tag = nextTag();
    // The label defaults to the text before the first space: "LOGIN " gives "LOGIN". A part
    // without a space gives the whole part, as "CAPABILITY", because indexOf returns -1 and
    // left(-1) returns everything.
    const QString verb = label.isEmpty() ? QString::fromLatin1(parts.first().left(parts.first().indexOf(' '))) : label;
    commands.open(tag, verb, onData);
    // A failure in either step ends the session, and the error is prefixed by the verb.
    if (!send(tag, parts, true) || !readUntilCompleted(tag)) {
        lostConnection(verb);
        return false;
    }
    *done = commands.close(tag);
    return true;
}

// Another command may only go out once the answers of those open are read.
bool ImapClient::dropOpen()
{
    // Commands are closed oldest first. The loop also stops once the link is gone, and the result
    // is false then even with nothing left open.
    while (!commands.isEmpty() && isConnected()) {
        const QByteArray tag = commands.oldest();
        const QString what = commands.what(tag);
        if (!readUntilCompleted(tag)) {
            lostConnection(what);
            return false;
        }
        commands.close(tag);
    }
    return isConnected();
}

bool ImapClient::simpleCommand(const QByteArray &text, const QString &what, ImapResponse *done)
{
    ImapResponse r;
    if (!command(QList<QByteArray>() << text, &r))
        return false;
    // *done is filled even when the status is not OK, so callers can read the code.
    if (done)
        *done = r;
    if (r.status != "OK") {
        fail(QStringLiteral("%1 failed: %2").arg(what, statusText(r)));
        return false;
    }
    return true;
}

// A server of another protocol (POP3's "+OK", SMTP's "220") is told by its
// greeting, which is shown whole.
bool ImapClient::readGreeting(const QString &where, ImapResponse *greeting)
{
    QByteArray line;
    // The line is read with a length cap before any parsing.
    if (!socket.readLine(&line, ImapResponseParser::maxLineBytes)) {
        fail(QStringLiteral("IMAP greeting from %1 failed: %2").arg(where, socket.error()));
        return false;
    }
    if (!line.startsWith("* ")) {
        fail(QStringLiteral("the server at %1 does not speak IMAP; its greeting: \"%2\"")
                 .arg(where, DisplayText::printable(line.left(1000))));
        return false;
    }
    qint64 consumed = 0;
    QString why;
    // The line comes without its line end, which parse needs. needed is not passed, so a greeting
    // announcing a literal cannot be completed and leaves why empty, hence the fallback text.
    if (ImapResponseParser::parse(line + "\r\n", greeting, &consumed, nullptr, &why) != ImapResponseParser::Complete) {
        fail(QStringLiteral("IMAP greeting from %1 failed: malformed response from the server: %2")
                 .arg(where, why.isEmpty() ? QStringLiteral("a literal in the greeting") : why));
        return false;
    }
    // Any status other than OK or PREAUTH, such as BYE, refuses the session.
    if (greeting->status != "OK" && greeting->status != "PREAUTH") {
        fail(QStringLiteral("IMAP server %1 refused the connection: %2").arg(where, statusText(*greeting)));
        return false;
    }
    return true;
}

bool ImapClient::connectToHost(const QString &hostName, quint16 portNumber)
{
    // State from any earlier session is reset, so nothing the last server said carries over.
    disconnect();
    error.clear();
    byeText.clear();
    caps.clear();
    host = hostName;
    port = portNumber;
    const QString where = host + QLatin1Char(':') + QString::number(port);
    const bool implicitTls = implicitTlsForPort(port);
    if (!socket.open(host, port, implicitTls)) {
        fail(QStringLiteral("IMAP connect to %1 failed: %2").arg(where, socket.error()));
        return false;
    }
    ImapResponse greeting;
    if (!readGreeting(where, &greeting)) {
        disconnect();
        return false;
    }
    const bool preauth = greeting.status == "PREAUTH";
    // A [CAPABILITY] code in the greeting spares the CAPABILITY command below.
    takeCapabilities(greeting);
    connected = true;
    // Counted once the greeting is accepted, before the checks that may still drop the link.
    ++sessions;
    // On a plain port the session is encrypted before anything else, or
    // not used: LOGIN would carry the password in clear text.
    if (!implicitTls && preauth) {
        fail(QStringLiteral("IMAP server %1 skipped STARTTLS with PREAUTH; the session is not used unencrypted")
                 .arg(where));
        disconnect();
        return false;
    }
    // Only asked for when the greeting brought no capabilities.
    if (caps.isEmpty() && !simpleCommand("CAPABILITY", QStringLiteral("CAPABILITY"))) {
        disconnect();
        return false;
    }
    if (!implicitTls) {
        if (!hasCapability("STARTTLS")) {
            fail(
                QStringLiteral("IMAP server %1 offers no STARTTLS; the password is not sent in clear text").arg(where));
            disconnect();
            return false;
        }
        if (!simpleCommand("STARTTLS", QStringLiteral("STARTTLS"))) {
            // error already holds simpleCommand's text, such as "STARTTLS failed: NO ..."; it is
            // wrapped with the host and the reason nothing else is sent.
            fail(QStringLiteral("IMAP server %1: %2; the password is not sent in clear text").arg(where, error));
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
        // Asked again on the encrypted link whatever the greeting said, since caps was just
        // cleared.
        if (!simpleCommand("CAPABILITY", QStringLiteral("CAPABILITY"))) {
            disconnect();
            return false;
        }
    }
    // PREAUTH only reaches this line on implicit TLS, since a plain port with PREAUTH was dropped
    // above.
    authenticated = preauth;
    return true;
}

bool ImapClient::login(const QString &user, const QString &password)
{
    if (!isConnected()) {
        fail(QStringLiteral("LOGIN: not connected"));
        return false;
    }
    // A PREAUTH session needs no LOGIN; nothing is sent.
    if (authenticated)
        return true;
    // Stored before any failure path, so every error text from here on has the password filtered
    // out.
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
    // The user name goes first, then a space, then the password. If the user name became a
    // literal, the space lands behind the literal bytes in its own part. A NUL in the name skips
    // the password through the short-circuit.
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
        // A code that names another cause (UNAVAILABLE, PRIVACYREQUIRED,
        // CONTACTADMIN...) is not blamed on the password.
        const bool credentials = r.status == "NO" && (r.code.isEmpty() || r.code == "AUTHENTICATIONFAILED" ||
                                                      r.code == "AUTHORIZATIONFAILED" || r.code == "EXPIRED");
        fail(QStringLiteral("IMAP server %1 refused the %2: %3")
                 .arg(host + QLatin1Char(':') + QString::number(port),
                      credentials ? QStringLiteral("user name or password") : QStringLiteral("login"), statusText(r)));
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
    QHash<QByteArray, ImapStatus> statuses;
    // With LIST-STATUS the counts come in the same command as STATUS responses beside the LIST
    // responses, and are matched to mailboxes by raw name afterwards.
    const bool withStatus = hasCapability("LIST-STATUS");
    const QByteArray list = withStatus
                                ? QByteArray("LIST \"\" \"*\" RETURN (CHILDREN STATUS (MESSAGES UIDNEXT UIDVALIDITY))")
                                : QByteArray("LIST \"\" \"*\"");
    ImapResponse r;
    const bool ok = command(QList<QByteArray>() << list, &r, [&](const ImapResponse &d) {
        ImapStatus status;
        QByteArray statusName;
        ImapMailbox box;
        if (ImapCommands::status(d, &statusName, &status))
            statuses.insert(statusName, status);
        else if (ImapCommands::listed(d, &box))
            found.append(box);
    });
    if (!ok)
        return false;
    if (r.status != "OK") {
        fail(QStringLiteral("LIST failed: %1").arg(statusText(r)));
        return false;
    }
    for (ImapMailbox &box : found) {
        // A mailbox the server sent no STATUS for keeps hasStatus at its default.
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

bool ImapClient::statusOf(QVector<ImapMailbox *> mailboxes)
{
    if (!isConnected()) {
        fail(QStringLiteral("STATUS: not connected"));
        return false;
    }
    // Older answers are read first so the STATUS completions read below are the only ones
    // outstanding.
    if (!dropOpen())
        return false;
    auto take = [](ImapMailbox *box, const ImapStatus &status) {
        // A status the server refused leaves the mailbox as it was.
        if (!status.known)
            return;
        box->hasStatus = true;
        box->messages = status.messages;
        box->uidNext = status.uidNext;
        box->uidValidity = status.uidValidity;
    };
    // Every STATUS goes out first: one round trip for them all.
    QList<QPair<QByteArray, ImapMailbox *>> asked;
    for (ImapMailbox *box : mailboxes) {
        QList<QByteArray> parts;
        parts << QByteArray("STATUS ");
        // A name that needs a literal waits for the server's go-ahead:
        // asked alone, below.
        if (!appendString(&parts, box->rawName) || parts.size() > 1)
            continue;
        const QByteArray tag = nextTag();
        const bool alone = !commands.waiting();
        commands.openStatus(tag, QStringLiteral("STATUS"), box->rawName);
        if (!socket.write(tag + ' ' + parts.first() + " (MESSAGES UIDNEXT UIDVALIDITY)\r\n", alone)) {
            fail(socket.error());
            lostConnection(QStringLiteral("STATUS"));
            return false;
        }
        asked << qMakePair(tag, box);
    }
    // Completions are read in sending order; answers to later STATUS commands that arrive
    // meanwhile are sorted and kept for them.
    for (const auto &sent : qAsConst(asked)) {
        if (!readUntilCompleted(sent.first)) {
            lostConnection(QStringLiteral("STATUS"));
            return false;
        }
        ImapResponse r;
        take(sent.second, commands.closeStatus(sent.first, &r));
    }
    // Names needing a literal go one command at a time, each waiting for its go-ahead; a refused
    // one does not stop the loop, only a broken link does.
    for (ImapMailbox *box : mailboxes) {
        bool sent = false;
        for (const auto &a : qAsConst(asked))
            sent = sent || a.second == box;
        if (sent)
            continue;
        QList<QByteArray> parts;
        parts << QByteArray("STATUS ");
        if (!appendString(&parts, box->rawName))
            continue;
        parts.last() += " (MESSAGES UIDNEXT UIDVALIDITY)";
        ImapResponse r;
        if (!command(parts, &r, [&](const ImapResponse &d) {
                ImapStatus status;
                QByteArray name;
                // Only a STATUS naming this mailbox is taken.
                if (ImapCommands::status(d, &name, &status) && name == box->rawName)
                    take(box, status);
            }))
            return false;
    }
    return true;
}

bool ImapClient::examine(const QByteArray &rawName, qint64 *exists, qint64 searchUid, ImapSearchResult *search)
{
    // Outputs are reset first, so every failure leaves zeros and an empty search result.
    if (search)
        *search = ImapSearchResult();
    if (exists)
        *exists = 0;
    if (!isConnected()) {
        fail(QStringLiteral("EXAMINE: not connected"));
        return false;
    }
    // What the last mailbox still sends is read first: its EXPUNGEs and
    // counts are not this one's.
    if (!dropOpen())
        return false;
    int made = -1;
    // The search goes out only when the caller asked for its result.
    if (!sendExamine(rawName, search ? searchUid : 0, &made))
        return false;
    return finishExamine(made, exists, search);
}

int ImapClient::beginExamine(const QByteArray &rawName, qint64 searchUid)
{
    if (!isConnected()) {
        fail(QStringLiteral("EXAMINE: not connected"));
        return -1;
    }
    QList<QByteArray> parts;
    parts << QByteArray("EXAMINE ");
    // A literal waits for the go-ahead, which comes once every earlier
    // answer is sent: asked alone (examine).
    if (!sendableName(rawName) || !appendString(&parts, rawName) || parts.size() > 1)
        return -1;
    int made = -1;
    return sendExamine(rawName, searchUid, &made) ? made : -1;
}

// Sends EXAMINE, and with a plain name the search from searchUid (1 or
// more) in the same write; false when it did not go out.
bool ImapClient::sendExamine(const QByteArray &rawName, qint64 searchUid, int *made)
{
    QList<QByteArray> parts;
    parts << QByteArray("EXAMINE ");
    // sendableName and appendString both reject a NUL; the checks match the error text.
    if (!sendableName(rawName) || !appendString(&parts, rawName)) {
        fail(QStringLiteral("EXAMINE refused: the mailbox name holds a NUL character"));
        return false;
    }
    // Read before this command is opened, so it reflects only commands already waiting.
    const bool alone = !commands.waiting();
    const QByteArray examineTag = nextTag();
    *made = commands.openSelect(examineTag, QStringLiteral("EXAMINE"));
    Selected &mailbox = selections[*made];
    mailbox.examineTag = examineTag;
    mailbox.name = rawName;
    bool sent = false;
    // The search is only sent with a plain quoted name and a UID in 1..maxUid. With UID 500 one
    // write carries "A0008 EXAMINE ..." and "A0009 SEARCH UID 500:" followed by maxUid; otherwise
    // send handles the EXAMINE alone, literal included.
    if (searchUid >= 1 && searchUid <= maxUid && parts.size() == 1) {
        // The search goes out with the EXAMINE; the server may complete
        // either first.
        mailbox.searchTag = nextTag();
        commands.openSearch(mailbox.searchTag, QStringLiteral("SEARCH"));
        sent = socket.write(examineTag + ' ' + parts.first() + "\r\n" + mailbox.searchTag + ' ' +
                                firstFromUidCommand(searchUid) + "\r\n",
                            alone);
        if (!sent)
            fail(socket.error());
    } else {
        sent = send(examineTag, parts, alone);
    }
    if (!sent) {
        lostConnection(QStringLiteral("EXAMINE"));
        return false;
    }
    // FETCHes may follow it at once; one that fails leaves no mailbox.
    selected = true;
    return true;
}

bool ImapClient::finishExamine(int selection, qint64 *exists, ImapSearchResult *search)
{
    if (search)
        *search = ImapSearchResult();
    if (exists)
        *exists = 0;
    const auto found = selections.constFind(selection);
    // A selection finished before, never made or lost with the session is refused; after a break
    // cut gives the cause.
    if (found == selections.constEnd() || found->done || found->examineTag.isEmpty()) {
        fail(cut.isEmpty() ? QStringLiteral("EXAMINE: no such mailbox asked for") : cut);
        return false;
    }
    const QByteArray examineTag = found->examineTag;
    const QByteArray searchTag = found->searchTag;
    if (!readUntilCompleted(examineTag)) {
        lostConnection(QStringLiteral("EXAMINE"));
        return false;
    }
    const ImapResponse r = commands.close(examineTag);
    if (!searchTag.isEmpty()) {
        // Its result, whether or not its completion came with it.
        if (!readUntil(
                [this, &searchTag] { return commands.isCompleted(searchTag) || commands.isDelivered(searchTag); })) {
            lostConnection(QStringLiteral("SEARCH"));
            return false;
        }
        ImapResponse s;
        const ImapSearchResult answered =
            commands.isCompleted(searchTag) ? commands.closeSearch(searchTag, &s) : commands.takeSearch(searchTag);
        if (search) {
            *search = answered;
            // A search in a mailbox that could not be examined is reported as not completed.
            search->completed = search->completed && r.status == "OK";
        }
    }
    Selected &mailbox = selections[selection];
    mailbox.done = true;
    if (r.status != "OK") {
        mailbox.messageCount = 0;
        // Nothing is selected now, unless a later EXAMINE is on its way.
        if (selection == commands.newestSelection())
            selected = false;
        fail(QStringLiteral("EXAMINE %1 failed: %2").arg(DisplayText::printable(mailbox.name), statusText(r)));
        return false;
    }
    if (exists)
        *exists = mailbox.messageCount;
    return true;
}

bool ImapClient::fetch(qint64 first, qint64 count, FetchPart part, ImapFetchResult *result)
{
    QByteArray tag;
    if (!beginFetch(first, count, part, &tag)) {
        *result = ImapFetchResult();
        // When the FETCH did not go out, every number asked for is missing: first 10 with count 3
        // gives 10, 11 and 12. The count bound keeps the loop from running away on a bad range.
        for (qint64 n = first; count >= 1 && count <= 1000000 && n < first + count; ++n)
            result->missing << n;
        return false;
    }
    return finishFetch(tag, result);
}

bool ImapClient::beginFetch(qint64 first, qint64 count, FetchPart part, QByteArray *sentTag)
{
    // selected is set as soon as an EXAMINE goes out, before its answer.
    if (!isConnected() || !selected) {
        fail(cut.isEmpty() ? QStringLiteral("FETCH: no mailbox selected") : cut);
        return false;
    }
    // The missing-list is built per number, so keep ranges sane.
    if (first < 1 || count < 1 || count > 1000000) {
        fail(QStringLiteral("FETCH: no sound range (%1, %2)").arg(first).arg(count));
        return false;
    }
    const qint64 last = first + count - 1;
    // first 5 with count 3 gives "5:7"; a count of 1 gives the bare number. These are sequence
    // numbers, not UIDs.
    const QByteArray range =
        count == 1 ? QByteArray::number(first) : QByteArray::number(first) + ':' + QByteArray::number(last);
    const QByteArray request = part == HeaderOnly ? QByteArray("UID BODY.PEEK[HEADER]")
                               : part == UidOnly  ? QByteArray("UID")
                               : part == SizeOnly ? QByteArray("RFC822.SIZE")
                                                  : QByteArray("UID BODY.PEEK[]");
    const QString what = QStringLiteral("FETCH %1").arg(QString::fromLatin1(range));
    const QByteArray tag = nextTag();
    const bool alone = !commands.waiting();
    // The range is recorded so closeFetch can list the messages that did not come back.
    commands.openFetch(tag, what, first, last, part);
    // The tag is handed out before the write, so the caller has it even when the write fails.
    if (sentTag)
        *sentTag = tag;
    if (!socket.write(tag + " FETCH " + range + " (" + request + ")\r\n", alone)) {
        fail(socket.error());
        lostConnection(what);
        return false;
    }
    return true;
}

bool ImapClient::finishFetch(ImapFetchResult *result)
{
    // Answers are taken in the order the FETCHes were begun.
    return finishFetch(commands.oldestFetch(), result);
}

bool ImapClient::takeFetch(const QByteArray &tag, ImapFetchResult *result)
{
    *result = ImapFetchResult();
    if (tag.isEmpty() || !commands.isOpen(tag)) {
        fail(cut.isEmpty() ? QStringLiteral("FETCH: no fetch open") : cut);
        return false;
    }
    const QString what = commands.what(tag);
    // Waits for the completion or for every message asked for, whichever comes first.
    if (!readUntil([this, &tag] { return commands.isCompleted(tag) || commands.isDelivered(tag); })) {
        ImapResponse r;
        *result = commands.closeFetch(tag, &r);
        lostConnection(what);
        return false;
    }
    if (!commands.isCompleted(tag)) {
        *result = commands.takeFetch(tag);
        return true;
    }
    return finishFetch(tag, result);
}

bool ImapClient::finishFetch(const QByteArray &tag, ImapFetchResult *result)
{
    *result = ImapFetchResult();
    if (tag.isEmpty() || !commands.isOpen(tag)) {
        fail(cut.isEmpty() ? QStringLiteral("FETCH: no fetch open") : cut);
        return false;
    }
    const QString what = commands.what(tag);
    // The result is closed whether or not the read succeeded, so messages that came before a break
    // are kept.
    const bool read = readUntilCompleted(tag);
    ImapResponse r;
    *result = commands.closeFetch(tag, &r);
    if (!read) {
        lostConnection(what);
        return false;
    }
    // The server answered NO or BAD.
    if (!result->commandOk) {
        fail(QStringLiteral("%1 failed: %2").arg(what, statusText(r)));
        return false;
    }
    if (!result->missing.isEmpty()) {
        fail(QStringLiteral("%1: the server did not deliver message %2").arg(what).arg(result->firstMissing()));
        return false;
    }
    return true;
}

QByteArray ImapClient::firstFromUidCommand(qint64 uid) const
{
    // Spelling out the top as maxUid keeps a mailbox whose newest UID is below uid from matching,
    // as "uid:*" would. UID 500 with ESEARCH gives "SEARCH RETURN (MIN) UID 500:" followed by
    // maxUid.
    const QByteArray range = QByteArray::number(uid) + ':' + QByteArray::number(maxUid);
    // Without ESEARCH every match comes back; the smallest is the one.
    return hasCapability("ESEARCH") ? "SEARCH RETURN (MIN) UID " + range : "SEARCH UID " + range;
}

bool ImapClient::firstFromUid(qint64 uid, ImapSearchResult *result)
{
    *result = ImapSearchResult();
    if (!isConnected() || !selected) {
        fail(QStringLiteral("SEARCH: no mailbox selected"));
        return false;
    }
    if (uid < 1 || uid > maxUid) {
        // An empty result that counts as completed, without a round trip.
        result->completed = true; // no UID lies there
        return true;
    }
    if (!dropOpen())
        return false;
    const QByteArray text = firstFromUidCommand(uid);
    const QByteArray tag = nextTag();
    commands.openSearch(tag, QStringLiteral("SEARCH"));
    // A failure in either step ends the session.
    if (!send(tag, QList<QByteArray>() << text, true) || !readUntilCompleted(tag)) {
        lostConnection(QStringLiteral("SEARCH"));
        return false;
    }
    ImapResponse r;
    *result = commands.closeSearch(tag, &r);
    if (!result->completed) {
        fail(QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(text), statusText(r)));
        return false;
    }
    return true;
}

bool ImapClient::logout()
{
    // Even when not connected, the local state is cleared before reporting failure.
    if (!isConnected()) {
        disconnect();
        return false;
    }
    const bool ok = simpleCommand("LOGOUT", QStringLiteral("LOGOUT"));
    // The link is closed whether or not the server answered LOGOUT with OK.
    disconnect();
    return ok;
}
