#include "handleremail.h"

#include "accounttables.h"
#include "displaytext.h"
#include "fetchrules.h"
#include "imaprecordrules.h"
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

QString HandlerEmail::nameOf(const ImapRun::Folder &folder) const
{
    return run->mailboxes.value(folder.box).name;
}

bool HandlerEmail::handlerEmail_process()
{
    ImapRun &r = *run;
    if (goesOnFrom(r)) {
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

    prepareClient(imap);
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
    if (run->folders.empty() || atWork().box != index)
        return true;
    ImapRun::Folder &f = atWork();
    log(QtDebugMsg, QStringLiteral("MAILBOX: %1").arg(DisplayText::printable(nameOf(f))));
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
    beginChunks(f);
    const bool stopping = readChunks(f);
    return folderRead(f, stopping);
}

void HandlerEmail::beginChunks(ImapRun::Folder &f)
{
    // The store answers the chunks by their position among the folder's.
    chunks.begin(PassChunks::Folder{nameOf(f), QStringLiteral("Imap: %1"),
                                    [this, &f](int, const PassChunks::Chunk &chunk) {
                                        f.next = chunk.first + chunk.size;
                                        return QStringLiteral("  status:%1-%2/%3").arg(f.next).arg(count).arg(maxCount);
                                    },
                                    [&f](int, const PassChunks::Chunk &chunk, qint64 stored) {
                                        f.next = chunk.first + stored;
                                        return f.next;
                                    },
                                    [this] { return imap.isConnected(); }});
}

bool HandlerEmail::readChunks(ImapRun::Folder &f)
{
    const QString dir = storageDir();
    // FETCHes stay on their way until the bytes asked for and not read
    // cover the link's window: the server never waits for the next command,
    // across chunks, folders and passes. Reading waits for the store when
    // it is behind (MessageStore::queueAdd), so memory stays bounded
    // whatever is asked ahead.
    bool stopping = stopRequested();
    while (chunks.going() && !stopping) {
        pipeline.askAhead();
        if (stopRequested())
            return true;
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
        const bool whole = readChunk(f, dir);
        stopping = stopRequested();
        // Earlier chunks are stored meanwhile; a short one ends the mailbox,
        // so every chunk up to it is answered first.
        chunks.settle(!whole);
    }
    return stopping;
}

bool HandlerEmail::readChunk(ImapRun::Folder &f, const QString &dir)
{
    ImapRun::Asked item;
    ImapFetchResult result;
    const bool fetched = pipeline.takeChunk(f, &item, &result);
    // Only the unbroken run from the chunk's start is stored: a message
    // stored past a hole would make the next start search step over it. A
    // stop keeps what came whole.
    const PassChunks::Chunk chunk{item.first, item.count, fetched ? QString() : errorText(),
                                  imap.renumberings(f.selection) > 0};
    const QString folder = nameOf(f);
    qint64 came = 0;
    for (qint64 s = item.first; s < item.first + item.count && result.messages.contains(s); ++s, ++came) {
        const QByteArray message = result.messages.take(s);
        pipeline.countRead(message.size());
        store().queueAdd(message, folder, dir, markOf(f, s, result));
    }
    result.messages.clear();
    chunks.close(chunk);
    return came == item.count;
}

bool HandlerEmail::folderRead(ImapRun::Folder &f, bool stopping)
{
    const bool complete = f.asked.empty() && f.askedTo >= f.end;
    chunks.settle(true);
    // A chunk that fell short ends the mailbox: what was queued after it
    // stores nothing, and those asked for already are read and dropped. A
    // stop does not wait for them: the read-only session is dropped.
    store().settleQueue();
    if (stopping) {
        imap.disconnect();
        run->reset();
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
