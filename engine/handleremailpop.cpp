#include "handleremailpop.h"

#include "displaytext.h"
#include "fetchrules.h"
#include "mailmessage.h"
#include "messagestore.h"
#include "poprecordrules.h"
#include "storedkeys.h"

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
    goesOn = r.carries();
    if (goesOn && !mailMan.stillConnected()) {
        // What was on its way went with the connection: afresh.
        log(QtDebugMsg, QStringLiteral("Email: the connection kept from the last pass failed (%1); connecting again")
                            .arg(errorText().isEmpty() ? QStringLiteral("closed by the server") : errorText()));
        mailMan.disconnect();
        goesOn = false;
    }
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
    PopRun &r = *run;
    const QString folder = QString::fromLatin1(inbox);
    const qint64 n = r.listing.size();
    qint64 s = 0;
    if (goesOn) {
        // Where the last pass stopped, the next messages on their way.
        total = r.total;
        processed = r.processed;
        s = r.done < r.wanted.size() ? r.wanted.at(int(r.done)) : n;
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
        log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(s));
    } else {
        if (!r.listed) {
            log(QtDebugMsg, QStringLiteral("ERROR: Get Uidls count failed: %1").arg(errorText()));
            if (!mailMan.isConnected())
                connectionLost(errorText());
            else
                // Without unique ids no message can be told from another,
                // nor asked for again.
                warnAccount(QStringLiteral("the server gave no list of unique ids (UIDL), nothing is archived: %1")
                                .arg(errorText()));
            return;
        }
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
        total = n;
        s = handlerEmail_seqStart(n, folder, r.listing, &r.wanted);
        if (keysUnreadable() || lost())
            return;
        if (stopRequested()) {
            mailMan.disconnect();
            r.reset();
            cutShort();
            return;
        }
        log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(s));
        processed = n - r.wanted.size();
        r.total = total;
    }
    const QList<qint64> &wanted = r.wanted;
    const qint64 m = wanted.size();

    const QString dir = storageDir();
    // The batches run over the wanted positions from where the last pass
    // stopped; the status lines give positions in the list, and past its
    // end as if it went on.
    const qint64 from = r.done;
    const FetchRules::Plan plan = FetchRules::popBatches(0, m - from, count, maxCount);
    auto position = [&](qint64 index) { return index < m ? wanted.at(int(index)) : n + (index - m); };
    const qint64 planned = from + (plan.chunks.isEmpty() ? 0 : plan.chunks.last().first + plan.chunks.last().size);
    // As many asked for ahead as the link's window holds: the next message
    // is asked for before the current one is stored, so the server sends
    // meanwhile; for a run that goes on, past this pass's limit too.
    const qint64 askable = r.continues() ? m : planned;
    auto ask = [&] {
        while (r.asked < askable && mailMan.canRequest() && !stopRequested()) {
            if (!mailMan.requestMessage(r.listing.at(int(wanted.at(int(r.asked++))))))
                break;
        }
    };
    ask();
    qint64 seqCntr = s;
    // A batch is stored in one transaction, in the store's threads, while
    // the next batch is read; none of its messages counts as stored before
    // the commit, and none past one that was not. A stop ends the batch
    // between two messages: what came is stored as a batch of that size.
    QList<FetchRules::Chunk> batches = plan.chunks;
    chunks.begin(PassChunks::Folder{folder, QStringLiteral("ERROR: Get message failed: %1"),
                                    [&](int at, const PassChunks::Chunk &chunk) {
                                        const FetchRules::Chunk &batch = batches.at(at);
                                        r.done = from + chunk.first + chunk.size;
                                        seqCntr = position(from + batch.next);
                                        return QStringLiteral("  status:%1>%2-%3/%4")
                                            .arg(position(from + batch.next))
                                            .arg(position(from + batch.last))
                                            .arg(count)
                                            .arg(maxCount);
                                    },
                                    [&](int, const PassChunks::Chunk &chunk, qint64 stored) {
                                        return r.listing.at(int(wanted.at(int(from + chunk.first + stored)))).number;
                                    },
                                    [this] { return mailMan.isConnected(); }});
    bool stopping = false;
    for (int b = 0; b < batches.size() && chunks.going() && !stopping; ++b) {
        FetchRules::Chunk &batch = batches[b];
        QString fetchError; // null when every message came
        int came = 0;
        for (qint64 index = from + batch.first; index < from + batch.first + batch.size; ++index) {
            if (stopRequested()) {
                stopping = true;
                batch.size = came;
                batch.next = index - from;
                break;
            }
            QByteArray message;
            const bool retrieved = mailMan.requestOpen() && mailMan.takeMessage(&message);
            if (!retrieved) {
                fetchError = errorText();
                break;
            }
            ask();
            const Pop3Message &listed = r.listing.at(int(wanted.at(int(index))));
            ReadMark mark;
            if (r.uidlsAreRecords) {
                mark.uidl = listed.uidlBytes();
                mark.size = listed.size;
            }
            store().queueAdd(message, folder, dir, mark);
            ++came;
        }
        chunks.close(PassChunks::Chunk{batch.first, batch.size, fetchError});
        // Earlier batches are stored meanwhile; a short one ends the
        // mailbox, so every batch up to it is answered first.
        chunks.settle(came < batch.size);
    }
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
    if (!plan.complete)
        return; // at the limit: the next pass goes on
    if (processed >= total)
        sendStatus(100);
    log(QtDebugMsg, QStringLiteral("  done with seqCntr:%1, count:%2").arg(seqCntr).arg(count));
    log(QtDebugMsg, QString(QLatin1String("")));
}

qint64 HandlerEmailPop::handlerEmail_seqStart(qint64 n, QString folder, const Pop3List &listing, QList<qint64> *wanted)
{
    wanted->clear();
    n = qMin<qint64>(n, listing.size());
    // Shared with the list, not copied, unless n cuts it.
    const QVector<Pop3Message> listed = n < listing.size() ? listing.messages().mid(0, int(n)) : listing.messages();
    // The record is asked about the listed messages only, however many it
    // holds; with nothing stored it has nothing to tell.
    QVector<qint64> recorded;
    bool any = false;
    if (!hasRows(folder, &any) || (any && !popRead(listed, &recorded)))
        return 0;
    PopRecordRules::Records records = PopRecordRules::records(listed, recorded);
    bool &uidlsAreRecords = run->uidlsAreRecords;
    uidlsAreRecords = !records.repeated;
    if (records.repeated)
        warnAccount(QStringLiteral("the server gives one unique id (UIDL) to several messages; which are archived "
                                   "is told by the stored messages in this pass"));
    else if (records.reused)
        log(QtDebugMsg, QStringLiteral("Email: the server gives recorded UIDLs to other messages; the stored "
                                       "messages tell which are archived"));

    // Read messages whose record is new or changes: written once placed.
    QList<ReadMark> marks;
    auto markRead = [&](qint64 pos) {
        const Pop3Message &message = listing.at(int(pos));
        if (!uidlsAreRecords || message.size < 0)
            return;
        marks.append(ReadMark());
        marks.last().uidl = message.uidlBytes();
        marks.last().size = message.size;
    };
    if (!any) {
        // Nothing stored: every message is new, whatever the record says.
        records.states.fill(PopRecordRules::New);
    } else if (!records.states.contains(PopRecordRules::Read) && !records.states.contains(PopRecordRules::Check)) {
        // No UIDL of the list recorded (an archive of an earlier version,
        // or a server that gave every message a new UIDL): the stored keys
        // place the start, once, and what they place before it is recorded.
        const qint64 start = FetchRules::popGallop(
            n, [this, &folder, &listing](qint64 pos) { return handlerEmail_emailCheck(listing.at(int(pos)), folder); },
            [this](qint64 pos, qint64 step) {
                log(QtDebugMsg, QStringLiteral("    count: %1+%2=%3").arg(pos).arg(step).arg(pos + step));
            });
        if (keysUnreadable() || lost())
            return 0;
        for (qint64 pos = 0; pos < start; ++pos) {
            records.states[int(pos)] = PopRecordRules::Read;
            markRead(pos);
        }
    } else {
        // A record that is no proof: the message's key decides.
        QList<qint64> checks;
        for (qint64 pos = 0; pos < n; ++pos) {
            if (records.states.at(int(pos)) == PopRecordRules::Check)
                checks << pos;
        }
        const QVector<bool> stored = storedByKeys(folder, listing, checks);
        if (keysUnreadable() || lost() || stopRequested())
            return 0;
        int found = 0;
        for (int i = 0; i < checks.size(); ++i) {
            const qint64 pos = checks.at(i);
            records.states[int(pos)] = stored.at(i) ? PopRecordRules::Read : PopRecordRules::New;
            if (stored.at(i)) {
                ++found;
                markRead(pos);
            }
        }
        if (!checks.isEmpty())
            log(QtDebugMsg, QStringLiteral("  Checked by key: %1, stored: %2").arg(checks.size()).arg(found));
    }
    if (!marks.isEmpty())
        recordRead(folder, marks);
    for (qint64 pos = 0; pos < n; ++pos) {
        if (records.states.at(int(pos)) == PopRecordRules::New)
            wanted->append(pos);
    }
    return wanted->isEmpty() ? n : wanted->first();
}

QVector<bool> HandlerEmailPop::storedByKeys(const QString &folder, const Pop3List &listing,
                                            const QList<qint64> &positions)
{
    QVector<bool> stored(positions.size(), false);
    int asked = 0;
    auto ask = [&] {
        while (asked < positions.size() && mailMan.canRequest() && !stopRequested()) {
            if (!mailMan.requestHeader(listing.at(int(positions.at(asked++)))))
                break;
        }
    };
    for (int i = 0; i < positions.size() && !stopRequested() && !lost() && !keysUnreadable(); ++i) {
        ask();
        QByteArray header;
        if (!(mailMan.requestOpen() && mailMan.takeMessage(&header))) {
            // Not known to be stored: fetched with the new ones.
            serverFailure(QStringLiteral("Get 1 email: %1").arg(errorText()), mailMan.isConnected(), errorText());
            continue;
        }
        ask();
        stored[i] = storedByKey(header, listing.at(int(positions.at(i))), folder);
    }
    return stored;
}

bool HandlerEmailPop::storedByKey(const QByteArray &header, const Pop3Message &message, const QString &folder)
{
    const QString key = MailMessage(header).key();
    QString error;
    bool found = false;
    if (!isStored(folder, key, &found, &error)) {
        log(QtDebugMsg, QStringLiteral("Email Check: %1 - %2")
                            .arg(DisplayText::printable(QString::fromLatin1(message.uidlBytes())), error));
        return false;
    }
    return found;
}

bool HandlerEmailPop::handlerEmail_emailCheck(const Pop3Message &message, QString folder)
{
    if (keysUnreadable() || lost())
        return false;
    QByteArray header;
    if (!mailMan.retrieveHeader(message, &header)) {
        serverFailure(QStringLiteral("Get 1 email: %1").arg(errorText()), mailMan.isConnected(), errorText());
        return false;
    }
    return storedByKey(header, message, folder);
}
