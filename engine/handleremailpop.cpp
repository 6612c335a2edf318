#include "handleremailpop.h"

#include "displaytext.h"
#include "fetchrules.h"
#include "mailmessage.h"
#include "messagestore.h"
#include "storedkeys.h"

namespace {
// POP3 has one mailbox; its messages are stored under this folder.
const char *const inbox = "Inbox";
}

HandlerEmailPop::HandlerEmailPop(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
                                 QString acct, QString archiveDir)
    : RetrievalHandler(appProps, debug, acctList, db, acct, archiveDir)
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
    if (!connectWithTries())
        return false;
    handlerEmail_fetchFolder();
    if (keysUnreadable())
        logKeysUnreadable();
    const bool more = count >= maxCount && !keysUnreadable() && !lost();
    log(QtDebugMsg, QStringLiteral("Email: round (%1) - maxCount: %2, count: %3")
                        .arg(more ? QStringLiteral("true") : QStringLiteral("false"))
                        .arg(maxCount)
                        .arg(count));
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
    // A batch is stored in one transaction, in the store's thread, while
    // the next batch is read; none of its messages counts as stored before
    // the commit, and none past one that was not: the next pass's start
    // search would step over the hole.
    struct Queued
    {
        FetchRules::Chunk batch;
        qint64 run;         // messages handed to the store, from its start
        QString fetchError; // null when every message came
    };
    QList<Queued> queued;
    auto settle = [&]() {
        const Queued q = queued.takeFirst();
        const qint64 stored = q.run == 0 ? 0 : store().takeCommitted();
        if (!q.fetchError.isNull())
            log(QtDebugMsg, QStringLiteral("ERROR: Get uidls failed: %1").arg(q.fetchError));
        if (stored == q.batch.size) {
            count += q.batch.size;
            processed += q.batch.size;
            seqCntr = q.batch.next;
            log(QtDebugMsg,
                QStringLiteral("  status:%1>%2-%3/%4").arg(q.batch.next).arg(q.batch.last).arg(count).arg(maxCount));
            sendStatus(FetchRules::percent(processed, total));
            return true;
        }
        count += stored;
        processed += stored;
        chunkShort(q.batch.first + stored + 1, folder, stored < q.run, q.fetchError, mailMan.isConnected());
        return false;
    };
    bool going = true;
    bool stopping = false;
    for (const FetchRules::Chunk &batch : plan.chunks) {
        Queued q{batch, 0, QString()};
        for (qint64 pos = batch.first; pos < batch.first + batch.size; ++pos) {
            // A stop ends the batch between two messages: what came is
            // stored as a batch of that size.
            if (stopRequested()) {
                stopping = true;
                q.batch.size = q.run;
                q.batch.next = pos;
                break;
            }
            QByteArray message;
            const bool retrieved = mailMan.requestOpen() && mailMan.takeMessage(&message);
            if (retrieved)
                ask();
            if (!retrieved) {
                q.fetchError = errorText();
                break;
            }
            store().queueAdd(message, folder, dir);
            ++q.run;
        }
        if (q.run > 0)
            store().queueCommit();
        queued << q;
        // Earlier batches are stored meanwhile; the oldest one's outcome
        // decides once more than chunksAhead wait.
        if (queued.size() > MessageStore::chunksAhead)
            going = settle();
        while (going && q.run < q.batch.size && !queued.isEmpty())
            going = settle();
        if (!going || stopping)
            break;
    }
    while (going && !queued.isEmpty())
        going = settle();
    queued.clear();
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
    return FetchRules::popSearch(
        qMin<qint64>(n, uidls.size()), [this, &folder] { return folderRows(folder); },
        [this, &folder, &uidls](qint64 pos) { return handlerEmail_emailCheck(uidls.at(int(pos)), folder); },
        [this](qint64 pos, qint64 step) {
            log(QtDebugMsg, QStringLiteral("    count: %1+%2=%3").arg(pos).arg(step).arg(pos + step));
        });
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
