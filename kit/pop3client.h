#ifndef POP3CLIENT_H
#define POP3CLIENT_H

#include "mailsocket.h"
#include "pop3list.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <deque>

// A blocking POP3 client for one thread: connect (TLS from the first byte
// on 995, STLS required on any other port), USER/PASS, UIDL and LIST,
// messages by their number, QUIT. It never deletes a message. Failures
// return false and leave a text in lastError(), which never holds the
// password.
class Pop3Client
{
public:
    // 995 speaks TLS from the first byte; 993 is taken as 995; other
    // ports start in plain text and must offer STLS.
    static quint16 effectivePort(quint16 port) { return port == 993 ? 995 : port; }
    static bool implicitTlsForPort(quint16 port) { return effectivePort(port) == 995; }
    // The message with an "X-UIDL: uidl" field put in front of its header,
    // unless a header field "X-UIDL" with that very value is there already.
    // A message handed over alone gets the field in place, not copied.
    static QByteArray withUidlHeader(QByteArray message, const QByteArray &uidl);
    // The line count of a TOP that asks for the whole body.
    static const qint64 allLines = 2147483647;
    // Whether a TOP answer for every line is the whole message of the size
    // LIST gave: at least as long as that size. A server that cuts TOP
    // short gives fewer bytes; one that ends a last line lacking its break
    // gives a few more, as RETR then does.
    static bool isWholeMessage(const QByteArray &topAnswer, qint64 listedSize);

    Pop3Client();
    ~Pop3Client();
    Pop3Client(const Pop3Client &) = delete;
    Pop3Client &operator=(const Pop3Client &) = delete;

    void setConnectTimeout(int seconds) { socket.setConnectTimeout(seconds); }
    void setReadTimeout(int seconds) { socket.setReadTimeout(seconds); }
    // Bounds every wait from now on (MailSocket::setDeadline).
    void setDeadline(QDeadlineTimer deadline) { socket.setDeadline(deadline); }
    // Ends every wait once raised (MailSocket::setAbortFlag).
    void setAbortFlag(const QAtomicInt *flag) { socket.setAbortFlag(flag); }
    void setTrustedCas(const QList<QSslCertificate> &cas) { socket.setTrustedCas(cas); }

    bool connectToHost(const QString &host, quint16 port);
    // USER and PASS. A login or password holding CR, LF or NUL is refused
    // before anything is sent.
    bool login(const QString &user, const QString &password);
    // UIDL, then LIST (sent with it where CAPA lists PIPELINING): every
    // message in number order with its unique id and size. A line of UIDL
    // that is no "number uidl", or a number listed twice, fails the list.
    // A LIST refused leaves every size unknown, a line of it that is no
    // "number size" that one.
    bool listMessages(Pop3List *messages);
    // The message, by its number, with its X-UIDL field. Where CAPA lists
    // TOP and LIST gave its size, "TOP n allLines", which leaves the
    // message unread, taken only when it is the whole message
    // (isWholeMessage); otherwise RETR.
    bool retrieve(const Pop3Message &message, QByteArray *out);
    // retrieve in two halves, so that the caller can work while the server
    // sends: requestMessage sends the TOP (or RETR) and returns at once,
    // takeMessage reads the answer to the oldest request (and asks by RETR
    // where TOP did not serve). Where CAPA lists PIPELINING, requests go
    // out while the answers not yet taken stay within the link's window
    // (window()) by LIST's sizes, so the server never waits for the next
    // command on a slow link; a message larger than that goes alone, and a
    // request that does not fit waits in the client until earlier answers
    // are taken. Without PIPELINING, or where a size is unknown or more
    // than one answer may hold, one at a time. canRequest() tells whether a
    // request would go out now. Any other command first reads (and drops)
    // the answers still on their way. An answer that came whole is taken
    // even where the server closed behind it; a take whose answer cannot
    // come any more fails with what ended the session.
    bool requestMessage(const Pop3Message &message);
    // The same for the header block alone ("TOP n 0"), taken by
    // takeMessage in its turn; a server that refuses TOP gives the whole
    // message by RETR. A header counts at most headerBytes in flight.
    static constexpr qint64 headerBytes = 64 * 1024;
    bool requestHeader(const Pop3Message &message);
    bool takeMessage(QByteArray *message);
    bool requestOpen() const { return !pending.empty(); }
    bool canRequest() const;
    // Requests in flight at most when a session starts, whatever LIST's
    // sizes say: a LIST that gives every message a byte gets no more than
    // these out at once. Each answer that keeps to its size allows one more,
    // so on a faithful server the number doubles every round trip until the
    // window bounds it; an answer that does not starts the count again.
    // Tens hold a round trip of real mail (tens of kilobytes a message) on a
    // link of some megabytes a second 20-100 ms away; a faster link, or
    // smaller messages, reach what they need within a few round trips, once
    // per connection.
    static constexpr int firstRequestsInFlight = 64;
    // Reads the answers to every open request, one by one to its end, and
    // lets them go: none is held.
    void dropRequests();
    // The header block alone, as requestHeader and takeMessage give it.
    bool retrieveHeader(const Pop3Message &message, QByteArray *header);
    // QUIT, then close.
    bool quit();
    void disconnect();

    bool isConnected() const;
    // Whether the connection still stands, as far as what the server sent
    // tells without waiting.
    bool stillConnected();
    // Counts the connections made (ImapClient::session).
    qint64 session() const { return sessions; }
    // Bytes to keep asked for and not read (LinkWindow).
    qint64 window() const { return socket.link().window(); }
    bool isEncrypted() const { return socket.isEncrypted(); }
    QList<QByteArray> capabilities() const { return caps; }
    bool hasCapability(const QByteArray &capability) const;

    QString lastError() const;

private:
    bool status(const QByteArray &commandLine, const QString &what, QByteArray *reply = nullptr);
    bool readStatus(const QString &what, QByteArray *reply);
    bool readMultiLine(const QString &what, QByteArray *body);
    bool multiLine(const QByteArray &commandLine, const QString &what, QByteArray *body);
    bool readCapabilities();
    // Queues a request and sends what fits.
    bool request(const Pop3Message &message, bool header);
    void fail(const QString &text);
    // Ends the session on a failure that error names: the socket closes and
    // the requests stay, so that the answers that came whole are taken and
    // every other take fails with the cause.
    void endSession();
    // Whether the session has ended; then error says why (what failed, or
    // what could not go out where there never was one).
    bool ended(const QString &what);
    void lostConnection(const QString &what);
    bool dropOpenRequests();
    struct PendingMessage;
    static QString commandName(const PendingMessage &request);
    // Reads the answer to the oldest request sent and not read, +OK or
    // -ERR; keep: its body is held for its take, else only read to its
    // end. False when it did not come whole: the session has ended.
    bool nextAnswerCame(bool keep);
    void clearPending();
    // Requests sent whose answers are not read yet.
    bool unreadRequests() const;
    // The requests sent and not taken: their number and listed bytes;
    // sized is false when a size is unknown.
    struct Load
    {
        int requests = 0; // sent, answer not taken
        qint64 bytes = 0;
        bool sized = true;
    };
    Load inFlight() const;
    // Requests that may be in flight now.
    int requestCap() const { return firstRequestsInFlight + keptAnswers; }
    // Whether an answer of bytes keeps to the size it was counted at: a
    // server that counts line ends as bare line feeds sends a little more.
    static bool keptSize(qint64 bytes, qint64 counted) { return bytes <= 2 * counted + 1024; }
    // Whether request may go out beside those in flight.
    bool fits(const PendingMessage &request) const;
    // Sends the waiting requests, oldest first, while they fit; false when
    // the connection broke.
    bool sendWaiting();

    MailSocket socket;
    bool connected = false;
    bool authenticated = false;
    qint64 sessions = 0;
    QList<QByteArray> caps;
    QString secret;
    QString error;
    QString server;     // host:port, for the texts
    QByteArray refusal; // the last -ERR line
    QString endCause;   // error as the session ended on it

    // The messages asked for by requestMessage and not taken yet, oldest
    // first. An answer is read when taken, or earlier, and kept, when a RETR
    // must go out for an earlier message.
    struct PendingMessage
    {
        qint64 number = 0;
        qint64 size = -1;      // as listed
        QByteArray uidl;       // its own copy: the list may go while it is asked for
        bool header = false;   // TOP n 0: the header block alone
        qint64 bytes = -1;     // what its answer may hold; -1 when unknown
        bool top = false;      // TOP (for every line, or none), else RETR
        bool sent = false;     // the command went out
        bool read = false;     // the answer is in
        bool answered = false; // it was +OK with a body
        QByteArray body;
    };
    std::deque<PendingMessage> pending;
    int sentCount = 0; // the first of pending that went out
    int readCount = 0; // the first of them whose answers are read
    qint64 sentBytes = 0;
    int sentUnsized = 0; // sent without a size
    int keptAnswers = 0; // taken in this session, keeping to their sizes
};

#endif
