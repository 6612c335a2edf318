#include "handleremailpop.h"

#include "displaytext.h"
#include "fetchrules.h"
#include "mailmessage.h"
#include "messagestore.h"
#include "storedkeys.h"

#include <QVector>

namespace {
// POP3 has one mailbox; its messages are stored under this folder.
const char *const inbox = "Inbox";
}

HandlerEmailPop::HandlerEmailPop(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
                                 QString acct, QString archiveDir, std::shared_ptr<Pop3Client> session)
    : RetrievalHandler(appProps, debug, acctList, db, acct, archiveDir)
    , keepSession(session != nullptr)
    , session(session ? session : std::make_shared<Pop3Client>())
    , mailMan(*this->session)
{
}

HandlerEmailPop::HandlerEmailPop(QObject *appProps, Debug *debug)
    : HandlerEmailPop(appProps, debug, nullptr, QSqlDatabase(), QString())
{
}

HandlerEmailPop::~HandlerEmailPop() = default;

QString HandlerEmailPop::errorText() const
{
    return DisplayText::printable(mailMan.lastError());
}

bool HandlerEmailPop::handlerEmail_process()
{
    // A later pass of the run goes on in the session the last one left.
    if (!mailMan.isConnected() && !connectWithTries())
        return false;
    handlerEmail_fetchFolder();
    if (keysUnreadable())
        logKeysUnreadable();
    const bool more = count >= maxCount && !keysUnreadable() && !lost();
    log(QtDebugMsg, QStringLiteral("Email: round (%1) - maxCount: %2, count: %3")
                        .arg(more ? QStringLiteral("true") : QStringLiteral("false"))
                        .arg(maxCount)
                        .arg(count));
    if (!more || !keepSession)
        handlerEmail_endSession();
    return more;
}

bool HandlerEmailPop::handlerEmail_endSession()
{
    return mailMan.quit();
}

bool HandlerEmailPop::handlerEmail_connect(AcctDetails *acct)
{
    log(QtDebugMsg, QStringLiteral("Email: Connect"));
    const ServerLogin details = serverLogin(acct);

    mailMan.setConnectTimeout(20);
    mailMan.setReadTimeout(60);
    mailMan.setDeadline(connectDeadline);
    mailMan.setAbortFlag(stopFlag());
    if (!mailMan.connectToHost(details.host, details.port) || !mailMan.login(details.login, details.passwd)) {
        connectFailure = errorText();
        log(QtDebugMsg, QStringLiteral("Server connect failed: Port:%1, Server:%2 - %3")
                            .arg(QString::number(details.port), DisplayText::printable(details.host), connectFailure));
        return false;
    }
    return true;
}

void HandlerEmailPop::handlerEmail_fetchFolder()
{
    mailMan.setReadTimeout(60);
    const QString folder = QString::fromLatin1(inbox);
    QList<QByteArray> uidls;
    if (!mailMan.listUidls(&uidls)) {
        log(QtDebugMsg, QStringLiteral("ERROR: Get Uidls count failed: %1").arg(errorText()));
        if (!mailMan.isConnected())
            connectionLost(errorText());
        return;
    }
    const qint64 n = uidls.size();
    log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
    total = n;
    const qint64 s = handlerEmail_seqStart(n, folder, uidls);
    if (keysUnreadable() || lost())
        return;
    log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(s));
    processed = s;

    const QString dir = storageDir();
    const FetchRules::Plan plan = FetchRules::popBatches(s, n, count, maxCount);
    // Every position to fetch, in order: the next message is asked for
    // before the current one is stored, so the server sends meanwhile.
    QList<qint64> positions;
    for (const FetchRules::Chunk &batch : plan.chunks) {
        for (qint64 pos = batch.first; pos < batch.first + batch.size; ++pos)
            positions << pos;
    }
    int asked = 0;
    // As many asked for ahead as the server takes at once.
    auto ask = [&] {
        while (asked < positions.size() && mailMan.canRequest() && !stopRequested()) {
            if (!mailMan.requestMessage(uidls.at(int(positions.at(asked++)))))
                break;
        }
    };
    ask();
    qint64 seqCntr = s;
    // A batch is stored in one transaction, in the store's threads, while
    // the next batch is read; none of its messages counts as stored before
    // the commit, and none past one that was not: the next pass would start
    // behind the hole. A stop ends the batch between two messages: what
    // came is stored as a batch of that size.
    QList<FetchRules::Chunk> batches = plan.chunks;
    QVector<QString> fetchErrors(batches.size()); // null when every message came
    auto settle = [&](const MessageStore::Chunk &done) {
        const FetchRules::Chunk &batch = batches.at(int(done.tag));
        const QString &fetchError = fetchErrors.at(int(done.tag));
        if (!fetchError.isNull())
            log(QtDebugMsg, QStringLiteral("ERROR: Get uidls failed: %1").arg(fetchError));
        if (done.stored == batch.size) {
            count += batch.size;
            processed += batch.size;
            seqCntr = batch.next;
            log(QtDebugMsg,
                QStringLiteral("  status:%1>%2-%3/%4").arg(batch.next).arg(batch.last).arg(count).arg(maxCount));
            sendStatus(FetchRules::percent(processed, total));
            return true;
        }
        count += done.stored;
        processed += done.stored;
        chunkShort(batch.first + done.stored + 1, folder, done.stored < done.queued, fetchError, mailMan.isConnected());
        return false;
    };
    bool going = true;
    bool stopping = false;
    for (int b = 0; b < batches.size() && going && !stopping; ++b) {
        FetchRules::Chunk &batch = batches[b];
        int run = 0;
        for (qint64 pos = batch.first; pos < batch.first + batch.size; ++pos) {
            if (stopRequested()) {
                stopping = true;
                batch.size = run;
                batch.next = pos;
                break;
            }
            QByteArray message;
            const bool retrieved = mailMan.requestOpen() && mailMan.takeMessage(&message);
            if (!retrieved) {
                fetchErrors[b] = errorText();
                break;
            }
            ask();
            ReadMark mark;
            mark.uidl = uidls.at(int(pos));
            store().queueAdd(message, folder, dir, mark);
            ++run;
        }
        store().closeChunk(b);
        // Earlier batches are stored meanwhile; a short one ends the
        // mailbox, so every batch up to it is answered first.
        MessageStore::Chunk done;
        while (going && store().settled(&done, run < batch.size))
            going = settle(done);
    }
    MessageStore::Chunk done;
    while (going && store().settled(&done, true))
        going = settle(done);
    store().settleQueue();
    if (stopping) {
        // Messages asked for ahead are not waited for: the session ends
        // without QUIT, which changes nothing on the server.
        mailMan.disconnect();
        cutShort();
        return;
    }
    mailMan.dropRequests();
    if (!going)
        return;
    if (!plan.complete)
        return; // at the limit: the next pass goes on
    if (processed >= total)
        sendStatus(100);
    log(QtDebugMsg, QStringLiteral("  done with seqCntr:%1, count:%2").arg(seqCntr).arg(count));
    log(QtDebugMsg, QString(QLatin1String("")));
}

qint64 HandlerEmailPop::handlerEmail_seqStart(qint64 n, QString folder, const QList<QByteArray> &uidls)
{
    n = qMin<qint64>(n, uidls.size());
    QSet<QByteArray> read;
    if (!popRead(&read))
        return 0;
    // Stored in mailbox order and never past a gap: the first UIDL not
    // stored is where the new messages start.
    qint64 first = -1;
    bool anyRead = false;
    for (qint64 pos = 0; pos < n && !(anyRead && first >= 0); ++pos) {
        const bool isRead = read.contains(uidls.at(int(pos)));
        anyRead = anyRead || isRead;
        if (!isRead && first < 0)
            first = pos;
    }
    if (anyRead)
        return first < 0 ? n : first;
    // No UIDL of the list recorded (an archive of an earlier version, or
    // a server that gave every message a new UIDL): the stored keys place
    // the start, once, and what they place before it is recorded.
    bool any = false;
    if (!hasRows(folder, &any) || !any)
        return 0;
    const qint64 start = FetchRules::popGallop(
        n, [this, &folder, &uidls](qint64 pos) { return handlerEmail_emailCheck(uidls.at(int(pos)), folder); },
        [this](qint64 pos, qint64 step) {
            log(QtDebugMsg, QStringLiteral("    count: %1+%2=%3").arg(pos).arg(step).arg(pos + step));
        });
    if (keysUnreadable() || lost() || start == 0)
        return start;
    QList<ReadMark> marks;
    for (qint64 pos = 0; pos < start; ++pos) {
        marks.append(ReadMark());
        marks.last().uidl = uidls.at(int(pos));
    }
    recordRead(folder, marks);
    return start;
}

bool HandlerEmailPop::handlerEmail_emailCheck(const QByteArray &uidl, QString folder)
{
    if (keysUnreadable() || lost())
        return false;
    QByteArray header;
    if (!mailMan.retrieveHeader(uidl, &header)) {
        serverFailure(QStringLiteral("Get 1 email: %1").arg(errorText()), mailMan.isConnected(), errorText());
        return false;
    }
    const QString key = MailMessage(header).key();
    QString error;
    bool found = false;
    if (!isStored(folder, key, &found, &error)) {
        log(QtDebugMsg,
            QStringLiteral("Email Check: %1 - %2").arg(DisplayText::printable(QString::fromLatin1(uidl)), error));
        return false;
    }
    return found;
}
