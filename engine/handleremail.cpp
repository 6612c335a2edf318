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

HandlerEmail::HandlerEmail(QObject *appProps, Debug *debug, QList<AcctDetails *> *acctList, QSqlDatabase db,
                           QString acct, QString archiveDir)
    : RetrievalHandler(appProps, debug, acctList, db, acct, archiveDir)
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
                // The indexes would go aside with the table and keep their
                // names from the new one; they hold nothing of their own.
                for (const char *index : {"data_folder_key", "data_browse"}) {
                    QSqlQuery drop(db);
                    if (!drop.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(index))))
                        log(QtDebugMsg, QStringLiteral("Verify acct: drop index - %1").arg(drop.lastError().text()));
                }
                log(QtDebugMsg, QStringLiteral("Verify acct: rename table data to %1").arg(aside));
                QSqlQuery rename(db);
                rename.prepare(QStringLiteral("ALTER TABLE data RENAME TO %1").arg(aside));
                if (!rename.exec())
                    log(QtDebugMsg, QStringLiteral("Verify acct: rename - %1").arg(rename.lastError().text()));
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
    // without the stored text that shares their pages.
    const QString indexes[] = {
        QStringLiteral("CREATE INDEX IF NOT EXISTS data_folder_key ON data(folder, key)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS data_browse ON data(id, folder, emailSubject, emailTo, emailFrom, "
                       "emailDatetime, emailSize)")};
    for (const QString &statement : indexes) {
        QSqlQuery index(db);
        if (!index.exec(statement))
            log(QtDebugMsg, QStringLiteral("Verify acct: %1 index failed: %2").arg(acctName, index.lastError().text()));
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

bool HandlerEmail::handlerEmail_process()
{
    if (!connectWithTries())
        return false;

    // No list ends the pass like an empty one.
    const QList<qint64> kept = handlerEmail_getFolders() ? handlerEmail_folderList() : QList<qint64>();
    processed = 0;
    if (!kept.isEmpty()) {
        for (qint64 index : kept) {
            total += handlerEmail_countEmails(int(index));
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
    if (!box.isSelectable())
        return 0;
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
    if (!imap.examine(box.rawName, &n)) {
        failed(errorText());
        return;
    }
    log(QtDebugMsg, QStringLiteral("  Number of messages: %1").arg(n));

    const qint64 seq = handlerEmail_seqStart(n, folder);
    if (keysUnreadable() || lost())
        return;
    if (seq >= 1 && seq <= n)
        processed += seq - 1;
    else if (n > 0 && seq == n + 1)
        processed += n;
    log(QtDebugMsg, QStringLiteral("  SeqStart: %1").arg(seq));

    const QString dir = storageDir();
    const FetchRules::Plan plan = FetchRules::imapChunks(seq, n, count, maxCount);
    bool finished = plan.complete;
    qint64 next = seq;
    // Chunks at work at once: up to MessageStore::chunksAhead + 1 being
    // stored (in the store's threads), the next read from the server, the
    // one after asked for. The chunks and commands are those of one after
    // the other; a chunk counts, and is reported, only once its commit is
    // done.
    struct Queued
    {
        FetchRules::Chunk chunk;
        qint64 run;         // messages handed to the store: the unbroken run from its start
        QString fetchError; // empty when the whole chunk came
    };
    QList<Queued> queued;
    // The outcome of the oldest queued chunk; false when the mailbox ends
    // there for this pass.
    auto settle = [&]() {
        const Queued q = queued.takeFirst();
        const qint64 stored = q.run == 0 ? 0 : store().takeCommitted();
        if (!q.fetchError.isNull())
            log(QtDebugMsg, QStringLiteral("Imap: %1").arg(q.fetchError));
        if (stored == q.chunk.size) {
            count += q.chunk.size;
            processed += q.chunk.size;
            next = q.chunk.next;
            log(QtDebugMsg, QStringLiteral("  status:%1-%2/%3").arg(next).arg(count).arg(maxCount));
            sendStatus(FetchRules::percent(processed, total));
            return true;
        }
        // The next pass starts at the hole again.
        count += stored;
        processed += stored;
        next = q.chunk.first + stored;
        chunkShort(next, folder, stored < q.run, q.fetchError, imap.isConnected());
        finished = true;
        return false;
    };
    // A stop asks for no further chunk; the one on its way is stored.
    bool stopping = !plan.chunks.isEmpty() && stopRequested();
    if (!plan.chunks.isEmpty() && !stopping)
        imap.beginFetch(plan.chunks.first().first, plan.chunks.first().size, ImapClient::WholeMessage);
    bool going = true;
    for (int c = 0; c < plan.chunks.size() && going && !stopping; ++c) {
        const FetchRules::Chunk &chunk = plan.chunks.at(c);
        ImapFetchResult result;
        const bool fetched = imap.fetchOpen() && imap.finishFetch(&result);
        stopping = c + 1 < plan.chunks.size() && stopRequested();
        if (fetched && c + 1 < plan.chunks.size() && !stopping)
            imap.beginFetch(plan.chunks.at(c + 1).first, plan.chunks.at(c + 1).size, ImapClient::WholeMessage);
        // Only the unbroken run from the chunk's start is stored: a message
        // stored past a hole would make the next start search step over it.
        Queued q{chunk, 0, fetched ? QString() : errorText()};
        for (qint64 s = chunk.first; s < chunk.next && result.messages.contains(s); ++s, ++q.run)
            store().queueAdd(result.messages.value(s), folder, dir);
        result.messages.clear();
        if (q.run > 0)
            store().queueCommit();
        queued << q;
        // Earlier chunks are stored meanwhile; the oldest one's outcome
        // decides once more than chunksAhead wait.
        if (queued.size() > MessageStore::chunksAhead)
            going = settle();
        while (going && q.run < chunk.size && !queued.isEmpty())
            going = settle();
    }
    while (going && !queued.isEmpty())
        going = settle();
    // A chunk that fell short ends the mailbox: what was queued after it
    // stores nothing, and one asked for already is read and dropped.
    queued.clear();
    store().settleQueue();
    if (imap.fetchOpen()) {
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
    if (handlerEmail_emailCheck(n, folder) &&
        FetchRules::newestMeansAll(
            n, [this, &folder] { return folderRows(folder); },
            [this, &folder](qint64 pos) { return handlerEmail_emailCheck(pos + 1, folder); }))
        return n + 1;
    if (keysUnreadable())
        return 0;
    const qint64 c = handlerEmail_checkDb(n, folder);
    if (c != 0)
        return c + 1;
    if (keysUnreadable())
        return 0;
    return FetchRules::imapGallop(
        n, [this, &folder](qint64 seq) { return handlerEmail_emailCheck(seq, folder); },
        [this](qint64 pos, qint64 step) {
            log(QtDebugMsg, QStringLiteral("    count: %1+%2=%3").arg(pos).arg(step).arg(pos + step));
        });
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

qint64 HandlerEmail::handlerEmail_checkDb(qint64 n, QString folder)
{
    QString error;
    qint64 c = 0;
    QString newest;
    if (!folderSummary(folder, &c, &newest, &error)) {
        log(QtWarningMsg, QStringLiteral("Email CheckDb: %1 - %2").arg(DisplayText::printable(folder), error));
        return 0;
    }
    if (c == 0 || c > n)
        return 0;
    bool fetched = false;
    const QString key = keyOf(c, &fetched);
    if (!fetched) {
        failed(QStringLiteral("Email CheckDb - Imap: %1").arg(errorText()));
        return 0;
    }
    return key == newest ? c : 0;
}
