#include "handleremail.h"

#include "accounttables.h"
#include "displaytext.h"
#include "fetchrules.h"
#include "imaprecordrules.h"
#include "mailmessage.h"
#include "messagestore.h"
#include "storedkeys.h"

#include <QRegExp>
#include <QStringList>
#include <QVector>

HandlerEmail::HandlerEmail(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
                           QString acct, QString archiveDir, std::shared_ptr<ImapRun> run)
    : RetrievalHandler(appProps, debug, acctList, db, acct, archiveDir)
    , keepSession(run != nullptr)
    , run(run ? std::move(run) : std::make_shared<ImapRun>(nullptr, false))
    , imap(this->run->client())
    , pipeline(*this->run, imap,
               ImapPipeline::Pass{[this] { return stopRequested(); }, [this] { connectionLost(errorText()); },
                                  [this] { return count + chunks.unsettled(); }, maxCount})
{
}

HandlerEmail::HandlerEmail(QObject *appProps, Debug *debug)
    : HandlerEmail(appProps, debug, nullptr, QSqlDatabase(), QString())
{
}

HandlerEmail::~HandlerEmail() = default;

void HandlerEmail::handlerEmail_verifyAcct()
{
    log(QtDebugMsg, QStringLiteral("handlerEmail_verifyAcct"));
    AccountTables(db, acctName, [this](QtMsgType type, const QString &text) { log(type, text); }).verify();
}

QString HandlerEmail::errorText() const
{
    return DisplayText::printable(imap.lastError());
}

void HandlerEmail::failed(const QString &text)
{
    serverFailure(text, imap.isConnected(), errorText());
}

void HandlerEmail::disagree(const QString &why)
{
    ImapRun::Folder &f = atWork();
    if (!f.proving)
        return;
    f.proving = false;
    log(QtDebugMsg, QStringLiteral("Email: %1: %2; nothing past UID %3 is recorded")
                        .arg(DisplayText::printable(nameOf(f)), why)
                        .arg(f.proven));
}

QString HandlerEmail::nameOf(const ImapRun::Folder &folder) const
{
    return run->mailboxes.value(folder.box).name;
}

bool HandlerEmail::handlerEmail_process()
{
    ImapRun &r = *run;
    bool goesOn = r.carries();
    if (goesOn && !imap.stillConnected()) {
        // What was on its way went with the connection: afresh.
        log(QtDebugMsg, QStringLiteral("Email: the connection kept from the last pass failed (%1); connecting again")
                            .arg(errorText().isEmpty() ? QStringLiteral("closed by the server") : errorText()));
        imap.disconnect();
        goesOn = false;
    }
    if (goesOn) {
        // The last pass stopped at its limit with the next messages on
        // their way: the folders, their figures and the selection stand.
        processed = r.processed;
        total = r.total;
    } else {
        r.reset();
        // A later pass of the run goes on on the connection the last one left.
        bool listed = false;
        if (!openPass(imap.isConnected() && imap.isAuthenticated(), [this, &listed](QString *failure) {
                listed = handlerEmail_getFolders();
                *failure = errorText();
                return listed;
            }))
            return false;
        // No list ends the pass like an empty one.
        if (listed)
            listFolders();
    }
    if (keysUnreadable())
        logKeysUnreadable();
    while (!keysUnreadable() && !lost()) {
        if (stopRequested()) {
            cutShort();
            break;
        }
        if (r.folders.empty() && !pipeline.startNextFolder(false))
            break;
        const bool done = handlerEmail_fetchFolder(atWork().box);
        if (keysUnreadable()) {
            logKeysUnreadable();
            break;
        }
        if (done && !r.folders.empty())
            r.folders.pop_front();
        if (count >= maxCount) {
            log(QtDebugMsg, QStringLiteral("Email: round (true) - maxCount: %1, count: %2").arg(maxCount).arg(count));
            // The next pass reads what is on its way, unless this one left
            // something behind that it would not come back to.
            if (r.continues() && !leftBehind && imap.isConnected()) {
                r.processed = processed;
                r.carry();
            } else {
                r.reset();
                if (!keepSession)
                    imap.logout();
            }
            return true;
        }
        if (!done)
            break;
    }
    log(QtDebugMsg, QStringLiteral("Email: round (false) - maxCount: %1, count: %2").arg(maxCount).arg(count));
    r.reset();
    imap.logout();
    return false;
}

void HandlerEmail::listFolders()
{
    ImapRun &r = *run;
    const QList<qint64> kept = handlerEmail_folderList();
    processed = 0;
    total = 0;
    if (kept.isEmpty())
        return;
    // The counts for the percentage: from the list where the server gave
    // them with it, else asked together.
    QVector<ImapMailbox *> unknown;
    for (qint64 index : kept) {
        if (!r.mailboxes[int(index)].hasStatus)
            unknown << &r.mailboxes[int(index)];
    }
    if (!unknown.isEmpty() && !imap.statusOf(unknown))
        connectionLost(errorText());
    for (qint64 index : kept) {
        total = FetchRules::sum(total, handlerEmail_countEmails(int(index)));
        if (lost())
            return;
    }
    // Where each folder was read, while nothing is stored: a folder's start
    // is then asked for with the one before.
    for (qint64 index : kept) {
        const ImapMailbox &box = r.mailboxes.at(int(index));
        ImapRun::Start start;
        if (!imapRead(box.name, &start.read))
            return;
        const ImapRecordRules::Record byStatus = box.hasStatus
                                                     ? ImapRecordRules::record(start.read, box.uidValidity, box.uidNext)
                                                     : ImapRecordRules::Record::None;
        if ((byStatus == ImapRecordRules::Record::None || byStatus == ImapRecordRules::Record::Void) &&
            !hasRows(box.name, &start.anyRows))
            return;
        r.starts << start;
    }
    r.kept = kept;
    r.total = total;
    r.session = imap.session();
}

bool HandlerEmail::handlerEmail_connect(AcctDetails *acct)
{
    log(QtDebugMsg, QStringLiteral("Email: Connect"));
    const ServerLogin details = serverLogin(acct);

    imap.setConnectTimeout(20);
    imap.setReadTimeout(60);
    imap.setDeadline(connectDeadline);
    imap.setAbortFlag(stopFlag());
    if (!imap.connectToHost(details.host, details.port)) {
        connectFailure = errorText();
        log(QtDebugMsg, QStringLiteral("Server connect failed: Port:%1, Server:%2 - %3")
                            .arg(QString::number(details.port), DisplayText::printable(details.host), connectFailure));
        return false;
    }
    if (!imap.login(details.login, details.passwd)) {
        connectFailure = errorText();
        log(QtDebugMsg,
            QStringLiteral("Login failed: Name:%1 - %2").arg(DisplayText::printable(details.login), connectFailure));
        return false;
    }
    return true;
}

bool HandlerEmail::handlerEmail_getFolders()
{
    log(QtDebugMsg, QStringLiteral("Email: Get Folders"));
    QVector<ImapMailbox> list;
    const bool listed = imap.listMailboxes(&list);
    log(QtDebugMsg, QStringLiteral("---Mailboxes-BEGIN--"));
    if (!listed) {
        log(QtDebugMsg, errorText());
        if (!imap.isConnected())
            connectionLost(errorText());
        return false;
    }
    run->mailboxes = list;
    for (const ImapMailbox &box : list) {
        log(QtDebugMsg, QStringLiteral("%1 \t- Subs:%2 Selectable:%3 Marked:%4")
                            .arg(DisplayText::printable(box.name), QString::number(box.hasInferiors() ? 1 : 0),
                                 QString::number(box.isSelectable() ? 1 : 0), QString::number(box.isMarked() ? 1 : 0)));
    }
    log(QtDebugMsg, QStringLiteral("---Mailboxes-END--"));
    return true;
}

QList<qint64> HandlerEmail::handlerEmail_folderList()
{
    QList<qint64> kept;
    static const QStringList unwanted = {QStringLiteral("junk"), QStringLiteral("trash"), QStringLiteral("spam")};
    for (int i = 0; i < run->mailboxes.size(); ++i) {
        const ImapMailbox &box = run->mailboxes.at(i);
        bool skip = false;
        for (const QString &word : unwanted) {
            QRegExp rx(word, Qt::CaseInsensitive);
            if (rx.indexIn(box.name) >= 0)
                skip = true;
        }
        if (skip || !box.isSelectable())
            continue;
        kept << i;
    }
    return kept;
}

qint64 HandlerEmail::handlerEmail_countEmails(int index)
{
    if (index < 0 || index >= run->mailboxes.size())
        return 0;
    const ImapMailbox &box = run->mailboxes.at(index);
    log(QtDebugMsg, QStringLiteral("# emails: %1").arg(DisplayText::printable(box.name)));
    imap.setReadTimeout(60);
    // A name IMAP cannot carry counts nothing; its fetch says why.
    if (!box.isSelectable() || !ImapClient::sendableName(box.rawName))
        return 0;
    if (box.hasStatus)
        return box.messages;
    qint64 n = 0;
    if (imap.examine(box.rawName, &n))
        return n;
    failed(QStringLiteral("Error - # emails: %1").arg(errorText()));
    return 0;
}

bool HandlerEmail::handlerEmail_fetchFolder(int index)
{
    imap.setReadTimeout(60);
    ImapRun &r = *run;
    if (r.folders.empty() || atWork().box != index)
        return true;
    ImapRun::Folder &f = atWork();
    const QString folder = nameOf(f);
    log(QtDebugMsg, QStringLiteral("MAILBOX: %1").arg(DisplayText::printable(folder)));
    if (!f.placed) {
        // Its first FETCHes go out with its EXAMINE, in one round trip.
        pipeline.askAhead();
        if (!placeFolder(f)) {
            pipeline.dropAsked(f);
            return true;
        }
    } else {
        // Where the last pass stopped, on its way already.
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(f.n));
        log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(f.next));
    }

    const QString dir = storageDir();
    // The store answers the chunks by their position among the folder's.
    chunks.begin(PassChunks::Folder{folder, QStringLiteral("Imap: %1"),
                                    [this, &f](int, const PassChunks::Chunk &chunk) {
                                        f.next = chunk.first + chunk.size;
                                        return QStringLiteral("  status:%1-%2/%3").arg(f.next).arg(count).arg(maxCount);
                                    },
                                    [&f](int, const PassChunks::Chunk &chunk, qint64 stored) {
                                        f.next = chunk.first + stored;
                                        return f.next;
                                    },
                                    [this] { return imap.isConnected(); }});
    // The highest UID recorded so far in this folder, every message up to
    // it stored; a mark goes only where the answers agree with it and with
    // each other.
    auto markOf = [&](qint64 s, const ImapFetchResult &result) {
        ReadMark mark;
        if (f.validity <= 0 || !f.proving)
            return mark;
        const qint64 uid = result.uids.value(s);
        if (imap.renumberings(f.selection) > 0) {
            disagree(QStringLiteral("the server renumbered the folder (EXPUNGE) while messages were fetched"));
        } else if (!ImapRecordRules::uidProven(uid, s, f.proven, f.n, f.uidNext)) {
            disagree(QStringLiteral("message %1 came with UID %2, not above UID %3 and below UIDNEXT %4 with %5 "
                                    "messages")
                         .arg(s)
                         .arg(uid)
                         .arg(f.proven)
                         .arg(f.uidNext)
                         .arg(f.n));
        } else {
            mark.uidValidity = f.validity;
            mark.uid = uid;
            // The folder's last message closes it until UIDNEXT moves.
            mark.uidNext = s == f.n ? f.uidNext : 0;
            f.proven = uid;
        }
        return mark;
    };

    // FETCHes stay on their way until the bytes asked for and not read
    // cover the link's window: the server never waits for the next command,
    // across chunks, folders and passes. Reading waits for the store when
    // it is behind (MessageStore::queueAdd), so memory stays bounded
    // whatever is asked ahead.
    bool stopping = stopRequested();
    while (chunks.going() && !stopping) {
        pipeline.askAhead();
        if (stopRequested()) {
            stopping = true;
            break;
        }
        if (f.asked.empty()) {
            if (f.askedTo >= f.end || count + chunks.unsettled() >= maxCount)
                break;
            // Nothing could be asked for: the chunk comes short.
            chunks.close(PassChunks::Chunk{f.askedTo, FetchRules::imapChunkAt(f.askedTo, f.end), errorText(),
                                           imap.renumberings(f.selection) > 0});
            chunks.settle(true);
            break;
        }
        if (pipeline.takeAside(f))
            continue;
        // At the limit: the rest is a later pass's.
        if (count + chunks.unsettled() >= maxCount)
            break;
        ImapRun::Asked item;
        ImapFetchResult result;
        const bool fetched = pipeline.takeChunk(f, &item, &result);
        // Only the unbroken run from the chunk's start is stored: a message
        // stored past a hole would make the next start search step over it.
        // A stop keeps what came whole.
        const PassChunks::Chunk chunk{item.first, item.count, fetched ? QString() : errorText(),
                                      imap.renumberings(f.selection) > 0};
        qint64 came = 0;
        for (qint64 s = item.first; s < item.first + item.count && result.messages.contains(s); ++s, ++came) {
            const QByteArray message = result.messages.take(s);
            pipeline.countRead(message.size());
            store().queueAdd(message, folder, dir, markOf(s, result));
        }
        result.messages.clear();
        chunks.close(chunk);
        stopping = stopRequested();
        // Earlier chunks are stored meanwhile; a short one ends the mailbox,
        // so every chunk up to it is answered first.
        chunks.settle(came < item.count);
    }
    const bool complete = f.asked.empty() && f.askedTo >= f.end;
    chunks.settle(true);
    // A chunk that fell short ends the mailbox: what was queued after it
    // stores nothing, and those asked for already are read and dropped. A
    // stop does not wait for them: the read-only session is dropped.
    store().settleQueue();
    if (stopping) {
        imap.disconnect();
        r.reset();
        cutShort();
        return false;
    }
    // A chunk that fell short ends the folder for this pass.
    if (chunks.going() && !complete)
        return false; // at the limit: the next pass goes on
    pipeline.dropAsked(f);
    if (processed >= total)
        sendStatus(100);
    log(QtDebugMsg, QStringLiteral("  done with seqCntr:%1, count:%2").arg(f.next).arg(count));
    log(QtDebugMsg, QString(QLatin1String("")));
    return true;
}

bool HandlerEmail::placeFolder(ImapRun::Folder &f)
{
    const ImapMailbox &box = run->mailboxes.at(f.box);
    const QString folder = box.name;
    qint64 n = 0;
    qint64 seq = 0;
    if (f.skip) {
        n = box.messages;
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
        seq = n > 0 ? n + 1 : 0;
    } else {
        bool examined = false;
        if (f.selection >= 0) {
            examined = imap.finishExamine(f.selection, &n, &f.search);
        } else {
            f.searchedFrom = f.read.known && f.voidedBy == 0 ? f.read.uid + 1 : 0;
            examined = imap.examine(box.rawName, &n, f.searchedFrom, &f.search);
            f.selection = imap.selection();
        }
        if (!examined) {
            // A name IMAP cannot carry never reaches the server: say which
            // folder of which account stays unread.
            if (imap.isConnected() && !ImapClient::sendableName(box.rawName))
                warnAccount(QStringLiteral("folder %1 not read: %2").arg(DisplayText::printable(folder), errorText()));
            else
                failed(errorText());
            return false;
        }
        if (!f.search.completed)
            f.searchedFrom = 0;
        // The EXAMINE's figures, which every UID recorded must agree with.
        f.n = n;
        f.validity = imap.uidValidity(f.selection);
        f.uidNext = imap.uidNext(f.selection);
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
        seq = handlerEmail_seqStart(n, folder);
    }
    if (keysUnreadable() || lost())
        return false;
    if (seq >= 1 && seq <= n)
        processed = FetchRules::sum(processed, seq - 1);
    else if (n > 0 && seq == n + 1)
        processed = FetchRules::sum(processed, n);
    log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(seq));

    // What was asked before the answers came is read where it goes on from
    // the first message they place, within the folder, in its order;
    // anything else is thrown away.
    const qint64 end = seq >= 1 && seq <= n ? n + 1 : seq;
    qint64 fits = seq;
    for (ImapRun::Asked &a : f.asked) {
        if (a.sizes || a.drop)
            continue;
        if (a.first == fits && a.first + a.count <= end)
            fits += a.count;
        else
            a.drop = true;
    }
    f.first = seq;
    f.end = end;
    f.askedTo = fits;
    f.next = seq;
    if (f.nextExamineSent && fits < end) {
        // The next folder's EXAMINE went out behind these FETCHes: what
        // came since STATUS is read next time, from the record.
        log(QtDebugMsg, QStringLiteral("Email: %1: messages %2 to %3 are left for the next pass: they came since the "
                                       "count")
                            .arg(DisplayText::printable(folder))
                            .arg(fits)
                            .arg(end - 1));
        leftBehind = true;
        f.end = fits;
    }
    f.placed = true;
    return true;
}

qint64 HandlerEmail::handlerEmail_seqStart(qint64 n, QString folder)
{
    if (n <= 0 || run->folders.empty())
        return 0;
    // The folder at work, with its record and the search sent with its
    // EXAMINE.
    ImapRun::Folder &atFolder = atWork();
    const int selection = atFolder.selection;
    const qint64 validity = imap.uidValidity(selection);
    const qint64 next = imap.uidNext(selection);
    const StoredKeys::ImapRead &read = atFolder.read;
    ImapRecordRules::Record record = ImapRecordRules::record(read, validity, next);
    if (atFolder.voidedBy > 0 && record != ImapRecordRules::Record::None)
        record = ImapRecordRules::Record::Void;
    // Why the record cannot place the folder though the server kept its
    // UIDVALIDITY; empty when it can.
    QString disagreement;
    if (record == ImapRecordRules::Record::NothingNew)
        return n + 1;
    if (record == ImapRecordRules::Record::Void) {
        disagreement = QStringLiteral("UIDNEXT %1 contradicts the record (UID %2, UIDNEXT %3)")
                           .arg(atFolder.voidedBy > 0 ? atFolder.voidedBy : next)
                           .arg(read.uid)
                           .arg(read.uidNext);
    } else if (record == ImapRecordRules::Record::Search) {
        const qint64 from = read.uid + 1;
        ImapSearchResult search = atFolder.search;
        // A search of its own goes out alone: what was asked ahead is read
        // and thrown away first.
        if (atFolder.searchedFrom != from)
            pipeline.markDropped(atFolder);
        if (atFolder.searchedFrom == from || imap.firstFromUid(from, &search)) {
            // Every message up to the recorded UID is stored; the search
            // places the first above it, where it agrees with the mailbox.
            const bool believed =
                ImapRecordRules::searchBelieved(search.sound, search.first, search.last, from, imap.exists(selection));
            if (believed && imap.renumberings(selection) == 0) {
                atFolder.proven = read.uid;
                if (search.first > 0)
                    return search.first;
                // What lay above was expunged: UIDNEXT alone answers next time.
                ReadMark mark;
                mark.uidValidity = validity;
                mark.uid = read.uid;
                mark.uidNext = next;
                recordRead(folder, {mark});
                return n + 1;
            }
            if (!search.sound)
                disagreement = QStringLiteral("the search for UIDs from %1 named no sequence numbers").arg(from);
            else if (!believed && search.first == 0)
                disagreement = QStringLiteral("the search for UIDs from %1 found none of %2 messages")
                                   .arg(from)
                                   .arg(imap.exists(selection));
            else if (!believed)
                disagreement = QStringLiteral("the search for UIDs from %1 named messages %2 to %3 of %4")
                                   .arg(from)
                                   .arg(search.first)
                                   .arg(search.last)
                                   .arg(imap.exists(selection));
        } else {
            failed(QStringLiteral("Imap: %1").arg(errorText()));
            if (lost())
                return 0;
            // Placed by the stored keys instead: at worst too early.
        }
    }
    // Numbers the server gave before it renumbered the folder may name other
    // messages now, and the probes take the stored messages for a prefix
    // of it: nothing places such a folder but its first message.
    auto renumbered = [&] {
        if (imap.renumberings(selection) == 0)
            return false;
        log(QtDebugMsg, QStringLiteral("Email: %1: the server renumbered the folder (EXPUNGE) while it was placed; "
                                       "read from its first message")
                            .arg(DisplayText::printable(folder)));
        return true;
    };
    if (renumbered())
        return 1;
    if (!disagreement.isEmpty())
        log(QtDebugMsg, QStringLiteral("Email: %1: %2; placed by the stored keys")
                            .arg(DisplayText::printable(folder), disagreement));
    // No record for the folder (an archive of an earlier version, or the
    // server renumbered it), or one the server contradicts: the stored keys
    // place the start, once.
    bool any = false;
    if (!hasRows(folder, &any))
        return 0;
    const qint64 start =
        !any ? 1
             : FetchRules::imapGallop(
                   n, [this, &folder](qint64 seq) { return handlerEmail_emailCheck(seq, folder); },
                   [this](qint64 pos, qint64 step) {
                       log(QtDebugMsg, QStringLiteral("    count: %1+%2=%3").arg(pos).arg(step).arg(pos + step));
                   });
    if (keysUnreadable() || lost())
        return 0;
    if (renumbered())
        return 1;
    // The record follows the placement: set back where the server voided
    // it, made where there was none.
    const bool replacing = read.known && read.uidValidity == validity;
    if (validity > 0 && (start > 1 || replacing)) {
        ReadMark mark;
        mark.uidValidity = validity;
        mark.replace = true;
        if (start > 1) {
            ImapFetchResult result;
            imap.fetch(start - 1, 1, ImapClient::UidOnly, &result);
            const qint64 uid = result.uids.value(start - 1);
            if (imap.renumberings(selection) == 0 && ImapRecordRules::uidProven(uid, start - 1, 0, n, next))
                mark.uid = uid;
        }
        if (mark.uid > 0 || replacing) {
            recordRead(folder, {mark});
            atFolder.proven = mark.uid;
        }
    }
    return start;
}

// The key of message seq from its header alone; *fetched false when the
// server gave no message.
QString HandlerEmail::keyOf(qint64 seq, bool *fetched)
{
    ImapFetchResult result;
    imap.fetch(seq, 1, ImapClient::HeaderOnly, &result);
    *fetched = result.messages.contains(seq);
    return *fetched ? MailMessage(result.messages.value(seq)).key() : QString();
}

bool HandlerEmail::handlerEmail_emailCheck(qint64 seq, QString folder)
{
    if (keysUnreadable() || lost())
        return false;
    bool fetched = false;
    const QString key = keyOf(seq, &fetched);
    if (!fetched) {
        failed(QStringLiteral("Imap: %1").arg(errorText()));
        return false;
    }
    QString error;
    bool found = false;
    if (!isStored(folder, key, &found, &error)) {
        log(QtDebugMsg, QStringLiteral("Email Check: %1 - %2").arg(seq).arg(error));
        return false;
    }
    return found;
}
