#ifndef IMAPCLIENT_H
#define IMAPCLIENT_H

#include "imapresponse.h"
#include "mailsocket.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include <deque>
#include <functional>

// One mailbox of a LIST answer.
struct ImapMailbox
{
    // The name as the server sent it (modified UTF-7): select with this.
    QByteArray rawName;
    // The decoded name, for showing and storing.
    QString name;
    // Hierarchy separator; empty when the server has none (NIL).
    QByteArray separator;
    QList<QByteArray> flags;
    // From STATUS (or LIST-STATUS): hasStatus false when the server gave none.
    bool hasStatus = false;
    qint64 messages = 0;
    qint64 uidNext = 0;
    qint64 uidValidity = 0;

    bool hasFlag(const char *flag) const;
    // false for \Noselect (and \NonExistent).
    bool isSelectable() const;
    // false for \Noinferiors or \HasNoChildren.
    bool hasInferiors() const;
    bool isMarked() const;
};

// What a FETCH of a range delivered.
struct ImapFetchResult
{
    // Bytes by sequence number, for every message that came back.
    QMap<qint64, QByteArray> messages;
    // UIDs by sequence number, for every message whose UID came back.
    QMap<qint64, qint64> uids;
    // RFC822.SIZE by sequence number (SizeOnly).
    QMap<qint64, qint64> sizes;
    // Requested sequence numbers that did not come back, ascending.
    QList<qint64> missing;
    // The server ended the command with OK.
    bool commandOk = false;

    // The first requested number that did not come back; 0 when none.
    qint64 firstMissing() const { return missing.isEmpty() ? 0 : missing.first(); }
};

// A blocking IMAP4rev1 client for one thread: connect (TLS from the first
// byte on 993, STARTTLS required on any other port), LOGIN, LIST, EXAMINE,
// FETCH in peek mode, LOGOUT. Every call waits for its answer within the time-outs.
// Failures return false and leave a text in lastError(), which never holds
// the password.
class ImapClient
{
public:
    enum FetchPart { WholeMessage, HeaderOnly, UidOnly, SizeOnly };

    // 993 speaks TLS from the first byte; other ports start in plain text
    // and must offer STARTTLS.
    static bool implicitTlsForPort(quint16 port) { return port == 993; }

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
    void setSslConfiguration(const QSslConfiguration &configuration) { socket.setSslConfiguration(configuration); }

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
    // \Recent); *exists gets the message count. With searchUid, first and
    // searched, the search of firstFromUid(searchUid) goes out with it, in
    // the same round trip; *searched tells whether it was answered.
    bool examine(const QByteArray &rawName, qint64 *exists = nullptr, qint64 searchUid = 0, qint64 *first = nullptr,
                 bool *searched = nullptr);
    // Messages in the selected mailbox, kept current by EXISTS and EXPUNGE.
    qint64 exists() const { return messageCount; }
    // The selected mailbox's UIDVALIDITY and UIDNEXT as EXAMINE gave them;
    // 0 when the server named none.
    qint64 uidValidity() const { return validity; }
    qint64 uidNext() const { return nextUid; }
    // The sequence number of the selected mailbox's first message whose
    // UID is uid or above; 0 when there is none. SEARCH UID
    // uid:4294967295, asking for the minimum alone where the server offers
    // ESEARCH. A plain SEARCH, so that no EXPUNGE renumbers the mailbox
    // meanwhile; the top is spelled out, since "uid:*" also matches the
    // newest message when its UID is below uid.
    bool firstFromUid(qint64 uid, qint64 *sequenceNumber);
    static const qint64 maxUid = 4294967295LL;
    // FETCH first:first+count-1 with the UID and BODY.PEEK[] (or
    // BODY.PEEK[HEADER], the UID alone, or RFC822.SIZE), which leaves every
    // flag as it is. true only when every requested message came back and
    // the server said OK; result holds what came back in every case.
    bool fetch(qint64 first, qint64 count, FetchPart part, ImapFetchResult *result);
    // The same FETCH in two halves, so that the server never waits for the
    // next command: beginFetch sends it and returns at once, finishFetch
    // reads the answer of the oldest one sent. Several may be open; any
    // other command first reads (and drops) their answers.
    bool beginFetch(qint64 first, qint64 count, FetchPart part);
    bool finishFetch(ImapFetchResult *result);
    bool fetchOpen() const { return !pending.empty(); }
    int fetchesOpen() const { return int(pending.size()); }
    // LOGOUT, then close.
    bool logout();
    // Drops the connection without a word to the server.
    void disconnect();

    bool isConnected() const;
    bool isEncrypted() const { return socket.isEncrypted(); }
    bool isAuthenticated() const { return authenticated; }
    bool isSelected() const { return selected; }
    QList<QByteArray> capabilities() const { return caps; }
    bool hasCapability(const QByteArray &capability) const;

    QString lastError() const;

private:
    typedef std::function<void(const ImapResponse &)> DataHandler;

    bool readResponse(ImapResponse *response);
    bool command(const QList<QByteArray> &parts, ImapResponse *done, const DataHandler &onData = DataHandler(),
                 const QString &label = QString());
    bool simpleCommand(const QByteArray &text, const QString &what, ImapResponse *done = nullptr);
    void untagged(const ImapResponse &response, const DataHandler &onData);
    void takeCapabilities(const ImapResponse &response);
    void fail(const QString &text);
    void lostConnection(const QString &what);
    bool readUntilTagged(const QByteArray &tag, const QString &verb, ImapResponse *done, const DataHandler &onData);
    bool dropOpenFetches();
    static bool appendString(QList<QByteArray> *parts, const QByteArray &value);

    MailSocket socket;
    QString host;
    quint16 port = 0;
    int tagCounter = 0;
    bool connected = false;
    bool authenticated = false;
    bool selected = false;
    qint64 messageCount = 0;
    qint64 validity = 0;
    qint64 nextUid = 0;
    QList<QByteArray> caps;
    QByteArray byeText;
    QString secret;
    QString error;

    // The FETCHes sent by beginFetch whose answers are not read yet, oldest
    // first.
    struct PendingFetch
    {
        QByteArray tag;
        qint64 first = 0;
        qint64 last = 0;
        FetchPart part = WholeMessage;
        QString what;
        ImapFetchResult result; // what came so far
    };
    static void takeFetched(PendingFetch *fetch, const ImapResponse &d);
    QByteArray firstFromUidCommand(qint64 uid) const;
    static void takeFirst(const ImapResponse &d, qint64 *first);
    // A STATUS answer: the mailbox's name as sent and its figures.
    static bool takeStatus(const ImapResponse &d, QByteArray *name, ImapMailbox *status);
    std::deque<PendingFetch> pending;
};

#endif
