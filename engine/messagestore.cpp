#include "messagestore.h"

#include "archivepaths.h"
#include "attachmentwriter.h"
#include "debug.h"
#include "displaytext.h"
#include "filesync.h"
#include "mailmessage.h"
#include "pendingfiles.h"
#include "sqlitehandle.h"
#include "storelock.h"

#include <QThread>
#include <QVariant>

#include <atomic>
#include <cstring>
#include <ctime>
#ifdef __linux__
#include <malloc.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
const char *const insertSql = "INSERT INTO data (msg, folder, key, flagEnc, emailSubject, emailTo, emailFrom, "
                              "emailDatetime, emailSize) VALUES (:msg, :folder, :key, :flagEnc, :emailSubject, "
                              ":emailTo, :emailFrom, :emailDatetime, :emailSize)";

std::atomic<bool> transactionPerMessage{false};
// The threads that parse and write files, at most; and the bytes of the
// messages queued, at most, unless a single message is larger.
const int maxPreparers = 8;
const qint64 maxBytesInFlight = 32 * 1024 * 1024;

// A run allocates and frees message buffers of megabytes by the thousand.
// glibc's default hands such blocks back to the system as they are freed
// (a block of its own per allocation, a trimmed heap) and faults every
// page in again on the next message: a page fault per 4 KB copied. The
// store sets the process's thresholds so that freed blocks are kept
// for reuse (blocks of 32 MB and more still come and go by themselves);
// the setting stays, and each store that ends gives back what is free.
void keepFreedMemory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
}

// The row writer and the preparing threads alike: a job run in a thread.
class MessageStore::Worker : public QThread
{
public:
    explicit Worker(std::function<void()> job)
        : job(std::move(job))
    {
    }

protected:
    void run() override { job(); }

private:
    std::function<void()> job;
};

MessageStore::MessageStore(Debug *debug, QSqlDatabase db, const QString &acctName, std::shared_ptr<StoreLock> lock)
    : QObject(nullptr)
    , db(db)
    , acctName(acctName)
    , storeLock(std::move(lock))
{
    Debug::wire(this, debug);
}

MessageStore::~MessageStore()
{
    if (runner) {
        {
            QMutexLocker locker(&lock);
            quitting = true;
            toPrepare.wakeAll();
            toStore.wakeAll();
        }
        // What was queued is still stored: the preparing threads end once
        // every message is taken, the runner once every step is done.
        runner->wait();
        for (auto &preparer : preparers)
            preparer->wait();
        preparers.clear();
        runner.reset();
    }
    flushLog();
    // A chunk never committed is not stored: its rows go, and its files.
    if (open) {
        QString error;
        exec("ROLLBACK", &error);
        open = false;
    }
    cleanPending();
    flushLog();
    if (started)
        returnFreedMemory();
}

// Rows go through SQLite's own API: another driver stores nothing.
void MessageStore::notSqlite()
{
    refusal = tr("the database connection is not SQLite's own (driver %1)").arg(db.driverName());
    failed(refusal, tr("Email: account %1: the database connection is not SQLite's own, nothing is stored")
                        .arg(DisplayText::printable(acctName)));
}

bool MessageStore::holdsStore()
{
    if (!storeLock) {
        // A database without a file has no archive to share.
        const QString database = db.databaseName();
        if (database.isEmpty() || database == QLatin1String(":memory:"))
            return true;
        storeLock = std::make_shared<StoreLock>(database);
    }
    if (storeLock->held())
        return true;
    if (refusal.isEmpty()) {
        const bool elsewhere = storeLock->heldByAnotherOpen();
        refusal = elsewhere
                      ? StoreLock::heldElsewhereCause()
                      : tr("the archive's lock %1 could not be taken: %2").arg(storeLock->file(), storeLock->error());
        failed(refusal, elsewhere ? StoreLock::heldElsewhereText(acctName)
                                  : tr("Email: account %1: %2, nothing is stored")
                                        .arg(DisplayText::printable(acctName), DisplayText::printable(refusal)));
    }
    return false;
}

bool MessageStore::start(const QString &archiveDir)
{
    if (started)
        return runner != nullptr;
    started = true;
    sqlite = SqliteHandle::of(db);
    if (!sqlite) {
        notSqlite();
        return false;
    }
    if (!holdsStore())
        return false;
    // What a crashed run left goes first; the threads then use these alone.
    cleanPending();
    keepFreedMemory();
    files.reset(new FileSync);
    if (!archiveDir.isEmpty())
        files->watch(archiveDir);
    runner.reset(new Worker([this] { runJobs(); }));
    runner->start();
    const int threads = qBound(1, QThread::idealThreadCount(), maxPreparers);
    for (int i = 0; i < threads; ++i) {
        preparers.emplace_back(new Worker([this] { prepareSteps(); }));
        preparers.back()->start();
    }
    return true;
}

// A record that could not be cleaned keeps lines of an earlier store, whose
// message numbers the new lines would repeat: nothing is added to it.
bool MessageStore::recording(QString *error) const
{
    if (pending && pendingError.isEmpty())
        return true;
    *error = pendingError;
    return false;
}

// In the caller's thread, while no step is at work and no transaction open.
void MessageStore::cleanPending()
{
    if (!pending) {
        const QString database = db.databaseName();
        if (database.isEmpty() || database == QLatin1String(":memory:")) {
            pendingError = tr("the database has no file beside which to record new files");
            return;
        }
        pending.reset(new PendingFiles(database, acctName));
    }
    // The record and the files it names are the holder's, at work now.
    if (!holdsStore()) {
        pendingError = refusal;
        return;
    }
    QString error;
    if (pending->clean(db, &error, [this](QtMsgType type, const QString &text) { log(type, text); })) {
        pendingError.clear();
        return;
    }
    // Nothing is removed on doubt; no file is made until it works again.
    pendingError = error;
    log(QtWarningMsg, tr("Email: account %1: the record of new files could not be read or emptied: %2")
                          .arg(DisplayText::printable(acctName), DisplayText::printable(error)));
}

void MessageStore::log(QtMsgType type, const QString &text)
{
    if (runner && QThread::currentThread() == runner.get()) {
        QMutexLocker locker(&lock);
        held.append(qMakePair(type, text));
        return;
    }
    emit debugSig(type, QDateTime::currentDateTime(), text);
}

// The handler names the account, its server and this cause in the one
// warning of a chunk that fell short; here it is a debug line.
void MessageStore::failed(const QString &cause, const QString &text)
{
    {
        // The first failure of a chunk: what follows from it (a COMMIT with
        // no transaction left) says less.
        QMutexLocker locker(&lock);
        if (failure.isEmpty())
            failure = cause;
    }
    log(QtDebugMsg, text);
}

QString MessageStore::takeFailure()
{
    QMutexLocker locker(&lock);
    QString cause;
    cause.swap(failure);
    if (cause.isEmpty())
        cause = refusal;
    return cause;
}

void MessageStore::flushLog()
{
    QList<QPair<QtMsgType, QString>> lines;
    {
        QMutexLocker locker(&lock);
        lines.swap(held);
    }
    for (const auto &line : qAsConst(lines))
        emit debugSig(line.first, QDateTime::currentDateTime(), line.second);
}

QString MessageStore::dateText(const QDateTime &local)
{
    const QDate date = local.date();
    const QTime time = local.time();
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(date.month())
        .arg(date.day())
        .arg(date.year())
        .arg(time.hour())
        .arg(time.minute())
        .arg(time.second());
}

QString MessageStore::localDateText(const QDateTime &utc)
{
    // Qt converts a time from 1970 to 2037 by the C library's localtime_r
    // and takes its fields as they are, under a lock of its own that every
    // storing thread would queue on; the rest by rules of its own. Whoever
    // changes TZ calls tzset(), as Qt does with every conversion.
    const qint64 secs = utc.toSecsSinceEpoch();
    const qint64 lastOfTimeT = 2145916799; // Qt's: 2037-12-31 23:59:59 UTC
    if (secs < 0 || secs > lastOfTimeT || utc.timeSpec() != Qt::UTC || utc.time().msec() != 0)
        return dateText(utc.toLocalTime());
    const time_t t = time_t(secs);
    struct tm local;
    if (!localtime_r(&t, &local))
        return dateText(utc.toLocalTime());
    return QStringLiteral("%1/%2/%3 %4:%5:%6")
        .arg(local.tm_mon + 1)
        .arg(local.tm_mday)
        .arg(local.tm_year + 1900)
        .arg(local.tm_hour)
        .arg(local.tm_min)
        .arg(local.tm_sec);
}

void MessageStore::setTransactionPerMessage(bool on)
{
    transactionPerMessage = on;
}

MessageStore::Prepared MessageStore::prepare(qint64 id, const QByteArray &message, const QString &folder,
                                             const QString &archiveDir,
                                             const std::function<void(const QString &path)> &filesAt) const
{
    Prepared result;
    result.id = id;
    auto log = [&result](QtMsgType type, const QString &text) { result.lines.append(qMakePair(type, text)); };
    const MailMessage mail(message);
    const QString key = mail.key();
    const QString date = localDateText(mail.date());
    const QString path = ArchivePaths::messageFolder(archiveDir, acctName, folder, key);

    const QList<MailPart> related = mail.relatedItems();
    const QList<MailPart> attachments = mail.attachments();
    const QStringList relatedNames = ArchivePaths::relatedFileNames(related);
    const QStringList attachmentNames = ArchivePaths::attachmentFileNames(attachments, relatedNames);
    const bool withFiles = !attachments.isEmpty() || !related.isEmpty();
    if (filesAt)
        filesAt(withFiles ? path : QString());

    // Only an attachment that is safely on disk leaves the stored text; a
    // file the file system refused leaves the message unstored.
    QList<MailPart> saved;
    {
        AttachmentWriter writer(path);
        // Every folder and file is recorded before it is made, so that none
        // outlives a row that never came.
        writer.setRecorder([this, id](const QString &made, int fd, QString *error) {
            if (!recording(error))
                return false;
            return fd < 0 ? pending->willMakeFolder(id, made, error) : pending->willName(id, made, fd, error);
        });
        auto save = [&](const QString &name, const MailPart &part, const QString &kind, const QString &failLine) {
            QString error;
            bool fileFault = false;
            if (writer.save(name, mail, part, &error, &fileFault))
                return true;
            if (fileFault)
                result.fault = tr("%1 could not be written: %2").arg(kind, error);
            else
                log(QtWarningMsg, failLine.arg(error));
            return false;
        };
        for (int i = 0; i < attachments.size() && result.fault.isEmpty(); ++i) {
            if (save(attachmentNames.at(i), attachments.at(i), tr("an attachment file"),
                     tr("Email attachment fail: %1")))
                saved << attachments.at(i);
        }
        for (int i = 0; i < related.size() && result.fault.isEmpty(); ++i)
            save(relatedNames.at(i), related.at(i), tr("an inline file"), tr("Email related item fail: %1"));
        result.files.reset(new WrittenFiles(writer.written()));
    }
    result.key = key;
    result.folder = folder.isNull() ? QString(QLatin1String("")) : folder;
    if (!result.fault.isEmpty())
        return result;

    bool allCut = true;
    const QByteArray stored = mail.mimeTextWithout(saved, &allCut);
    if (!allCut)
        log(QtDebugMsg, tr("Email attachments kept in the message text: %1").arg(key));

    // NULL never equals NULL, so a NULL column would defeat the UNIQUE
    // check that refuses a message stored before.
    auto text = [](const QString &value) { return value.isNull() ? QString(QLatin1String("")) : value; };
    result.msg.bytes = stored;
    result.msg.fromBytes = true;
    result.subject = text(mail.subject());
    result.to = text(mail.to().join(QStringLiteral(", ")));
    result.from = text(mail.from());
    result.date = date;
    result.size = QString::number(stored.size());
    return result;
}

bool MessageStore::insertPrepared(Prepared &prepared, const ReadMark &mark)
{
    for (const auto &line : qAsConst(prepared.lines))
        log(line.first, line.second);
    if (!prepared.fault.isEmpty()) {
        prepared.files->removeAdded();
        failed(prepared.fault, tr("Email: account %1: message not stored - folder:%2, key:%3 - %4")
                                   .arg(DisplayText::printable(acctName), DisplayText::printable(prepared.folder),
                                        prepared.key, prepared.fault));
        return false;
    }
    if (!open && !begin()) {
        prepared.files->removeAdded();
        return false;
    }
    if (!insertRow(prepared.msg, prepared.folder, prepared.key, prepared.subject, prepared.to, prepared.from,
                   prepared.date, prepared.size)) {
        prepared.files->removeAdded();
        return false;
    }
    files->add(std::move(*prepared.files));
    ++added;
    if (firstAdded < 0)
        firstAdded = prepared.id;
    lastAdded = prepared.id;
    // After the row: a mark without its row would make the next pass step
    // over the message; a row without its mark is only fetched again.
    if (!writeMark(prepared.folder, mark))
        return false;
    if (transactionPerMessage) {
        const int before = committed;
        committed += commitOpen();
        return committed > before;
    }
    return true;
}

bool MessageStore::exec(const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(sqlite, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    *error = QString::fromUtf8(message ? message : sqlite3_errmsg(sqlite));
    sqlite3_free(message);
    return false;
}

bool MessageStore::begin()
{
    QString error;
    if (!exec("BEGIN", &error)) {
        failed(tr("no transaction could be started: %1").arg(error),
               tr("Email: account %1: no transaction could be started, nothing is stored: %2")
                   .arg(DisplayText::printable(acctName), error));
        return false;
    }
    open = true;
    added = 0;
    firstAdded = lastAdded = -1;
    return true;
}

// Files first, then the rows: a row never points at a file that a crash
// could take away. The rows of the open transaction, or 0. A chunk whose
// rows did not come leaves its files to the record's clean-up.
int MessageStore::commitOpen()
{
    if (!open)
        return 0;
    open = false;
    const int rows = added;
    added = 0;
    QString error;
    QString ignored;
    if (files->pending() && !files->sync(&error)) {
        exec("ROLLBACK", &ignored);
        failed(error, tr("Email: account %1: %2; the messages of this chunk are not stored")
                          .arg(DisplayText::printable(acctName), error));
        return 0;
    }
    if (!exec("COMMIT", &error)) {
        // A failed statement may have ended the transaction already; then
        // its rows are gone and this reports it.
        exec("ROLLBACK", &ignored);
        failed(error, tr("Email: account %1: the messages of this chunk are not stored: %2")
                          .arg(DisplayText::printable(acctName), error));
        return 0;
    }
    // Their files are owned now. Should the line not be written, the
    // clean-up finds the rows in the database instead.
    if (firstAdded >= 0 && recording(&error) && !pending->committed(firstAdded, lastAdded, &error))
        log(QtDebugMsg, tr("Email: account %1: %2").arg(DisplayText::printable(acctName), error));
    return rows;
}

namespace {
const char *const imapMarkSql =
    "INSERT INTO read_imap (folder, uidvalidity, uid, uidnext) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(folder) DO "
    "UPDATE SET uid = CASE WHEN uidvalidity = excluded.uidvalidity AND NOT ?5 THEN max(uid, excluded.uid) "
    "ELSE excluded.uid END, uidvalidity = excluded.uidvalidity, uidnext = excluded.uidnext";
// A UIDL recorded before names another message now: its size is the new one's.
const char *const popMarkSql =
    "INSERT INTO read_pop3 (uidl, size) VALUES (?1, ?2) ON CONFLICT(uidl) DO UPDATE SET size = excluded.size";
}

bool MessageStore::writeMark(const QString &folder, const ReadMark &mark)
{
    const bool imap = mark.uid > 0 || mark.replace;
    if (!imap && mark.uidl.isEmpty())
        return true;
    if (!open && !begin())
        return false;
    auto &statement = imap ? imapMarkStatement : popMarkStatement;
    QString error;
    if (!statement) {
        sqlite3_stmt *prepared = nullptr;
        if (sqlite3_prepare_v2(sqlite, imap ? imapMarkSql : popMarkSql, -1, &prepared, nullptr) == SQLITE_OK)
            statement.reset(prepared);
        else
            error = QString::fromUtf8(sqlite3_errmsg(sqlite));
        if (!statement)
            sqlite3_finalize(prepared);
    }
    if (statement) {
        sqlite3_stmt *s = statement.get();
        const QByteArray name = folder.toUtf8();
        if (imap) {
            sqlite3_bind_text(s, 1, name.constData(), name.size(), SQLITE_STATIC);
            sqlite3_bind_int64(s, 2, mark.uidValidity);
            sqlite3_bind_int64(s, 3, mark.uid);
            sqlite3_bind_int64(s, 4, mark.uidNext);
            sqlite3_bind_int(s, 5, mark.replace ? 1 : 0);
        } else {
            sqlite3_bind_blob(s, 1, mark.uidl.constData(), mark.uidl.size(), SQLITE_STATIC);
            if (mark.size >= 0)
                sqlite3_bind_int64(s, 2, mark.size);
            else
                sqlite3_bind_null(s, 2);
        }
        if (sqlite3_step(s) != SQLITE_DONE)
            error = QString::fromUtf8(sqlite3_errmsg(sqlite));
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        if (error.isEmpty())
            return true;
    }
    failed(error, tr("Email: account %1: how far folder %2 was read could not be written: %3")
                      .arg(DisplayText::printable(acctName), DisplayText::printable(folder), error));
    return false;
}

void MessageStore::runStep(Step &step)
{
    if (step.markOnly) {
        if (!fellShort && !writeMark(step.folder, step.mark))
            fellShort = true;
        return;
    }
    if (!step.commit) {
        if (fellShort) {
            // Stored in order or not at all: its files go with it.
            step.prepared.files->removeAdded();
        } else if (!insertPrepared(step.prepared, step.mark)) {
            fellShort = true;
        }
        ++queuedAdds;
        return;
    }
    const int stored = committed + commitOpen();
    committed = 0;
    if (stored < queuedAdds)
        fellShort = true;
    queuedAdds = 0;
    QMutexLocker locker(&lock);
    results.push_back(stored);
}

// The rows, one step after another in the order queued.
void MessageStore::runJobs()
{
    for (;;) {
        std::unique_ptr<Step> step;
        {
            QMutexLocker locker(&lock);
            while (steps.empty() || (!steps.front()->commit && !steps.front()->ready)) {
                if (steps.empty() && quitting)
                    return;
                toStore.wait(&lock);
            }
            step = std::move(steps.front());
            steps.pop_front();
            busy = true;
        }
        runStep(*step);
        const bool commit = step->commit;
        const qint64 size = step->size;
        step.reset();
        QMutexLocker locker(&lock);
        inFlight -= size;
        busy = false;
        // The caller is woken only for what it waits on: a chunk's outcome,
        // an empty queue, or room for a few messages more, not at every
        // message.
        const bool wake = callerWaits && (commit || steps.empty() || roomAhead(2));
        // Woken once the lock is free, so that it need not wait for it.
        locker.unlock();
        if (wake)
            changed.wakeAll();
    }
}

// Under lock. Room for more messages in the queue: for as many as it holds
// at most, divided by share.
bool MessageStore::roomAhead(int share) const
{
    return int(steps.size()) < 8 * int(preparers.size()) / share && inFlight <= maxBytesInFlight / share;
}

// Under lock, in the caller's thread: waits for the storing threads until
// done() holds.
template<typename Done> void MessageStore::waitForStore(Done done)
{
    while (!done()) {
        callerWaits = true;
        changed.wait(&lock);
        callerWaits = false;
    }
}

// Under lock. Messages that share a folder write their files one after
// another in the order queued, so that the free-name rule names them as
// storing one by one would; a message may write once every message before it
// knows its folder and none with the same folder is still writing.
bool MessageStore::mayWriteFiles(const Step &step) const
{
    if (step.path.isEmpty())
        return true;
    for (const auto &earlier : steps) {
        if (earlier.get() == &step)
            return true;
        if (earlier->commit)
            continue;
        if (!earlier->pathKnown || (earlier->path == step.path && !earlier->ready))
            return false;
    }
    return true;
}

// Parses the queued messages and writes their files, a few at once.
void MessageStore::prepareSteps()
{
    QMutexLocker locker(&lock);
    for (;;) {
        Step *step = nullptr;
        for (const auto &queued : steps) {
            if (!queued->commit && !queued->claimed) {
                step = queued.get();
                break;
            }
        }
        if (!step) {
            if (quitting)
                return;
            toPrepare.wait(&lock);
            continue;
        }
        step->claimed = true;
        locker.unlock();
        // The step stays in the queue until it is ready: the runner waits.
        Prepared prepared = prepare(step->prepared.id, step->message, step->folder, step->archiveDir,
                                    [this, step](const QString &path) {
                                        QMutexLocker pathLocker(&lock);
                                        step->path = path;
                                        step->pathKnown = true;
                                        if (waitingToWrite > 0)
                                            toWrite.wakeAll();
                                        while (!mayWriteFiles(*step)) {
                                            ++waitingToWrite;
                                            toWrite.wait(&lock);
                                            --waitingToWrite;
                                        }
                                    });
        locker.relock();
        step->prepared = std::move(prepared);
        step->message = QByteArray();
        step->ready = true;
        const bool wakeWriters = waitingToWrite > 0;
        const bool wakeRunner = step == steps.front().get();
        if (wakeWriters || wakeRunner) {
            locker.unlock();
            if (wakeWriters)
                toWrite.wakeAll();
            if (wakeRunner)
                toStore.wakeOne();
            locker.relock();
        }
    }
}

void MessageStore::enqueue(std::unique_ptr<Step> step)
{
    QMutexLocker locker(&lock);
    // A few messages ahead at most, and their bytes bounded: the fetching
    // waits for the storing. A message larger than the bound goes alone.
    waitForStore(
        [&] { return step->commit || (roomAhead(1) && (inFlight == 0 || inFlight + step->size <= maxBytesInFlight)); });
    inFlight += step->size;
    const bool toPrepareIt = !step->claimed && !step->commit;
    steps.push_back(std::move(step));
    const bool wakeRunner = steps.front()->ready || steps.front()->commit;
    // Woken once the lock is free, so that they need not wait for it.
    locker.unlock();
    if (toPrepareIt)
        toPrepare.wakeOne();
    if (wakeRunner)
        toStore.wakeOne();
}

void MessageStore::queueAdd(const QByteArray &message, const QString &folder, const QString &archiveDir,
                            const ReadMark &mark)
{
    ++queuedSinceClose;
    if (!start(archiveDir))
        return;
    std::unique_ptr<Step> step(new Step);
    step->mark = mark;
    step->message = message;
    step->folder = folder;
    step->archiveDir = archiveDir;
    step->size = message.size();
    step->prepared.id = ++lastId;
    enqueue(std::move(step));
}

void MessageStore::queueMark(const QString &folder, const ReadMark &mark)
{
    markedSinceClose = true;
    std::unique_ptr<Step> step(new Step);
    step->markOnly = true;
    step->folder = folder;
    step->mark = mark;
    // Nothing to prepare: the runner takes it in turn.
    step->claimed = true;
    step->pathKnown = true;
    step->ready = true;
    if (!start(QString()))
        return;
    enqueue(std::move(step));
}

void MessageStore::queueCommit()
{
    if (!start(QString()))
        return;
    std::unique_ptr<Step> step(new Step);
    step->commit = true;
    enqueue(std::move(step));
}

int MessageStore::takeCommitted()
{
    int stored = 0;
    {
        QMutexLocker locker(&lock);
        waitForStore([this] { return !results.empty() || (steps.empty() && !busy); });
        if (!results.empty()) {
            stored = results.front();
            results.pop_front();
        }
    }
    flushLog();
    return stored;
}

void MessageStore::closeChunk(qint64 tag)
{
    Chunk chunk;
    chunk.tag = tag;
    chunk.queued = queuedSinceClose;
    // An empty chunk has nothing to commit.
    const bool commits = queuedSinceClose > 0 || markedSinceClose;
    queuedSinceClose = 0;
    markedSinceClose = false;
    if (commits)
        queueCommit();
    closed.push_back(Closed{chunk, commits});
}

bool MessageStore::settled(Chunk *chunk, bool all)
{
    if (closed.empty() || (!all && int(closed.size()) <= chunksAhead))
        return false;
    const Closed oldest = closed.front();
    closed.pop_front();
    *chunk = oldest.chunk;
    chunk->stored = oldest.commits ? takeCommitted() : 0;
    return true;
}

void MessageStore::settleQueue()
{
    closed.clear();
    queuedSinceClose = 0;
    markedSinceClose = false;
    bool idle = true;
    {
        QMutexLocker locker(&lock);
        waitForStore([this] { return steps.empty() && !busy; });
        results.clear();
        // The thread waits for jobs: what it keeps is safe to use here.
        fellShort = false;
        queuedAdds = 0;
        idle = !open;
    }
    flushLog();
    // Nothing is written now: the files of messages whose rows did not
    // come go. A store that stored nothing still clears what a crashed run
    // left, once.
    if (idle && (started || !cleaned)) {
        cleaned = true;
        cleanPending();
    }
}

int MessageStore::storeBundle(const QList<QByteArray> &bundle, const QString &folder, const QString &archiveDir)
{
    for (const QByteArray &message : bundle)
        queueAdd(message, folder, archiveDir);
    closeChunk(0);
    Chunk done;
    settled(&done, true);
    settleQueue();
    return done.stored;
}

// In the caller's thread and whatever transaction its connection holds:
// only the caller queues steps, so once none is at work none starts.
bool MessageStore::insert(const QString &msg, const QString &folder, const QString &key, const QString &emailSubject,
                          const QString &emailTo, const QString &emailFrom, const QString &emailDatetime,
                          const QString &emailSize)
{
    if (!started)
        sqlite = SqliteHandle::of(db);
    if (!sqlite) {
        notSqlite();
        return false;
    }
    if (!holdsStore())
        return false;
    {
        QMutexLocker locker(&lock);
        waitForStore([this] { return steps.empty() && !busy; });
    }
    flushLog();
    MessageText text;
    text.text = msg;
    return insertRow(text, folder, key, emailSubject, emailTo, emailFrom, emailDatetime, emailSize);
}

QByteArray MessageStore::messageBytes(const QVariant &msg)
{
    if (msg.userType() == QMetaType::QByteArray)
        return msg.toByteArray();
    return msg.toString().toLatin1();
}

namespace {
// What a message's bytes hold besides ASCII: a NUL byte, a byte above 127.
// Sixteen bytes at a time (eight without SSE2): every stored message passes
// through here.
void scanBytes(const QByteArray &bytes, bool *nul, bool *high)
{
    const char *p = bytes.constData();
    const qint64 n = bytes.size();
    bool highSeen = false;
    bool zero = false;
    qint64 i = 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    __m128i zeros = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        any = _mm_or_si128(any, block);
        zeros = _mm_or_si128(zeros, _mm_cmpeq_epi8(block, _mm_setzero_si128()));
    }
    highSeen = _mm_movemask_epi8(any) != 0;
    zero = _mm_movemask_epi8(zeros) != 0;
#else
    const quint64 ones = 0x0101010101010101ULL;
    const quint64 highs = 0x8080808080808080ULL;
    quint64 highBits = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        memcpy(&word, p + i, 8);
        highBits |= word & highs;
        // Not zero exactly when some byte of word is zero.
        zero = zero || ((word - ones) & ~word & highs) != 0;
    }
    highSeen = highBits != 0;
#endif
    for (; i < n; ++i) {
        highSeen = highSeen || static_cast<unsigned char>(p[i]) > 127;
        zero = zero || p[i] == 0;
    }
    *high = highSeen;
    *nul = zero;
}

// How many bytes below 128 start p: sixteen at a time where SSE2 is.
qint64 asciiRun(const char *p, qint64 n)
{
    qint64 i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
        if (high != 0)
            return i + __builtin_ctz(unsigned(high));
    }
#endif
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80)
        ++i;
    return i;
}

// The UTF-8 form of text that holds one character per byte: the ASCII
// between the bytes above 127 copied a run at a time, not byte by byte.
QByteArray latin1ToUtf8(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    const qint64 n = bytes.size();
    qint64 high = 0;
    for (qint64 i = 0; i < n; ++i)
        high += static_cast<unsigned char>(p[i]) >> 7;
    QByteArray utf8(int(n + high), Qt::Uninitialized);
    char *out = utf8.data();
    for (qint64 i = 0; i < n;) {
        const qint64 run = asciiRun(p + i, n - i);
        memcpy(out, p + i, size_t(run));
        out += run;
        i += run;
        if (i < n) {
            const unsigned char u = static_cast<unsigned char>(p[i++]);
            *out++ = char(0xC0 | (u >> 6));
            *out++ = char(0x80 | (u & 0x3F));
        }
    }
    return utf8;
}
}

void MessageStore::insertFailed(const QString &folder, const QString &key, const QString &error,
                                const QString &executed)
{
    failed(error, tr("Insert failed - folder:%1, key:%2 - %3").arg(folder, key, error));
    log(QtDebugMsg, QStringLiteral("QUERY last: ") + QString::fromLatin1(insertSql));
    log(QtDebugMsg, QStringLiteral("QUERY exec: ") + executed);
}

// The row straight into SQLite: the message's bytes are handed over as
// they are (ASCII is UTF-8 already), not widened to UTF-16 and converted
// back, so a large message is held once more at most, not three times.
// The stored values are those Qt's driver would store.
bool MessageStore::insertRow(const MessageText &msg, const QString &folder, const QString &key,
                             const QString &emailSubject, const QString &emailTo, const QString &emailFrom,
                             const QString &emailDatetime, const QString &emailSize)
{
    const QString values[] = {QString(), folder,        key,      QStringLiteral("false"), emailSubject, emailTo,
                              emailFrom, emailDatetime, emailSize};
    sqlite3 *handle = sqlite;
    QString error;
    auto failedRow = [&] {
        insertFailed(folder, key, error,
                     insertStatement ? QString::fromUtf8(sqlite3_sql(insertStatement.get())) : QString());
        return false;
    };
    if (!insertStatement) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(handle, insertSql, -1, &statement, nullptr) != SQLITE_OK) {
            error = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_finalize(statement);
            return failedRow();
        }
        insertStatement.reset(statement);
    }
    sqlite3_stmt *statement = insertStatement.get();
    QByteArray text[9];
    if (msg.fromBytes) {
        bool nul = false;
        bool high = false;
        scanBytes(msg.bytes, &nul, &high);
        if (nul) {
            // SQLite would cut text at a NUL byte: such a message is a BLOB.
            sqlite3_bind_blob(statement, 1, msg.bytes.constData(), msg.bytes.size(), SQLITE_STATIC);
        } else {
            text[0] = high ? latin1ToUtf8(msg.bytes) : msg.bytes;
            sqlite3_bind_text(statement, 1, text[0].constData(), text[0].size(), SQLITE_STATIC);
        }
    } else {
        text[0] = msg.text.toUtf8();
        sqlite3_bind_text(statement, 1, text[0].constData(), text[0].size(), SQLITE_STATIC);
    }
    for (int i = 1; i < 9; ++i) {
        text[i] = values[i].toUtf8();
        sqlite3_bind_text(statement, i + 1, text[i].constData(), text[i].size(), SQLITE_STATIC);
    }
    const int result = sqlite3_step(statement);
    if (result != SQLITE_DONE)
        error = QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result == SQLITE_DONE || failedRow();
}
