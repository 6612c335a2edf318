#include "handleremail.h"

#include "displaytext.h"
#include "fetchrules.h"
#include "mailmessage.h"
#include "messagestore.h"
#include "storedkeys.h"

#include <QRegExp>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVector>

HandlerEmail::HandlerEmail(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
                           QString acct, QString archiveDir, std::shared_ptr<ImapClient> session)
    : RetrievalHandler(appProps, debug, acctList, db, acct, archiveDir)
    , keepSession(session != nullptr)
    , session(session ? session : std::make_shared<ImapClient>())
    , imap(*this->session)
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
    const QStringList expected = {"id",           "msg",     "folder",    "key",           "flagEnc",
                                  "emailSubject", "emailTo", "emailFrom", "emailDatetime", "emailSize"};

    const QStringList tables = db.tables(QSql::Tables);
    if (tables.contains(QStringLiteral("data"))) {
        QSqlQuery probe(db);
        probe.prepare(QStringLiteral("SELECT * FROM data LIMIT 0"));
        if (!probe.exec()) {
            log(QtWarningMsg, QStringLiteral("Verify acct: %1").arg(probe.lastError().text()));
        } else {
            QSqlRecord record = probe.record();
            bool matches = record.count() == expected.size();
            for (int i = 0; i < record.count(); ++i) {
                if (!expected.contains(record.fieldName(i)))
                    matches = false;
            }
            probe.clear();
            record.clear();
            if (!matches) {
                // The old rows stay, under another name: messages that are
                // gone from the server exist nowhere else.
                int n = 1;
                while (tables.contains(QStringLiteral("data_replaced_%1").arg(n)))
                    ++n;
                const QString aside = QStringLiteral("data_replaced_%1").arg(n);
                log(QtDebugMsg, QStringLiteral("Verify acct: rename table data to %1").arg(aside));
                // The indexes would go aside with the table and keep their
                // names from the new one; they hold nothing of their own.
                // The records of how far the server was read tell of the
                // rows set aside: with them kept, the new table would never
                // get those messages. All of it or nothing.
                QStringList statements = {QStringLiteral("DROP INDEX IF EXISTS data_folder_key"),
                                          QStringLiteral("DROP INDEX IF EXISTS data_browse"),
                                          QStringLiteral("ALTER TABLE data RENAME TO %1").arg(aside)};
                for (const char *record : {"read_imap", "read_pop3"}) {
                    if (tables.contains(QLatin1String(record)))
                        statements << QStringLiteral("DELETE FROM %1").arg(QLatin1String(record));
                }
                QString error;
                if (!db.transaction()) {
                    error = db.lastError().text();
                } else {
                    for (const QString &statement : statements) {
                        QSqlQuery step(db);
                        if (!step.exec(statement)) {
                            error = step.lastError().text();
                            break;
                        }
                    }
                    if (error.isEmpty() && !db.commit())
                        error = db.lastError().text();
                    if (!error.isEmpty())
                        db.rollback();
                }
                if (!error.isEmpty())
                    log(QtDebugMsg, QStringLiteral("Verify acct: rename - %1").arg(error));
            }
        }
    }

    QSqlQuery create(db);
    create.prepare(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS data (id INTEGER PRIMARY KEY AUTOINCREMENT, msg BLOB, folder TEXT, key TEXT, "
        "flagEnc TEXT, emailSubject TEXT, emailTo TEXT, emailFrom TEXT, emailDatetime TEXT, emailSize TEXT, "
        "UNIQUE(msg, folder, key, flagEnc, emailSubject, emailTo, emailFrom, emailDatetime, emailSize) "
        "ON CONFLICT IGNORE)"));
    if (!create.exec()) {
        const QString error = create.lastError().text();
        log(QtDebugMsg, QStringLiteral("Verify acct: %2 tables failed: %1 - %3").arg(error, acctName, error));
    }
    create.finish();

    // Beside the table: a pass asks per message whether it is stored, by
    // folder and key; the browse table reads these columns of every row
    // without the stored text that shares their pages. How far each folder
    // was read is kept apart from the rows: identical copies share a row
    // and rows outlive their messages on the server, so the rows cannot
    // tell where a pass starts.
    const QString indexes[] = {
        QStringLiteral("CREATE INDEX IF NOT EXISTS data_folder_key ON data(folder, key)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS data_browse ON data(id, folder, emailSubject, emailTo, emailFrom, "
                       "emailDatetime, emailSize)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS read_imap (folder TEXT PRIMARY KEY, uidvalidity INTEGER NOT NULL, "
                       "uid INTEGER NOT NULL, uidnext INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS read_pop3 (uidl BLOB PRIMARY KEY, size INTEGER) WITHOUT ROWID")};
    for (const QString &statement : indexes) {
        QSqlQuery index(db);
        if (!index.exec(statement))
            log(QtDebugMsg, QStringLiteral("Verify acct: %1 index failed: %2").arg(acctName, index.lastError().text()));
    }
    // An archive of an earlier version records UIDLs without their size:
    // those are checked by their keys once.
    if (!db.record(QStringLiteral("read_pop3")).contains(QStringLiteral("size"))) {
        QSqlQuery add(db);
        if (!add.exec(QStringLiteral("ALTER TABLE read_pop3 ADD COLUMN size INTEGER")))
            log(QtDebugMsg, QStringLiteral("Verify acct: %1 index failed: %2").arg(acctName, add.lastError().text()));
    }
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
    if (!atFolder.proving)
        return;
    atFolder.proving = false;
    log(QtDebugMsg, QStringLiteral("Email: %1: %2; nothing past UID %3 is recorded")
                        .arg(DisplayText::printable(atFolder.folder), why)
                        .arg(atFolder.proven));
}

bool HandlerEmail::handlerEmail_process()
{
    // A later pass of the run goes on on the connection the last one left.
    bool listed = false;
    if (!openPass(imap.isConnected() && imap.isAuthenticated(), [this, &listed](QString *failure) {
            listed = handlerEmail_getFolders();
            *failure = errorText();
            return listed;
        }))
        return false;

    // No list ends the pass like an empty one.
    const QList<qint64> kept = listed ? handlerEmail_folderList() : QList<qint64>();
    processed = 0;
    if (!kept.isEmpty()) {
        // The counts for the percentage: from the list where the server
        // gave them with it, else asked together.
        QVector<ImapMailbox *> unknown;
        for (qint64 index : kept) {
            if (!(*mailboxes)[int(index)].hasStatus)
                unknown << &(*mailboxes)[int(index)];
        }
        if (!unknown.isEmpty() && !imap.statusOf(unknown))
            connectionLost(errorText());
        for (qint64 index : kept) {
            total = FetchRules::sum(total, handlerEmail_countEmails(int(index)));
            if (lost())
                break;
        }
        for (qint64 index : kept) {
            if (lost())
                break;
            if (stopRequested()) {
                cutShort();
                break;
            }
            handlerEmail_fetchFolder(int(index));
            if (keysUnreadable()) {
                logKeysUnreadable();
                break;
            }
            if (count >= maxCount) {
                log(QtDebugMsg,
                    QStringLiteral("Email: round (true) - maxCount: %1, count: %2").arg(maxCount).arg(count));
                if (!keepSession)
                    imap.logout();
                return true;
            }
        }
    }
    log(QtDebugMsg, QStringLiteral("Email: round (false) - maxCount: %1, count: %2").arg(maxCount).arg(count));
    imap.logout();
    return false;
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
    mailboxes.reset(new QVector<ImapMailbox>(list));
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
    if (!mailboxes)
        return kept;
    static const QStringList unwanted = {QStringLiteral("junk"), QStringLiteral("trash"), QStringLiteral("spam")};
    for (int i = 0; i < mailboxes->size(); ++i) {
        const ImapMailbox &box = mailboxes->at(i);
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
    if (!mailboxes || index < 0 || index >= mailboxes->size())
        return 0;
    const ImapMailbox &box = mailboxes->at(index);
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

void HandlerEmail::handlerEmail_fetchFolder(int index)
{
    imap.setReadTimeout(60);
    if (!mailboxes || index < 0 || index >= mailboxes->size())
        return;
    const ImapMailbox box = mailboxes->at(index);
    if (!box.isSelectable())
        return;
    // Selected by the name the server gave, stored and shown decoded.
    const QString folder = box.name;
    log(QtDebugMsg, QStringLiteral("MAILBOX: %1").arg(DisplayText::printable(folder)));
    qint64 n = 0;
    qint64 seq = 0;
    atFolder = FolderStart();
    atFolder.folder = folder;
    if (!imapRead(folder, &atFolder.read))
        return;
    const FetchRules::ImapRecord byStatus = box.hasStatus
                                                ? FetchRules::imapRecord(atFolder.read, box.uidValidity, box.uidNext)
                                                : FetchRules::ImapRecord::None;
    if (byStatus == FetchRules::ImapRecord::NothingNew) {
        // Read to its end before, and STATUS says nothing came since.
        n = box.messages;
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
        seq = n > 0 ? n + 1 : 0;
    } else {
        // A STATUS that contradicts the record voids it, whatever the
        // EXAMINE says. Where the record says the new messages start is
        // asked with the EXAMINE, in one round trip; the answer counts
        // only if the EXAMINE's figures agree with the record.
        if (byStatus == FetchRules::ImapRecord::Void)
            atFolder.voidedBy = box.uidNext;
        const qint64 from = atFolder.read.known && atFolder.voidedBy == 0 ? atFolder.read.uid + 1 : 0;
        if (!imap.examine(box.rawName, &n, from, &atFolder.search)) {
            // A name IMAP cannot carry never reaches the server: say which
            // folder of which account stays unread.
            if (imap.isConnected() && !ImapClient::sendableName(box.rawName))
                warnAccount(QStringLiteral("folder %1 not read: %2").arg(DisplayText::printable(folder), errorText()));
            else
                failed(errorText());
            return;
        }
        atFolder.searchedFrom = atFolder.search.completed ? from : 0;
        log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));
        seq = handlerEmail_seqStart(n, folder);
    }
    if (keysUnreadable() || lost())
        return;
    if (seq >= 1 && seq <= n)
        processed = FetchRules::sum(processed, seq - 1);
    else if (n > 0 && seq == n + 1)
        processed = FetchRules::sum(processed, n);
    log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(seq));

    const QString dir = storageDir();
    // The EXAMINE's figures, which every UID recorded must agree with.
    const qint64 validity = imap.uidValidity();
    const qint64 uidNext = imap.uidNext();
    const FetchRules::Plan plan = FetchRules::imapChunks(seq, n, count, maxCount);
    bool finished = plan.complete;
    qint64 next = seq;
    // Why each chunk came short from the server; empty when it came whole.
    QVector<QString> fetchErrors(plan.chunks.size());
    // Whether the server had renumbered the folder when the chunk was read.
    QVector<bool> renumberedBy(plan.chunks.size());
    // The outcome of the oldest chunk the store answers; false when the
    // mailbox ends there for this pass. A chunk counts, and is reported,
    // only once its commit is done.
    auto settle = [&](const MessageStore::Chunk &done) {
        const FetchRules::Chunk &chunk = plan.chunks.at(int(done.tag));
        const QString &fetchError = fetchErrors.at(int(done.tag));
        if (!fetchError.isNull())
            log(QtDebugMsg, QStringLiteral("Imap: %1").arg(fetchError));
        if (done.stored == chunk.size) {
            count += chunk.size;
            processed = FetchRules::sum(processed, chunk.size);
            next = chunk.next;
            log(QtDebugMsg, QStringLiteral("  status:%1-%2/%3").arg(next).arg(count).arg(maxCount));
            sendStatus(FetchRules::percent(processed, total));
            return true;
        }
        // The next pass starts at the hole again.
        count += done.stored;
        processed = FetchRules::sum(processed, done.stored);
        next = chunk.first + done.stored;
        finished = true;
        // Once the server renumbered the folder, the numbers asked for no
        // longer name the messages meant, and the record, which stopped
        // before, places the next pass: nothing is missing but what it
        // fetches.
        if (renumberedBy.at(int(done.tag)) && done.stored == done.queued && imap.isConnected() && !stopRequested()) {
            log(QtDebugMsg, QStringLiteral("Email: %1: message %2 not read after the folder was renumbered: %3")
                                .arg(DisplayText::printable(folder))
                                .arg(next)
                                .arg(fetchError));
            return false;
        }
        chunkShort(next, folder, done.stored < done.queued, fetchError, imap.isConnected());
        return false;
    };

    // FETCHes stay on their way until the bytes asked for and not read
    // cover the link's delay: the server never waits for the next command.
    // The sizes come first, with the first chunk; reading waits for the
    // store when it is behind (MessageStore::queueAdd), so memory stays
    // bounded whatever is asked ahead.
    const qint64 maxBytesAhead = 16 * 1024 * 1024;
    int maxChunksAhead = 50;
    QMap<qint64, qint64> sizes;
    int asked = 0;
    qint64 bytesAhead = 0;
    auto chunkBytes = [&](int c) {
        qint64 bytes = 0;
        for (qint64 s = plan.chunks.at(c).first; s < plan.chunks.at(c).next; ++s)
            bytes += sizes.value(s, 64 * 1024);
        return bytes;
    };
    auto ask = [&](int c) {
        if (!imap.beginFetch(plan.chunks.at(c).first, plan.chunks.at(c).size, ImapClient::WholeMessage))
            return false;
        ++asked;
        bytesAhead += chunkBytes(c);
        return true;
    };
    bool stopping = !plan.chunks.isEmpty() && stopRequested();
    if (!plan.chunks.isEmpty() && !stopping) {
        const qint64 last = plan.chunks.last().next - 1;
        const qint64 first = plan.chunks.first().first;
        // A size that does not come counts as 64 KB; a failure shows at the
        // chunk. Without the sizes, any chunk may be far larger than
        // guessed: one at a time then.
        if (imap.beginFetch(first, last - first + 1, ImapClient::SizeOnly) && ask(0)) {
            ImapFetchResult sized;
            if (!imap.finishFetch(&sized))
                maxChunksAhead = 1;
            sizes = sized.sizes;
            bytesAhead = chunkBytes(0);
        }
    }
    // The highest UID recorded so far in this folder, every message up to
    // it stored; a mark goes only where the answers agree with it and with
    // each other.
    auto markOf = [&](qint64 s, const ImapFetchResult &result) {
        ReadMark mark;
        if (validity <= 0 || !atFolder.proving)
            return mark;
        const qint64 uid = result.uids.value(s);
        if (imap.renumberings() > 0) {
            disagree(QStringLiteral("the server renumbered the folder (EXPUNGE) while messages were fetched"));
        } else if (!FetchRules::imapUidProven(uid, s, atFolder.proven, n, uidNext)) {
            disagree(QStringLiteral("message %1 came with UID %2, not above UID %3 and below UIDNEXT %4 with %5 "
                                    "messages")
                         .arg(s)
                         .arg(uid)
                         .arg(atFolder.proven)
                         .arg(uidNext)
                         .arg(n));
        } else {
            mark.uidValidity = validity;
            mark.uid = uid;
            // The folder's last message closes it until UIDNEXT moves.
            mark.uidNext = plan.complete && s == n ? uidNext : 0;
            atFolder.proven = uid;
        }
        return mark;
    };
    bool going = true;
    for (int c = 0; c < plan.chunks.size() && going && !stopping; ++c) {
        const FetchRules::Chunk &chunk = plan.chunks.at(c);
        while (asked < plan.chunks.size() && asked - c < maxChunksAhead && bytesAhead < maxBytesAhead &&
               !stopRequested()) {
            if (!ask(asked))
                break;
        }
        ImapFetchResult result;
        const bool fetched = c < asked && imap.finishFetch(&result);
        bytesAhead -= chunkBytes(c);
        // Only the unbroken run from the chunk's start is stored: a message
        // stored past a hole would make the next start search step over it.
        // A stop keeps what came whole.
        if (!fetched)
            fetchErrors[c] = errorText();
        renumberedBy[c] = imap.renumberings() > 0;
        qint64 run = 0;
        for (qint64 s = chunk.first; s < chunk.next && result.messages.contains(s); ++s, ++run)
            store().queueAdd(result.messages.value(s), folder, dir, markOf(s, result));
        result.messages.clear();
        store().closeChunk(c);
        stopping = stopRequested();
        // Earlier chunks are stored meanwhile; a short one ends the mailbox,
        // so every chunk up to it is answered first.
        MessageStore::Chunk done;
        while (going && store().settled(&done, run < chunk.size))
            going = settle(done);
    }
    MessageStore::Chunk done;
    while (going && store().settled(&done, true))
        going = settle(done);
    // A chunk that fell short ends the mailbox: what was queued after it
    // stores nothing, and those asked for already are read and dropped. A
    // stop does not wait for them: the read-only session is dropped.
    store().settleQueue();
    if (stopping)
        imap.disconnect();
    while (imap.fetchOpen()) {
        ImapFetchResult dropped;
        imap.finishFetch(&dropped);
    }
    if (stopping) {
        cutShort();
        return;
    }
    if (!finished)
        return; // at the limit: the next pass goes on
    if (processed >= total)
        sendStatus(100);
    log(QtDebugMsg, QStringLiteral("  done with seqCntr:%1, count:%2").arg(next).arg(count));
    log(QtDebugMsg, QString(QLatin1String("")));
}

qint64 HandlerEmail::handlerEmail_seqStart(qint64 n, QString folder)
{
    if (n <= 0)
        return 0;
    const qint64 validity = imap.uidValidity();
    const qint64 next = imap.uidNext();
    // What fetchFolder read and searched for this folder, else read here.
    if (atFolder.folder != folder) {
        atFolder = FolderStart();
        atFolder.folder = folder;
        if (!imapRead(folder, &atFolder.read))
            return 0;
    }
    const StoredKeys::ImapRead &read = atFolder.read;
    FetchRules::ImapRecord record = FetchRules::imapRecord(read, validity, next);
    if (atFolder.voidedBy > 0 && record != FetchRules::ImapRecord::None)
        record = FetchRules::ImapRecord::Void;
    // Why the record cannot place the folder though the server kept its
    // UIDVALIDITY; empty when it can.
    QString disagreement;
    if (record == FetchRules::ImapRecord::NothingNew)
        return n + 1;
    if (record == FetchRules::ImapRecord::Void) {
        disagreement = QStringLiteral("UIDNEXT %1 contradicts the record (UID %2, UIDNEXT %3)")
                           .arg(atFolder.voidedBy > 0 ? atFolder.voidedBy : next)
                           .arg(read.uid)
                           .arg(read.uidNext);
    } else if (record == FetchRules::ImapRecord::Search) {
        const qint64 from = read.uid + 1;
        ImapSearchResult search = atFolder.search;
        if (atFolder.searchedFrom == from || imap.firstFromUid(from, &search)) {
            // Every message up to the recorded UID is stored; the search
            // places the first above it, where it agrees with the mailbox.
            const bool believed =
                FetchRules::imapSearchBelieved(search.sound, search.first, search.last, from, imap.exists());
            if (believed && imap.renumberings() == 0) {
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
                                   .arg(imap.exists());
            else if (!believed)
                disagreement = QStringLiteral("the search for UIDs from %1 named messages %2 to %3 of %4")
                                   .arg(from)
                                   .arg(search.first)
                                   .arg(search.last)
                                   .arg(imap.exists());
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
        if (imap.renumberings() == 0)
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
            if (imap.renumberings() == 0 && FetchRules::imapUidProven(uid, start - 1, 0, n, next))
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
