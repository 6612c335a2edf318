#ifndef IMAPCLIENT_H
#define IMAPCLIENT_H

#include "imapresponse.h"
#include "mailsocket.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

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
    enum FetchPart { WholeMessage, HeaderOnly };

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
    // LIST "" "*": every mailbox of the account, in the server's order.
    bool listMailboxes(QVector<ImapMailbox> *mailboxes);
    // Selects read-only, so that nothing in the mailbox changes (not even
    // \Recent); *exists gets the message count.
    bool examine(const QByteArray &rawName, qint64 *exists = nullptr);
    // Messages in the selected mailbox, kept current by EXISTS and EXPUNGE.
    qint64 exists() const { return messageCount; }
    // FETCH first:first+count-1 with BODY.PEEK[] (or BODY.PEEK[HEADER]),
    // which leaves every flag as it is. true only when every requested
    // message came back and the server said OK; result holds what came back
    // in every case.
    bool fetch(qint64 first, qint64 count, FetchPart part, ImapFetchResult *result);
    // The same FETCH in two halves, so that the caller can work while the
    // server sends: beginFetch sends the command and returns at once,
    // finishFetch reads its answer. One fetch may be open at a time; any
    // other command first reads (and drops) the answer of an open one.
    bool beginFetch(qint64 first, qint64 count, FetchPart part);
    bool finishFetch(ImapFetchResult *result);
    bool fetchOpen() const { return pending.open; }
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
    bool dropOpenFetch();
    static bool appendString(QList<QByteArray> *parts, const QByteArray &value);

    MailSocket socket;
    QString host;
    quint16 port = 0;
    int tagCounter = 0;
    bool connected = false;
    bool authenticated = false;
    bool selected = false;
    qint64 messageCount = 0;
    QList<QByteArray> caps;
    QByteArray byeText;
    QString secret;
    QString error;

    // The FETCH sent by beginFetch whose answer is not read yet.
    struct PendingFetch
    {
        bool open = false;
        QByteArray tag;
        qint64 first = 0;
        qint64 last = 0;
        FetchPart part = WholeMessage;
        QString what;
    } pending;
};

#endif
