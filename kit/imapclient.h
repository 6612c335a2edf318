#ifndef IMAPCLIENT_H
#define IMAPCLIENT_H

#include "imapcommands.h"
#include "mailsocket.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

// A blocking IMAP4rev1 client for one thread: connect (TLS from the first
// byte on 993, STARTTLS required on any other port), LOGIN, LIST, EXAMINE,
// FETCH in peek mode, LOGOUT. Every call waits for its answer within the time-outs.
// Failures return false and leave a text in lastError(), which never holds
// the password. Commands may be on their way side by side; the server may
// complete them in any order (ImapCommands sorts what it sends). EXAMINE
// and FETCH also come in halves, so that the next mailbox's EXAMINE and
// FETCHes go out behind the last one's: each mailbox examined is a
// selection of its own, with its figures.
class ImapClient
{
public:
    typedef ImapCommands::FetchPart FetchPart;
    static constexpr FetchPart WholeMessage = ImapCommands::WholeMessage;
    static constexpr FetchPart HeaderOnly = ImapCommands::HeaderOnly;
    static constexpr FetchPart UidOnly = ImapCommands::UidOnly;
    static constexpr FetchPart SizeOnly = ImapCommands::SizeOnly;

    // 993 speaks TLS from the first byte; other ports start in plain text
    // and must offer STARTTLS.
    static bool implicitTlsForPort(quint16 port) { return port == 993; }
    // Whether a mailbox name can go to the server at all: IMAP carries no
    // NUL, not even in a literal.
    static bool sendableName(const QByteArray &rawName) { return !rawName.contains('\0'); }

    ImapClient();
    ~ImapClient();
    ImapClient(const ImapClient &) = delete;
    ImapClient &operator=(const ImapClient &) = delete;

    void setConnectTimeout(int seconds) { socket.setConnectTimeout(seconds); }
    void setReadTimeout(int seconds) { socket.setReadTimeout(seconds); }
    // Bounds every wait from now on (MailSocket::setDeadline).
    void setDeadline(QDeadlineTimer deadline) { socket.setDeadline(deadline); }
    // Ends every wait once raised (MailSocket::setAbortFlag).
    void setAbortFlag(const QAtomicInt *flag) { socket.setAbortFlag(flag); }
    void setTrustedCas(const QList<QSslCertificate> &cas) { socket.setTrustedCas(cas); }

    bool connectToHost(const QString &host, quint16 port);
    bool login(const QString &user, const QString &password);
    // LIST "" "*": every mailbox of the account, in the server's order;
    // with the message count, UIDNEXT and UIDVALIDITY of each where the
    // server offers LIST-STATUS.
    bool listMailboxes(QVector<ImapMailbox> *mailboxes);
    // STATUS (MESSAGES UIDNEXT UIDVALIDITY) of the given mailboxes, all
    // sent before the first answer is read. A mailbox the server refuses
    // keeps hasStatus false; false only when the connection broke.
    bool statusOf(QVector<ImapMailbox *> mailboxes);
    // Selects read-only, so that nothing in the mailbox changes (not even
    // \Recent); *exists gets the message count. With searchUid and search,
    // the search of firstFromUid(searchUid) goes out with it, in the same
    // round trip (not for a name sent as a literal, which waits for the
    // server's go-ahead); *search gets its answer, completed false when it
    // did not go out or was refused.
    bool examine(const QByteArray &rawName, qint64 *exists = nullptr, qint64 searchUid = 0,
                 ImapSearchResult *search = nullptr);
    // The same in two halves. beginExamine sends the EXAMINE (and the
    // search, where searchUid is 1 or more) and returns at once with the
    // selection it makes: every FETCH sent after it addresses that mailbox,
    // those sent before it the mailbox before. -1 when it cannot go out so
    // (a name sent as a literal waits for the server's go-ahead; one with a
    // NUL goes nowhere) or the connection broke. finishExamine reads its
    // answer; false when the server refused the mailbox (then no mailbox
    // is selected, and what was asked of it fails) or the connection broke.
    int beginExamine(const QByteArray &rawName, qint64 searchUid = 0);
    bool finishExamine(int selection, qint64 *exists, ImapSearchResult *search = nullptr);
    // The newest selection; 0 before the first EXAMINE.
    int selection() const { return commands.newestSelection(); }
    // Messages in the selected mailbox, kept current by EXISTS and EXPUNGE.
    qint64 exists() const { return exists(selection()); }
    qint64 exists(int selection) const { return selections.value(selection).messageCount; }
    // The selected mailbox's UIDVALIDITY and UIDNEXT as EXAMINE gave them;
    // 0 when the server named none.
    qint64 uidValidity(int selection) const { return selections.value(selection).validity; }
    qint64 uidNext() const { return uidNext(selection()); }
    qint64 uidNext(int selection) const { return selections.value(selection).nextUid; }
    // How often the mailbox was renumbered since its EXAMINE (an EXPUNGE,
    // or an EXISTS below the count): sequence numbers asked for before then
    // may name other messages now.
    qint64 renumberings(int selection) const { return selections.value(selection).renumbered; }
    // SEARCH UID uid:4294967295, asking for the minimum alone where the
    // server offers ESEARCH: the sequence numbers of the messages whose UID
    // is uid or above, as the server named them. A plain SEARCH, so that no
    // EXPUNGE renumbers the mailbox meanwhile; the top is spelled out,
    // since "uid:*" also matches the newest message when its UID is below
    // uid. false when the command failed.
    bool firstFromUid(qint64 uid, ImapSearchResult *result);
    static const qint64 maxUid = ImapCommands::maxUid;
    // Literals this long or longer are moved out of the read buffer, not
    // copied: a large message is never held twice.
    static constexpr qint64 literalInPlace = qint64(1) << 18;
    // FETCH first:first+count-1 with the UID and BODY.PEEK[] (or
    // BODY.PEEK[HEADER], the UID alone, or RFC822.SIZE), which leaves every
    // flag as it is. true only when every requested message came back and
    // the server said OK; result holds what came back in every case.
    bool fetch(qint64 first, qint64 count, FetchPart part, ImapFetchResult *result);
    // The same FETCH in two halves, so that the server never waits for the
    // next command: beginFetch sends it and returns at once (*tag names
    // it), finishFetch reads the answer of the oldest one sent, or of the
    // one tagged tag (answers of others that come first are kept for them).
    // Several may be open; any command but these first reads (and drops)
    // the answers of every command open. Once the connection broke, both
    // fail with its cause.
    bool beginFetch(qint64 first, qint64 count, FetchPart part, QByteArray *tag = nullptr);
    bool finishFetch(ImapFetchResult *result);
    bool finishFetch(const QByteArray &tag, ImapFetchResult *result);
    // finishFetch that returns as soon as every message asked for is in,
    // without waiting for the completion, which a server running pipelined
    // FETCHes side by side may send only once all of them are done: the
    // FETCH is then closed by its completion whenever it comes.
    bool takeFetch(const QByteArray &tag, ImapFetchResult *result);
    // LOGOUT, then close.
    bool logout();
    // Drops the connection without a word to the server.
    void disconnect();

    bool isConnected() const;
    // Whether the connection still stands, as far as what the server sent
    // tells without waiting (a close it sent is noticed).
    bool stillConnected();
    // Counts the connections made: what a caller keeps of one session is
    // no good in another.
    qint64 session() const { return sessions; }
    // Bytes to keep asked for and not read, as the link measures
    // (LinkWindow).
    qint64 window() const { return socket.link().window(); }
    bool isEncrypted() const { return socket.isEncrypted(); }
    bool isAuthenticated() const { return authenticated; }
    bool isSelected() const { return selected; }
    QList<QByteArray> capabilities() const { return caps; }
    bool hasCapability(const QByteArray &capability) const;

    QString lastError() const;

private:
    typedef ImapCommands::DataHandler DataHandler;

    bool readResponse(ImapResponse *response);
    bool readGreeting(const QString &where, ImapResponse *greeting);
    // Sends a command the caller opened in commands, literal by literal
    // (waiting for the go-ahead before each literal); false when it could
    // not go out.
    bool send(const QByteArray &tag, const QList<QByteArray> &parts, bool alone);
    // Reads until the command tagged tag is completed, sorting what comes
    // to every open command; false when the connection broke or the server
    // completed a command never sent (the caller takes what came, then
    // ends the session with lostConnection).
    bool readUntilCompleted(const QByteArray &tag);
    // The same until done() holds.
    bool readUntil(const std::function<bool()> &done);
    bool command(const QList<QByteArray> &parts, ImapResponse *done, const DataHandler &onData = DataHandler(),
                 const QString &label = QString());
    bool simpleCommand(const QByteArray &text, const QString &what, ImapResponse *done = nullptr);
    // The session's own state from an untagged response.
    void untagged(const ImapResponse &response);
    void takeCapabilities(const ImapResponse &response);
    void fail(const QString &text);
    void lostConnection(const QString &what);
    void endSession();
    // Reads the answers of every command open and drops them; false when
    // the connection broke.
    bool dropOpen();
    bool sendExamine(const QByteArray &rawName, qint64 searchUid, int *selection);
    QByteArray nextTag();
    static bool appendString(QList<QByteArray> *parts, const QByteArray &value);
    QByteArray firstFromUidCommand(qint64 uid) const;

    MailSocket socket;
    QString host;
    quint16 port = 0;
    int tagCounter = 0;
    bool connected = false;
    bool authenticated = false;
    bool selected = false;
    qint64 sessions = 0;
    // A mailbox as its EXAMINE and what came after told, by selection.
    struct Selected
    {
        qint64 messageCount = 0;
        qint64 validity = 0;
        qint64 nextUid = 0;
        qint64 renumbered = 0;
        QByteArray name;
        QByteArray examineTag;
        QByteArray searchTag; // empty when no search went with it
        bool done = false;    // the EXAMINE's answer taken
    };
    QHash<int, Selected> selections;
    QList<QByteArray> caps;
    QByteArray byeText;
    QString secret;
    QString error;
    // Why the connection broke, with the server's BYE: what a FETCH asked
    // for before then reports.
    QString cut;
    ImapCommands commands;
};

#endif
