#include "handleremailpop.h"

#include "displaytext.h"
#include "fetchrules.h"
#include "messagestore.h"

#include <QVector>

namespace {
// POP3 has one mailbox; its messages are stored under this folder.
const char *const inbox = "Inbox";
}

HandlerEmailPop::HandlerEmailPop(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
                                 QString acct, QString archiveDir, std::shared_ptr<PopRun> run)
    : RetrievalHandler(appProps, debug, acctList, db, acct, archiveDir)
    , keepSession(run != nullptr)
    , run(run ? std::move(run) : std::make_shared<PopRun>(nullptr, false))
    , mailMan(this->run->client())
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
    PopRun &r = *run;
    goesOn = goesOnFrom(r);
    if (!goesOn) {
        r.reset();
        // A later pass of the run goes on in the session the last one left.
        if (!openPass(mailMan.isConnected(), [this, &r](QString *failure) {
                r.listed = mailMan.listMessages(&r.listing);
                *failure = errorText();
                return r.listed;
            }))
            return false;
        r.session = mailMan.session();
    }
    handlerEmail_fetchFolder();
    if (keysUnreadable())
        logKeysUnreadable();
    const bool more = count >= maxCount && !keysUnreadable() && !lost();
    log(QtDebugMsg, QStringLiteral("Email: round (%1) - maxCount: %2, count: %3")
                        .arg(more ? QStringLiteral("true") : QStringLiteral("false"))
                        .arg(maxCount)
                        .arg(count));
    // The next pass takes the answers on their way, unless this one left
    // something behind that it would not come back to.
    if (more && r.continues() && !leftBehind && mailMan.isConnected()) {
        r.carry();
        return true;
    }
    r.reset();
    mailMan.dropRequests();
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

    prepareClient(mailMan);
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
    qint64 s = 0;
    if (!placeList(&s))
        return;
    Batches batches = planBatches(s);
    askAhead(batches);
    beginChunks(batches);
    // A batch is stored in one transaction, in the store's threads, while
    // the next batch is read; none of its messages counts as stored before
    // the commit, and none past one that was not.
    bool stopping = false;
    for (int b = 0; b < batches.plan.chunks.size() && chunks.going() && !stopping; ++b) {
        const bool whole = readBatch(batches, b, &stopping);
        // Earlier batches are stored meanwhile; a short one ends the
        // mailbox, so every batch up to it is answered first.
        chunks.settle(!whole);
    }
    listRead(batches, stopping);
}

bool HandlerEmailPop::placeList(qint64 *start)
{
    PopRun &r = *run;
    const qint64 n = r.listing.size();
    if (goesOn) {
        // Where the last pass stopped, the next messages on their way.
        total = r.total;
        processed = r.processed;
        *start = r.done < r.wanted.size() ? r.wanted.at(int(r.done)) : n;
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
        log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(*start));
        return true;
    }
    if (!r.listed) {
        log(QtDebugMsg, QStringLiteral("ERROR: Get Uidls count failed: %1").arg(errorText()));
        if (!mailMan.isConnected())
            connectionLost(errorText());
        else
            // Without unique ids no message can be told from another, nor
            // asked for again.
            warnAccount(QStringLiteral("the server gave no list of unique ids (UIDL), nothing is archived: %1")
                            .arg(errorText()));
        return false;
    }
    log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
    total = n;
    *start = handlerEmail_seqStart(n, QString::fromLatin1(inbox), r.listing, &r.wanted);
    if (keysUnreadable() || lost())
        return false;
    if (stopRequested()) {
        mailMan.disconnect();
        r.reset();
        cutShort();
        return false;
    }
    log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(*start));
    processed = n - r.wanted.size();
    r.total = total;
    return true;
}

HandlerEmailPop::Batches HandlerEmailPop::planBatches(qint64 start) const
{
    const PopRun &r = *run;
    Batches b;
    b.dir = storageDir();
    b.n = r.listing.size();
    // The batches run over the wanted positions from where the last pass
    // stopped.
    b.from = r.done;
    const qint64 m = r.wanted.size();
    b.plan = FetchRules::popBatches(0, m - b.from, count, maxCount);
    const QList<FetchRules::Chunk> &planned = b.plan.chunks;
    // As many asked for ahead as the link's window holds: the next message
    // is asked for before the current one is stored, so the server sends
    // meanwhile; for a run that goes on, past this pass's limit too.
    b.askable = r.continues() ? m : b.from + (planned.isEmpty() ? 0 : planned.last().first + planned.last().size);
    b.seqCntr = start;
    return b;
}

qint64 HandlerEmailPop::position(const Batches &batches, qint64 index) const
{
    // The status lines give positions in the list, and past its end as if
    // it went on.
    const QList<qint64> &wanted = run->wanted;
    return index < wanted.size() ? wanted.at(int(index)) : batches.n + (index - wanted.size());
}

void HandlerEmailPop::askAhead(const Batches &batches)
{
    PopRun &r = *run;
    while (r.asked < batches.askable && mailMan.canRequest() && !stopRequested()) {
        if (!mailMan.requestMessage(r.listing.at(int(r.wanted.at(int(r.asked++))))))
            break;
    }
}

void HandlerEmailPop::beginChunks(Batches &batches)
{
    chunks.begin(PassChunks::Folder{
        QString::fromLatin1(inbox), QStringLiteral("ERROR: Get message failed: %1"),
        [this, &batches](int at, const PassChunks::Chunk &chunk) {
            const FetchRules::Chunk &batch = batches.plan.chunks.at(at);
            run->done = batches.from + chunk.first + chunk.size;
            batches.seqCntr = position(batches, batches.from + batch.next);
            return QStringLiteral("  status:%1>%2-%3/%4")
                .arg(position(batches, batches.from + batch.next))
                .arg(position(batches, batches.from + batch.last))
                .arg(count)
                .arg(maxCount);
        },
        [this, &batches](int, const PassChunks::Chunk &chunk, qint64 stored) {
            return run->listing.at(int(run->wanted.at(int(batches.from + chunk.first + stored)))).number;
        },
        [this] { return mailMan.isConnected(); }});
}

bool HandlerEmailPop::readBatch(Batches &batches, int at, bool *stopping)
{
    PopRun &r = *run;
    const QString folder = QString::fromLatin1(inbox);
    FetchRules::Chunk &batch = batches.plan.chunks[at];
    QString fetchError; // null when every message came
    int came = 0;
    for (qint64 index = batches.from + batch.first; index < batches.from + batch.first + batch.size; ++index) {
        // A stop ends the batch between two messages: what came is stored
        // as a batch of that size.
        if (stopRequested()) {
            *stopping = true;
            batch.size = came;
            batch.next = index - batches.from;
            break;
        }
        QByteArray message;
        const bool retrieved = mailMan.requestOpen() && mailMan.takeMessage(&message);
        if (!retrieved) {
            fetchError = errorText();
            break;
        }
        askAhead(batches);
        const Pop3Message &listed = r.listing.at(int(r.wanted.at(int(index))));
        ReadMark mark;
        if (r.uidlsAreRecords) {
            mark.uidl = listed.uidlBytes();
            mark.size = listed.size;
        }
        store().queueAdd(message, folder, batches.dir, mark);
        ++came;
    }
    chunks.close(PassChunks::Chunk{batch.first, batch.size, fetchError});
    return came == batch.size;
}

void HandlerEmailPop::listRead(const Batches &batches, bool stopping)
{
    PopRun &r = *run;
    chunks.settle(true);
    store().settleQueue();
    r.processed = processed;
    if (stopping) {
        // Messages asked for ahead are not waited for: the session ends
        // without QUIT, which changes nothing on the server.
        mailMan.disconnect();
        r.reset();
        cutShort();
        return;
    }
    if (!chunks.going())
        return;
    if (!batches.plan.complete)
        return; // at the limit: the next pass goes on
    if (processed >= total)
        sendStatus(100);
    log(QtDebugMsg, QStringLiteral("  done with seqCntr:%1, count:%2").arg(batches.seqCntr).arg(count));
    log(QtDebugMsg, QString(QLatin1String("")));
}
